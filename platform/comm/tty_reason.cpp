// The texts for a tty that may not be opened (tty_reason.h); no I/O here.
#include "tty_reason.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace flashdl {
namespace comm {

const char *const kModemManagerInShort =
    "ModemManager probes modems and may take this one's replies: stop it for the download "
    "(sudo systemctl stop ModemManager), or keep it away from this device with the udev rule "
    "that flashdl --help writes out";

namespace {

const char *const kNameASerialDevice =
    "name the modem's serial device, such as /dev/ttyUSB0 or one in /dev/serial/by-id";

struct FileKind {
    mode_t type;
    const char *what;
};

// What stat tells of a path (it follows links), in the reason's words.
const FileKind kNotATty[] = {
    {S_IFDIR, "a folder"}, {S_IFREG, "a plain file"},   {S_IFIFO, "a FIFO"},
    {S_IFSOCK, "a socket"}, {S_IFBLK, "a block device"}, {S_IFCHR, "a device that is not a terminal"},
};

std::string who(const ProcessName &p)
{
    return (p.name.empty() ? std::string("a process") : p.name) + " (pid " + std::to_string(p.pid);
}

}  // namespace

std::string permission_reason(const DeviceOwner &dev, uid_t uid, const std::vector<gid_t> &groups)
{
    // Read and write, as the port is opened. The kernel looks at one class
    // of bits only: the owner's for the owner, else the group's for a member;
    // so joining helps neither the owner nor a member already, and a group
    // without both bits helps nobody.
    const mode_t rw_group = S_IRGRP | S_IWGRP;
    bool member = false;
    for (gid_t g : groups)
        member = member || g == dev.gid;
    if (uid != dev.uid && !member && (dev.mode & rw_group) == rw_group)
        return "the user may need to be in the group \"" + dev.group + "\", which owns the device";
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(dev.mode & 07777));
    return "the device is owned by \"" + dev.user + "\", group \"" + dev.group + "\", mode " + mode;
}

bool busy_to_us(const PortUse &use)
{
    return use.lock_live || !use.openers.empty();
}

std::string busy_reason(const PortUse &use, const std::string &path)
{
    // Our own other COM port is what refused this one, whoever else has the
    // device too: it is the mapping that is to mend.
    if (use.self_open)
        return "busy: open already in this program, for another COM port mapped to the same device";
    std::vector<std::string> holders;
    bool modem_manager = false;
    for (const ProcessName &p : use.openers) {
        bool lock = use.lock_live && use.lock_pid == p.pid;
        holders.push_back(who(p) + (lock ? ", its lock file " + use.lock_file : "") + ")");
        modem_manager = modem_manager || p.name == "ModemManager";
    }
    bool lock_named = std::any_of(use.openers.begin(), use.openers.end(),
                                  [&](const ProcessName &p) { return p.pid == use.lock_pid; });
    if (use.lock_live && !lock_named) {
        holders.push_back(who(ProcessName{use.lock_pid, use.lock_owner}) + ", by its lock file " + use.lock_file + ")");
        modem_manager = modem_manager || use.lock_owner == "ModemManager";
    }
    if (!holders.empty()) {
        std::string s = "busy: in use by ";
        for (size_t i = 0; i < holders.size(); i++)
            s += (i ? ", " : "") + holders[i];
        if (modem_manager)
            return s + "; " + kModemManagerInShort;
        return s + "; close it there, or end that program, and try again";
    }
    std::string find = "sudo fuser -v " + path + " names it";
    if (use.unreadable)
        return "busy: open in a program that cannot be looked at (another user's: " + find + ")";
    return "busy: open in another program that cannot be found from here (" + find + ")";
}

std::string not_a_tty_reason(mode_t mode)
{
    const char *what = "not a device";
    for (const FileKind &k : kNotATty)
        if ((mode & S_IFMT) == k.type)
            what = k.what;
    return std::string("not a tty: ") + what + "; " + kNameASerialDevice;
}

std::string pty_multiplexer_reason()
{
    return std::string("not a serial device: /dev/ptmx makes a new pseudo-terminal at every open; ") +
           kNameASerialDevice + ", or a pty by its own name (/dev/pts/N, or the link flashdl-modem --link made)";
}

std::string stale_lock_note(const PortUse &use)
{
    if (use.lock_file.empty() || use.lock_live || use.lock_ours)
        return "";
    if (!use.lock_pid)
        return "the lock file " + use.lock_file + " names no process: ignored";
    return "the lock file " + use.lock_file + " is stale (pid " + std::to_string(use.lock_pid) +
           " has ended): ignored";
}

}  // namespace comm
}  // namespace flashdl
