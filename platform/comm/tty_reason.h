// tty_reason.h - what to tell the user when a tty may not be opened.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "port_holders.h"

namespace flashdl {
namespace comm {

struct DeviceOwner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    std::string user;   // the owner's name, or its number
    std::string group;  // the group's name, or its number
};

// The reason after "permission denied" for a device opened for reading and
// writing by `uid` with the groups `groups` (the effective group among them).
// Joining the device's group is suggested only where the group's bits would
// then grant the access; otherwise the owner and the mode are named.
std::string permission_reason(const DeviceOwner &dev, uid_t uid, const std::vector<gid_t> &groups);

// Whether a device we could open and lock is still busy to us: a live lock
// file of another process, or another process that has it open without a
// lock (a pty's far end is none: port_holders.h).
bool busy_to_us(const PortUse &use);

// The reason for a busy device, "busy: in use by minicom (pid 4242)...",
// with what to do; `path` as the user mapped it.
std::string busy_reason(const PortUse &use, const std::string &path);

// The reason for a path that is no terminal, by what it is (its st_mode),
// "not a tty: a folder; name the modem's serial device, ...".
std::string not_a_tty_reason(mode_t mode);

// The reason for the pty multiplexer (/dev/ptmx), which is no port.
std::string pty_multiplexer_reason();

// The note for a lock file whose owner has ended, which is ignored; "" when
// there is none.
std::string stale_lock_note(const PortUse &use);

// What a holder that is ModemManager adds to the reason.
extern const char *const kModemManagerInShort;

}  // namespace comm
}  // namespace flashdl
