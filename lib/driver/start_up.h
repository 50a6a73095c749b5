// start_up.h - the program as its own start-up leaves it, for tests that
// then drive the engine themselves.
//
// Principles of operation
// -----------------------
// A test of the engine runs scripts of its own making, which no button
// starts; it still needs the process as the program makes it: the window
// classes, the main window with its buttons and panes, the chunk buffer, the
// port records after the ports' probe. Rather than build these again, it
// runs the system's own WinMain, whose loop a quit posted beforehand ends at
// its first look, before any message or timer is taken. Everything the
// start-up made stays, the main window too; what it armed (its detection's
// timer) stays armed, for the caller to keep or stop. The caller maps the
// ports first (the probe needs one that opens, or the start-up closes the
// window) and runs on the virtual clock (headless::start()).
#pragma once
#include "DL.h"

namespace flashdl {
namespace driver {

// Runs WinMain's start-up and returns the main window, or null when the
// start-up ended it (no port could be opened, a window not made).
HWND start_up_only();

}  // namespace driver
}  // namespace flashdl
