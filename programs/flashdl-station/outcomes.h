// outcomes.h - what each device's run came to: the record its flashdl
// wrote, or one made here when it left none or was never started, and the
// table of them all at the end.
//
// A record is read from the child's last line of stdout and trusted only as
// far as it is whole: a line that is not a record is a child that left
// none, and the record made for it says how that child ended. Every record
// names its device, whatever the child wrote.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "board_feed.h"

namespace station {

// What the station knew of a child besides its record: where its events
// put it, and the last line it wrote on stderr.
struct ChildKnown {
    EventFeed::Place place;
    std::string last_line;
    bool model_given = false;  // the child was given --model: a script step proves no identification
};

// What one child left.
struct Outcome {
    std::string device;
    std::string model;    // the record's model token, or "-"
    std::string outcome;
    double seconds = 0;
    bool success = false;
    bool started = true;  // false: it waited its turn and the station stopped first
    int exit_status = -1;
    std::string record;   // its JSON line, or one made here when it left none
};

// The record a child wrote (its last line of stdout), with its device named
// in any case; or none: then a record made here says how the child ended,
// with what KNOWN holds: the model and the step it was at (and the loader's
// advice where that step is the loader's or a later one), and its last
// line on stderr in the outcome.
Outcome read_outcome(const std::string &device, const std::string &stdout_text, int exit_status, double seconds,
                     const std::string &started = "", const std::string &ended = "", const ChildKnown &known = {});

// A record of flashdl's form for a device whose child left none.
std::string made_record(const std::string &device, const std::string &outcome, int exit_status, double seconds,
                        const std::string &started, const std::string &ended);

// The record of a device to which nothing was sent because an image file
// is bad (exit status 3): the file, its line and the fault.
std::string refused_record(const std::string &device, const std::string &file, const std::string &path,
                           uint64_t line, const std::string &fault, const std::string &outcome);

// The table of every outcome, in the order of the devices.
std::string table(const std::vector<Outcome> &all);

// Seconds as the station shows them: "12.3".
std::string seconds_text(double seconds);

}  // namespace station
