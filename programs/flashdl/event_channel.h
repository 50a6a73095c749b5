// event_channel.h - the run's events as JSON Lines (event_json.h) on a
// channel of their own, for the station that started this flashdl.
//
// Principles of operation
// -----------------------
// A station gives each child a pipe and names its descriptor in the
// environment (kEventsVariable); a person running flashdl sets nothing and
// no channel exists. The station learns a run from these lines, never from
// what the child says on stderr. Each line is written whole with one
// write(2) or a loop of them, so a reader sees whole lines; a write that
// fails (the station has gone) closes the channel for good and the run goes
// on, since a modem half flashed matters more than its watcher. SIGPIPE is
// ignored while a channel is open, so a closed pipe is such a failed write
// and not the end of a download.
//
// Only what a watcher needs is sent: the bytes read from an image and the
// bytes handed to the device (whose leaving is sent) are not, nor timers or
// the panes' texts (a watcher learns nothing from a shown text).
#pragma once
#include <chrono>
#include <string>

#include "run_events.h"
#include "system_view.h"

namespace flashdl {
namespace cli {

// The variable that names the channel's descriptor.
constexpr char kEventsVariable[] = "FLASHDL_EVENTS_FD";

class EventChannel {
public:
    // The channel the environment names, or none.
    EventChannel();
    ~EventChannel();
    EventChannel(const EventChannel &) = delete;
    EventChannel &operator=(const EventChannel &) = delete;

    bool open() const { return fd_ >= 0; }
    // The event as one line, if it is one a watcher needs.
    void send(const RunEvent &e, const driver::SystemMoment &m);

private:
    bool news(const RunEvent &e, const driver::SystemMoment &m);
    int fd_ = -1;
    int lines_[5] = {-1, -1, -1, -1, -1};  // by COM: the modem lines last sent
    std::string timer_step_;                // the step of the last timer sent
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Whether a watcher is sent events of this kind.
bool watcher_needs(RunEventKind kind);

}  // namespace cli
}  // namespace flashdl
