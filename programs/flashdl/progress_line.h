// progress_line.h - the progress of an image step as a person reads it on
// standard error: the bytes that left the port of the file's size, the time
// left at the rate so far, and the step's time limit, named as a limit.
//
// Principles of operation
// -----------------------
// The figures are the run record's (the image's size, its bytes that left
// the port, when its step started, the step's limit); nothing shown is read
// back. The time left is estimated from the bytes' rate since the step
// began, once a second of it has gone; before that no estimate is given.
// The limit is when the system gives the step up, which is no estimate of
// anything. A line comes for a step's first figures at once, then at most
// every `every` seconds, and always when the image is whole (its last byte
// has left the port), so the last line of a sent image says so on a
// terminal and off it alike.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace flashdl {
namespace cli {

struct ProgressFigures {
    size_t step = 0;           // which step: another number is another step
    std::string name;          // the image file, as the script names it
    uint64_t sent = 0, size = 0;
    double elapsed = 0;        // seconds since the step started
    unsigned limit = 0;        // the step's time limit in seconds; 0: none
};

// The line for these figures, without the port's prefix.
std::string progress_text(const ProgressFigures &f);

class ProgressLine {
public:
    explicit ProgressLine(double every) : every_(every) {}
    // The line to show at `now` (seconds, any origin), or "" when none is due.
    std::string update(const ProgressFigures &f, double now);

private:
    double every_;
    bool started_ = false;
    size_t step_ = 0;
    double last_ = 0;
    bool whole_told_ = false;
};

}  // namespace cli
}  // namespace flashdl
