/*
 * Builds the advice shown when ModemManager runs while a COM port is mapped to a real character
 * device. The stderr lines and the help paragraph take the same path: filter the mapped devices,
 * look for the process, then word a udev rule for each device left. No state is kept between
 * calls, and the rule is only put into the text; installing it is left to the user.
 */
#include "modem_manager.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "port_holders.h"

namespace flashdl {
namespace comm {

namespace {

const char *const kRulesFile = "/etc/udev/rules.d/99-flashdl.rules";
const char *const kStop = "sudo systemctl stop ModemManager";
const char *const kReload = "sudo udevadm control --reload && sudo udevadm trigger";

bool real(const std::string &path, std::string *out)
{
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf))
        return false;
    *out = buf;
    return true;
}

bool first_line(const std::string &file, std::string *out)
{
    std::ifstream in(file);
    // A missing file and an empty first line both count as no value, so a rule never gets an empty
    // id.
    return static_cast<bool>(std::getline(in, *out)) && !out->empty();
}

std::string com_and_path(int com, const std::string &path)
{
    return "COM" + std::to_string(com) + " (" + path + ")";
}

}  // namespace

bool modem_manager_runs(const std::string &proc) { return !processes_named(proc, "ModemManager").empty(); }

std::string modem_manager_udev_rule(const std::string &path, const std::string &sys)
{
    std::string name = device_name(path);
    std::string top, dir;
    const std::string ignore = "ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
    // Both paths are resolved because the climb below compares them as text: a symlink left in
    // either would break the prefix test.
    if (real(sys, &top) && real(sys + "/class/tty/" + name + "/device", &dir)) {
        // Up from the tty's device to the USB device that it belongs to.
        while (dir.size() > top.size() && dir.compare(0, top.size(), top) == 0) {
            std::string vendor, product;
            if (first_line(dir + "/idVendor", &vendor) && first_line(dir + "/idProduct", &product))
                return "ATTRS{idVendor}==\"" + vendor + "\", ATTRS{idProduct}==\"" + product + "\", " + ignore;
            // Drops the last path component: from .../1-2/1-2:1.0/ttyUSB0 two passes reach
            // .../1-2, where a USB device keeps its ids. The path shrinks each time, so the loop
            // ends at the sysfs root at the latest.
            dir.erase(dir.rfind('/'));
        }
    }
    // Also reached when a USB device's ids cannot be read.
    return "KERNEL==\"" + name + "\", " + ignore;
}

std::vector<std::pair<int, std::string>> devices_in_reach(const std::vector<std::pair<int, std::string>> &mapped)
{
    std::vector<std::pair<int, std::string>> in_reach;
    for (const auto &m : mapped) {
        struct stat st;
        // stat follows symlinks, so a link to a tty counts as the tty itself.
        if (stat(m.second.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && !is_pty(m.second))
            in_reach.push_back(m);
    }
    return in_reach;
}

std::vector<std::string> modem_manager_lines(const std::vector<std::pair<int, std::string>> &mapped,
                                             const SystemRoots &roots)
{
    std::vector<std::string> lines;
    std::vector<std::pair<int, std::string>> devices = devices_in_reach(mapped);
    // Devices are checked first, so with none in reach the process search is skipped.
    if (devices.empty() || !modem_manager_runs(roots.proc))
        return lines;
    for (const auto &d : devices)
        lines.push_back("flashdl: ModemManager is running: it probes modems and may take the replies of " +
                        com_and_path(d.first, d.second) + "; stop it for the download (" + kStop +
                        "), or keep it away from this device with the udev rule " +
                        modem_manager_udev_rule(d.second, roots.sys) + " in " + kRulesFile + " (then " + kReload +
                        ")");
    return lines;
}

std::string modem_manager_help(const std::vector<std::pair<int, std::string>> &mapped, const SystemRoots &roots)
{
    std::vector<std::pair<int, std::string>> devices = devices_in_reach(mapped);
    if (devices.empty() || !modem_manager_runs(roots.proc))
        return "";
    std::string s =
        "ModemManager is running. It probes modems with AT commands and may take\n"
        "the replies of the modem being downloaded. Stop it for the download:\n"
        "    " + std::string(kStop) + "\n"
        "or keep it away from the device with a udev rule in\n"
        + kRulesFile + ":\n";
    for (const auto &d : devices)
        s += "    # " + com_and_path(d.first, d.second) + "\n    " + modem_manager_udev_rule(d.second, roots.sys) + "\n";
    s += "and then: " + std::string(kReload) + "\n";
    return s;
}

}  // namespace comm
}  // namespace flashdl
