// tty_reason.h - what to tell the user when a tty may not be opened.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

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

}  // namespace comm
}  // namespace flashdl
