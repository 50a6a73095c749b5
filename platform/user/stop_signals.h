// stop_signals.h - SIGINT, SIGTERM and SIGHUP turned into what an operator
// would do.
//
// Principles of operation
// -----------------------
// A signal must not end the program in the middle of a run: the port would be
// left as the run had it, an image half sent, and nothing said. So the
// handler does only what is safe there: it records the first signal and
// writes a byte to a pipe. The idle wait of the message loop (each backend's
// wait(), and so every driver on it) watches that pipe and wakes at once;
// the program's own code then takes the signal between messages and acts as
// the operator would: STOP, then the close box. Nothing of the system is
// called from inside the handler.
//
// stop_signal_take() empties the pipe, so a wait after it blocks again; the
// signal stays recorded for stop_signal().
#pragma once

namespace flashdl {
namespace user {

// Installs the handlers once (later calls do nothing). A signal that was
// ignored at start stays ignored; SIGPIPE is left alone.
void stop_signals_install();

// The first signal caught since install (or reset), 0 for none.
int stop_signal();

// Readable while a caught signal has not been taken; -1 before install.
int stop_signal_fd();

// Returns the signal caught and not yet taken (0 for none) and empties the
// pipe.
int stop_signal_take();

// "SIGINT", "SIGTERM", "SIGHUP", or "signal N".
const char *stop_signal_name(int sig);

// Whoever acted on the signal has said so on stderr; main() then does not.
void stop_signal_mark_told();
bool stop_signal_told();

// Forgets what was caught (the handlers stay); for tests.
void stop_signals_reset();

}  // namespace user
}  // namespace flashdl
