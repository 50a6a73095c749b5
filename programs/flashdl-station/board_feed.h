// board_feed.h - what the board learns from what the station knows of a
// modem: the events its flashdl child writes on its channel as it runs
// (event_channel.h, one JSON line each), and its record when it ends (the
// last line the child writes on stdout).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "board.h"

namespace station {

// How the modem of RECORD ended; SUCCESS and REASON as the station judged
// them (a child that left no record has one made for it).
Ending ending_of(const std::string &record, bool success, const std::string &reason);

// The USB serial of the adapter behind DEVICE (a tty, or a link to one, as
// /dev/serial/by-id names it), read from sysfs under SYSFS; "" for a device
// that is no USB adapter or has no serial.
std::string usb_serial_of(const std::string &device, const std::string &sysfs = "/sys");

// The tile of DEVICE: its name in DEV/serial/by-path where it has one (the
// socket it is plugged into, which stays when the modem and adapter change),
// else DEVICE itself.
std::string port_key_of(const std::string &device, const std::string &dev = "/dev");

// A child's events, line by line, told to the board as the tile's step,
// the image's progress and the model once its script starts. Each event is
// taken by its fields alone: no shown text is read.
class EventFeed {
public:
    // Where the events last put the child in its model's script: what a
    // record made for a child that left none can still say.
    struct Place {
        std::string model;       // the token, "" before a step of a script
        int step = -1;           // its index, -1 for none
        std::string type, text;  // the step's, as the events gave them
        std::string modem_said;  // the last bytes received in that step
    };

    EventFeed(Board *board, std::string port) : board_(board), port_(std::move(port)) {}
    // One line of the channel at `now`; what the station says of it on its
    // line of events ("" for nothing: most events change only counts).
    std::string take(const std::string &line, double now);
    const Place &place() const { return place_; }

private:
    Place place_;
    Board *board_;
    std::string port_;
    int model_ = -1;           // of the script, once a step of it is met
    int step_ = -1;            // its index
    std::string id_step_;      // the identification step last met, by port and description
    std::map<std::string, std::vector<std::string>> replies_;  // by COM: the identification's replies
    std::string id_com_;       // the COM of the last reply: the one the script then runs on
    uint64_t sent_ = 0, total_ = 0;
};

// The replies of an identification as one line: each without line ends,
// joined by " / ".
std::string identification_line(const std::vector<std::string> &replies);

// This moment, UTC, as 2026-12-25T18:30:00Z.
std::string utc_now();

}  // namespace station
