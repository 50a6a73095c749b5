// modem_manager.h - telling the user that ModemManager may be at the modem.
//
// Principles of operation
// -----------------------
// ModemManager, on most Linux desktops, opens every serial device that udev
// hands it and probes it with AT commands: on a modem it may take the
// replies meant for us, or send its own commands in the middle of an image.
// We cannot keep it away ourselves; the user can, in one of two ways: stop
// it for the download, or tag the device with ID_MM_DEVICE_IGNORE in a
// udev rule. A rule for a USB device matches its vendor and product ids,
// read from sysfs (the tty's "device" link, up to the USB device that holds
// idVendor and idProduct); any other device is matched by its kernel name.
//
// Only a mapped character device that is not a pty counts: ModemManager
// never sees a pty, and a missing device has nothing to probe. The /proc
// and /sys folders are parameters, so a test lays out fake ones.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace flashdl {
namespace comm {

struct SystemRoots {
    std::string proc = "/proc";
    std::string sys = "/sys";
};

// Whether a process named ModemManager runs.
bool modem_manager_runs(const std::string &proc);

// The udev rule that keeps ModemManager away from the device `path`.
std::string modem_manager_udev_rule(const std::string &path, const std::string &sys);

// The mapped devices ModemManager may probe: (COM number, path) of those
// that are character devices and not ptys.
std::vector<std::pair<int, std::string>> devices_in_reach(const std::vector<std::pair<int, std::string>> &mapped);

// With ModemManager running: one line for stderr for each device in reach,
// "flashdl: ModemManager is running: ..."; none otherwise.
std::vector<std::string> modem_manager_lines(const std::vector<std::pair<int, std::string>> &mapped,
                                             const SystemRoots &roots = SystemRoots());

// The same for flashdl --help, as a paragraph; "" when it does not apply.
std::string modem_manager_help(const std::vector<std::pair<int, std::string>> &mapped,
                               const SystemRoots &roots = SystemRoots());

}  // namespace comm
}  // namespace flashdl
