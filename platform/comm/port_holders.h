// port_holders.h - who else has a serial device: the processes that have it
// open, and the UUCP lock file that terminal programs still write for it.
//
// Principles of operation
// -----------------------
// Two programs on one modem read each other's replies, so a device that
// another program uses is busy to us even where that program took no lock.
// What the kernel tells about it is public enough to look at without
// opening the device:
//   - every process's open files, as the links ROOT/proc/PID/fd/N, with the
//     process's name in ROOT/proc/PID/comm; another user's fd folder cannot
//     be read (without privileges), and those processes are only counted;
//   - the lock file LCK..NAME (NAME the device's own name, "ttyUSB0") in
//     /var/lock or /run/lock, holding its owner's pid as text (or, from old
//     programs, as a binary int). Its owner gone, the lock is stale.
// A file the link points to is the device when it is the same character
// device (the same device number), or the same file. A pty's far end (the
// modem simulator, a bridge) holds its master, and most keep the slave open
// too: the process that has a /dev/ptmx descriptor whose fdinfo's
// "tty-index:" is the slave's number is no user of it; any other process
// with the slave open is. The folders are
// parameters, so a test lays out a fake /proc and lock folder.
//
// Nothing here opens the device or writes anything; it only reads folders.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace flashdl {
namespace comm {

struct HolderRoots {
    std::string proc = "/proc";
    std::vector<std::string> lock_dirs = {"/var/lock", "/run/lock"};
};

struct ProcessName {
    pid_t pid = 0;
    std::string name;  // its comm, "minicom"; "" when it cannot be read
};

struct PortUse {
    std::vector<ProcessName> openers;  // other processes with the device open, but its far end
    bool self_open = false;            // `self` has it open too
    int unreadable = 0;                // processes whose open files cannot be looked at

    std::string lock_file;    // the lock file found, "" for none
    pid_t lock_pid = 0;       // the pid it holds, 0 when it holds none
    bool lock_live = false;   // that process runs, and it is not `self`
    bool lock_ours = false;   // the pid is `self`'s
    std::string lock_owner;   // its name, when it runs
};

// The device's own name as lock files use it: the base name of the device
// the path resolves to ("/dev/serial/by-id/usb-..." -> "ttyUSB0").
std::string device_name(const std::string &path);

// Whether the path is a pseudo-terminal's slave, which the program at its
// master (its far end) may hold open by design.
bool is_pty(const std::string &path);

// Whether the device is the pty multiplexer (/dev/ptmx, or a devpts mount's
// ptmx), whose every open makes a new pty: no port, and its holders are the
// far ends of every pty.
bool is_pty_multiplexer(const struct stat &st);

// Looks up who has `path`; `self` (our pid) is never among the openers.
// Without `processes` only the lock files are looked at: reading every
// process's open files costs about 0.1 s of CPU on a busy machine.
PortUse find_port_use(const std::string &path, const HolderRoots &roots, pid_t self, bool processes = true);

// Every process whose name (comm) is `name`.
std::vector<pid_t> processes_named(const std::string &proc, const std::string &name);

}  // namespace comm
}  // namespace flashdl
