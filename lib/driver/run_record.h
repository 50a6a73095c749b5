// run_record.h - the typed record of one run of the program: every event of
// our Win32 layer (run_events.h), each with the system's moment, gathered
// into what a run was: the ports as asked and why each failed, what the
// identification sent and got, the steps of the scripts, the image files as
// they were read and sent, the boxes and the panes' texts.
//
// Principles of operation
// -----------------------
// A RunRecord is the one observer of the run events while it lives (the
// Program owns one). At each event it reads the system's moment once
// (system_view.h): the step that the event's port runs. A step is a row of a
// script met by an event: when an event finds its port on another row than
// the last one, a new step has started there. What each step sent and
// received is kept with it; an image file opened in a step belongs to it, so
// its bytes sent are the bytes that left the device in that step, and its
// digest is of the bytes read from the file as they were read, so a file that
// changes on disk meanwhile is hashed as it was sent.
//
// Nothing here parses a shown text: a pane's text is kept as the text it is.
// The tools read this record; it is filled only by events.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "port_variables.h"
#include "run_events.h"
#include "system_view.h"

namespace flashdl {
namespace driver {

// What a step received is kept up to this many bytes (its last ones).
constexpr size_t kReceivedBound = 512;
// A program that runs for ever (run after run) keeps the latest steps and
// images only: a run's own are far fewer (a sweep of four ports and a script).
constexpr size_t kStepsKept = 256;
constexpr size_t kImagesKept = 64;

struct PortFacts {
    bool asked = false;                // a CreateFileA named it in this run
    std::string device;                // as asked ("none" included)
    bool opened = false;               // it opened at least once
    bool used = false;                 // bytes were handed to it
    int model = -1;                    // the model it was identified as, -1 for none
    int lines = -1;                    // RUN_LINE_* as last read, -1 never read
};

struct ImageFacts {
    std::string name;         // as the script names it
    int com = 0;
    uint64_t size = 0;        // the file's size at its open
    uint64_t read = 0;        // bytes read from it
    uint64_t sent = 0;        // bytes that left the device in its step
    std::string sha256;       // of the bytes read, lower-case hex
    std::string reply;        // what the modem sent in its step (the last kReceivedBound bytes)
    bool closed = false;
};

struct StepFacts {
    int com = 0;
    StepRef step;
    nsec started = 0;
    std::string sent;         // bytes handed to the device (the first kReceivedBound)
    std::string received;     // the last kReceivedBound bytes received
    uint64_t received_total = 0;
    int image = -1;           // index in images(), -1 for none
};

struct BoxFacts {
    std::string caption, text;
    int answer = 0;
};

class RunRecord {
public:
    RunRecord();
    ~RunRecord();
    RunRecord(const RunRecord &) = delete;
    RunRecord &operator=(const RunRecord &) = delete;

    // Each event, once the record has taken it in, with the moment it was read at.
    std::function<void(const RunEvent &e, const SystemMoment &m)> on_event;

    // By COM number, 1..4.
    const PortFacts &port(int com) const { return ports_[com >= 1 && com <= kComPorts ? com : 0]; }
    const std::vector<StepFacts> &steps() const { return steps_; }
    const std::vector<ImageFacts> &images() const { return images_; }
    const std::vector<BoxFacts> &boxes() const { return boxes_; }
    // Every reason told in this run, each once in the order told, by subject
    // ("COM1".."COM4", "file").
    const std::map<std::string, std::vector<std::string>> &reasons() const { return reasons_; }
    std::vector<std::string> reasons(const std::string &subject) const;
    // The last text each pane was given ("" for none).
    const std::string &pane(int n) const;
    // The port the system made active, as of the last event (0 for none).
    int active_com() const { return active_com_; }
    // The last step met, of any script, or null; of a model's script only.
    const StepFacts *last_step() const;
    const StepFacts *last_script_step() const;
    // The step the active port runs, as of the last event; null when none runs.
    const StepFacts *running_step() const { return running_ < 0 ? nullptr : &steps_[running_]; }
    // A model's script ran to its end row (every step answered as expected);
    // how many times it did in this program.
    bool script_completed() const { return completions_ > 0; }
    int completions() const { return completions_; }
    // WinMain has returned, with this result.
    bool ended() const { return ended_; }
    int end_result() const { return end_result_; }

    // For the observer function (run_record.cpp).
    void take(const RunEvent &e);

private:
    StepFacts *step_for(int com, const SystemMoment &m);
    void add_reason(const std::string &subject, const std::string &line);
    void forget_oldest();

    struct Hashing;
    std::array<PortFacts, kComPorts + 1> ports_;  // by COM number; 0: none
    std::vector<StepFacts> steps_;
    std::array<int, kComPorts + 1> current_{{-1, -1, -1, -1, -1}};  // by COM: index in steps_
    std::vector<ImageFacts> images_;
    std::vector<std::unique_ptr<Hashing>> hashing_;      // by image, while its file is open
    std::vector<BoxFacts> boxes_;
    std::map<std::string, std::vector<std::string>> reasons_;
    std::array<std::string, 5> panes_;
    int active_com_ = 0;
    int running_ = -1;      // index in steps_
    bool at_end_ = false;   // the last event found the active port on a script's end row
    int completions_ = 0;
    bool ended_ = false;
    int end_result_ = 0;
};

}  // namespace driver
}  // namespace flashdl
