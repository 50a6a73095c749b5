// event_json.h - a run event as one line of JSON, with the step it met: the
// form in which a live view, fed over a pipe, reads a run as it happens.
//
//   {"event":"bytes_left","seconds":12.345,"port":"COM1","bytes":4096,
//    "step":{"index":3,"type":"file","description":"Download VRNR2FW.S37...","model":"VRNR2"}}
//
// "event" is run_event_name(); the other fields are those the kind fills
// (run_events.h): "text", "detail", "pane", "answer", "error", "cts" and
// "dsr", "bytes" (a count), "data" (the bytes themselves, escaped as JSON
// strings are; an image's bytes are left out), "result".
#pragma once
#include <string>

#include "run_events.h"
#include "system_view.h"

namespace flashdl {
namespace cli {

// One line, without line end; `seconds` since the run began.
std::string event_json(const RunEvent &e, const driver::SystemMoment &m, double seconds);

}  // namespace cli
}  // namespace flashdl
