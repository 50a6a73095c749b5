// output_waits.h - bytes a device holds for its descriptor, pushed on while
// the program waits for its next message.
//
// Principles of operation
// -----------------------
// A write is handed to the device whole; what the kernel will not take at
// once the device keeps (tty.cpp) and pushes on at every look at the port.
// The system looks at its ports on its tick, so on its own that is when the
// next bytes go: a kernel buffer that drains faster than a tick, or a tick
// that comes late on a loaded machine, leaves the wire idle between looks.
//
// So while a device holds such bytes it names its descriptor here, with the
// call that pushes them on. Every idle wait of the message loop (each
// backend's wait()) also wakes when one of those descriptors can take more,
// or has hung up, and makes that call. Nothing here completes a request or
// tells the system anything: the bytes only leave sooner; the system still
// learns of them at its own next call on the port, as it always did.
//
// Single-threaded, as the message loop is. A push may name or drop any
// descriptor, its own included.
#pragma once
#include <poll.h>

#include <functional>
#include <vector>

namespace flashdl {

// `fd` holds output: call `push` when it can take more (or has failed).
// Naming a descriptor again replaces its call.
void output_wait_add(int fd, std::function<void()> push);
// `fd` holds nothing more, or is closing.
void output_wait_drop(int fd);
bool output_waiting(int fd);

// For a wait: appends {fd, POLLOUT} for every descriptor that holds output.
void output_waits_poll_set(std::vector<struct pollfd> *set);
// After the wait: the push of every descriptor in `set` that poll marked
// ready and that still holds output.
void output_waits_ready(const std::vector<struct pollfd> &set);
// The push of `fd`, told ready by a wait of its own (FLTK's), if it still
// holds output.
void output_wait_ready(int fd);

}  // namespace flashdl
