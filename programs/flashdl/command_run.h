// command_run.h - flashdl --download and --detect: the program without a
// window, driven as an operator would drive it.
//
// Principles of operation
// -----------------------
// The same WinMain runs, on the headless backend and the real clock (no
// display needed). The operator's part is the driver's one operator
// (operator.h), as flashdl-cli.exe plays it on Windows, from the message
// loop's idle moments: wait for the start-up sweep to end, click the model
// (--model), click DOWNLOAD, answer the boxes, wait for the run to end,
// close the window. What is this program's own: the image files checked
// before DOWNLOAD (a fault sends nothing), which ports are the user's, and
// the outcomes worded with each port's device and why it was of no use.
// Nothing the system sends or shows is changed.
//
// What happened is learned from the driver's run record (run_record.h),
// filled by the typed events of our layer: the port and model identified,
// the step running, the image's bytes as they leave, the reasons, the
// boxes. Nothing shown is parsed back; pane 1's last text is copied into
// the record as the outcome, as the system said it. A port the user did not
// map is never named, on stderr or in the record.
//
// What the user sees: every new text of pane 1 on stderr, prefixed with the
// port; panes 2 and 3 with --verbose; the progress of an image step redrawn
// in place on a terminal, otherwise a line at most every 5 seconds; every
// message box with its caption and its answer. stdout holds the result only:
// one line in words, or with --json one JSON object (record.h).
//
// Exit status (kExit*): 0 only for "Modem Download Success!!" (for --detect:
// a port and a model identified); 1 a failure text; 3 nothing was sent (no
// usable port, no model known, a model refused); 128 + N when signal N
// (SIGINT, SIGTERM, SIGHUP) pressed STOP. Wrong arguments (2) never get here.
#pragma once
#include <string>

#include "command_args.h"

namespace flashdl {
namespace cli {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNothingSent = 3;
constexpr int kExitSignal = 128;  // plus the signal's number

// The trace's header of this run (trace_begin): when it started (UTC), the
// version and the command line, an argument that is not plain quoted with
// the trace's escapes.
std::string run_header(int argc, const char *const *argv, const char *version);

// Runs the command in the current folder; returns the exit status. A trace
// (--log, FLASHDL_TRACE) starts with `header` (run_header()).
int run_command(const CommandArgs &args, const char *version, const std::string &header = "");

}  // namespace cli
}  // namespace flashdl

namespace flashdl {
namespace cli {

// The program's entry for its arguments: -1 when the window runs (with
// `window`, when given, set to the window's arguments), else the exit status
// of the help, the version, a wrong argument or the command.
int command_main(int argc, char **argv, CommandArgs *window = nullptr);

}  // namespace cli
}  // namespace flashdl
