// kernel_control.h - what tests and the tools may ask of the kernel from
// outside the system: how many handles live, and an event's state.
//
// The system itself never includes this; it sees only win32.h.
#pragma once
#include <cstddef>

#include "win32.h"

namespace flashdl {

// Handles alive now (ports, events, files): what a leak test counts.
size_t comm_handle_count();

// Events as objects: is it signalled; and take it (auto-reset clears).
bool comm_event_signalled(HANDLE h);
bool comm_event_take(HANDLE h);

}  // namespace flashdl
