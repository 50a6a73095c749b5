// cli.h - what the Linux program answers before and after the window.
//
// The system itself has no command line. Our program on top of it follows
// the conventions a Linux user expects (its arguments: command_args.h): the
// help names the devices found and their mappings; a USB serial adapter
// that no COM port maps to is named at start-up; and after a rehearsal on a
// simulated modem its verdict is printed.
//
// Everything that reads the machine takes the device folder and the
// environment as parameters, so that it can be tried on a fake folder.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace flashdl {
namespace cli {

// getenv, or a stand-in for it.
using Env = std::function<const char *(const char *name)>;

// ---- the device scan (serial_devices.cpp)

// One serial device found in the device folder `root` ("/dev").
struct SerialDevice {
    std::string path;       // e.g. /dev/ttyUSB0, or /dev/serial/by-id/usb-...
    std::string points_to;  // a by-id link's target, resolved; empty otherwise
    std::string canonical;  // the device itself, for comparing with mappings
};
// root/serial/by-id/* first (by name), then root/ttyUSB*, root/ttyACM* and
// the root/ttyS* with a UART behind them (`sys`, the sysfs root, says which;
// none without it), in number order. Only names are read: no device is opened.
std::vector<SerialDevice> find_serial_devices(const std::string &root, const std::string &sys = "");

// The path a name stands for, links followed; the name itself when it
// cannot be resolved.
std::string canonical_path(const std::string &path);
// A USB serial adapter's tty (ttyUSBn, ttyACMn), by its name.
bool is_usb_tty(const std::string &path);

// ---- the mappings and what to suggest (port_mappings.cpp)

// The COM port each COM number maps to now: FLASHDL_COMn, or its default by
// port_variables.h's rule (root/ttyS(n-1) while none is set).
std::string mapping_of(int com, const std::string &root, const Env &env);

// The COM ports whose mapping is a device path (not a simulator, a network
// port or none), each with that path: what the ModemManager check looks at.
std::vector<std::pair<int, std::string>> mapped_device_paths(const std::string &root, const Env &env);

// The help's list: each device, beside the COM port(s) it is mapped to now,
// or "not mapped" and the setting that would map it.
std::string device_list(const std::string &root, const Env &env, const std::string &sys = "");

// With no FLASHDL_COMn set: one line naming a USB serial device that no COM
// port maps to, and how to map it; empty when there is none (or when the
// user has mapped the ports already).
std::string unmapped_hint(const std::string &root, const Env &env, const std::string &sys = "");

// ---- the help (help_text.cpp)

std::string version_text();
std::string help_text(const std::string &root, const Env &env, const std::string &sys = "");

// text's words in lines of at most width columns, each indented by indent.
std::string wrapped(const std::string &text, size_t indent, size_t width);

// ---- after a rehearsal (rehearsal.cpp)

// After the run: one line for each COM port mapped to a simulated modem.
std::vector<std::string> rehearsal_verdicts(const Env &env);

}  // namespace cli
}  // namespace flashdl
