// pty_holder.h - which simulated modem, if any, is still serving a pty.
//
// A link made by --link points at /dev/pts/N. While its modem runs, that
// process holds the pty's master (/dev/ptmx), and the kernel's fdinfo of
// that descriptor names the pty by its index ("tty-index: N"). Once the
// modem has ended the master is closed and no process has one for N: the
// link is stale, and may be replaced. Only names and fdinfo under /proc are
// read; nothing is opened beyond them, and a process we may not look at is
// passed over.
#pragma once
#include <sys/types.h>

#include <string>

namespace flashdl {

// The pid of a process other than this one, named `name` (its comm), that
// holds the master of the pty `slave` ("/dev/pts/N"); 0 when none does, or
// when `slave` is no pty's name. `proc` is the proc root, "/proc".
pid_t pty_master_holder(const std::string &slave, const std::string &name, const std::string &proc = "/proc");

}  // namespace flashdl
