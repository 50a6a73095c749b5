// fltk_backend.h - the window system shown on a real display, through FLTK.
//
// Principles of operation
// -----------------------
// The core keeps every window's state; this backend mirrors it in FLTK
// widgets and turns what the operator does back into core calls. A top-level
// window is an FLTK window whose client area has the Win32 client size (the
// outer size less a classic sizing frame and caption), placed where Win32
// would put that client area. Children are widgets at their Win32 pixel
// positions: "button" children become push buttons or check boxes by their
// button style, any other child a face of its own, with a caption strip that
// shows its text when it has WS_CAPTION.
//
// Operator input never runs the program from inside FLTK's event handling:
// a click or a close box is queued and handed to the core from idle(), when
// the message loop is at top level, so that a handler may destroy the very
// widget that was clicked.
//
// Waiting is FLTK's own: wait() blocks in Fl::wait until the deadline or an
// X event, so an idle window costs nothing. With stop_on_signals() it wakes
// on a caught signal too, and the signal is acted on in idle() like a click.
// A message box runs a modal loop of its own that keeps pumping the core's
// timers and posted messages, as Win32's modal loops do.
#pragma once
#include <string>

#include "backend.h"

namespace flashdl {
namespace user {
namespace fltk {

// The backend (one per process); sets up FLTK on first use.
Backend *backend();

// From now on SIGINT, SIGTERM and SIGHUP (stop_signals.h) do what the
// operator would, between messages: a message box up is answered as by
// Escape (No for a Yes/No box); the control `stop_id` of the first top-level
// window is clicked if it is enabled, so a run ends through its STOP; then
// that window's close box. One line on stderr names the signal; main() exits
// with 128 + its number. Once acted on, the signals' default actions are
// back, so a second Ctrl-C ends a program that does not close.
void stop_on_signals(int stop_id);

// A window text as it is drawn: the 8-bit text read as Latin-1 and written as
// UTF-8, each run of control characters (CR, LF, tab, ...) shown as one
// blank, none at either end.
std::string display_text(const std::string &text);

}  // namespace fltk
}  // namespace user
}  // namespace flashdl
