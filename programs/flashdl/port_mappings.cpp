// Which COM port each device is mapped to now, and the setting that would
// map a device that none is.
#include "cli.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "port_variables.h"

namespace flashdl {
namespace cli {

namespace {

std::string variable(int com) { return port_variable(com); }

const char *value_of(const Env &env, int com)
{
    const char *v = env(variable(com).c_str());
    return v;
}

// Only the presence of a value is tested, so a port set to "none" counts as set too.
bool any_mapping_set(const Env &env)
{
    for (int com = 1; com <= kComPorts; com++)
        if (value_of(env, com))
            return true;
    return false;
}

// Which COM ports each device is mapped to now, and for the others the COM
// number to suggest: first the ports the user has not set or set to none,
// then those not mapped to a device found here, one device each.
struct Plan {
    std::vector<std::vector<int>> mapped;  // by device
    std::vector<int> suggested;            // by device; 0 when mapped
};

// Both vectors of the plan get one entry per device in the order of devs, so callers index them
// with the device's own index.
Plan plan(const std::vector<SerialDevice> &devs, const std::string &root, const Env &env)
{
    Plan p;
    // Slot 0 stays unused, so a COM number is the index as it stands.
    std::string mapped_to[kComPorts + 1];  // by COM number
    for (int com = 1; com <= kComPorts; com++) {
        std::string m = mapping_of(com, root, env);
        // Links are resolved here because devices are matched by canonical path: a port mapped
        // through a by-id link and one mapped to the tty itself both match. A value that is no
        // absolute path becomes "" and matches no device.
        mapped_to[com] = m.empty() || m[0] != '/' ? "" : canonical_path(m);
    }
    std::vector<int> order;
    for (int com = 1; com <= kComPorts; com++) {
        const char *v = value_of(env, com);
        // Ports that are unset or "none" go first, since taking one of them replaces no device the
        // user chose.
        if (!v || !std::strcmp(v, "none"))
            order.push_back(com);
    }
    for (int com = 1; com <= kComPorts; com++) {
        bool to_found = false;
        for (const auto &d : devs)
            to_found |= mapped_to[com] == d.canonical;
        // The search of order keeps a port from being offered twice. A port set to a device found
        // here enters in neither pass.
        if (!to_found && std::find(order.begin(), order.end(), com) == order.end())
            order.push_back(com);
    }
    // One device can be listed twice, by its by-id link and by its tty. Both entries share a
    // suggestion, so with COM1 and COM2 free the link and its ttyUSB0 both get COM1 and the next
    // device gets COM2.
    std::vector<std::pair<std::string, int>> given;  // canonical -> suggestion
    size_t next = 0;
    for (const auto &d : devs) {
        std::vector<int> coms;
        for (int com = 1; com <= kComPorts; com++)
            if (!mapped_to[com].empty() && mapped_to[com] == d.canonical)
                coms.push_back(com);
        int s = 0;
        if (coms.empty()) {
            auto it = std::find_if(given.begin(), given.end(), [&](const auto &g) { return g.first == d.canonical; });
            if (it != given.end()) {
                s = it->second;
            } else {
                // When every port in the order has been handed out, COM1 is suggested, so an
                // unmapped device has a number above 0.
                s = next < order.size() ? order[next++] : 1;
                given.emplace_back(d.canonical, s);
            }
        }
        p.mapped.push_back(coms);
        p.suggested.push_back(s);
    }
    return p;
}

std::string shown(const SerialDevice &d)
{
    return d.points_to.empty() ? d.path : d.path + " -> " + d.points_to;
}

}  // namespace

std::string mapping_of(int com, const std::string &root, const Env &env)
{
    return port_value(com, [&](int c) { return value_of(env, c); }, root);
}

std::vector<std::pair<int, std::string>> mapped_device_paths(const std::string &root, const Env &env)
{
    std::vector<std::pair<int, std::string>> mapped;
    for (int com = 1; com <= kComPorts; com++) {
        std::string v = mapping_of(com, root, env);
        // Values that are no absolute path are left out; the paths kept are as mapped, with links
        // not followed.
        if (!v.empty() && v[0] == '/')
            mapped.emplace_back(com, v);
    }
    return mapped;
}

std::string device_list(const std::string &root, const Env &env, const std::string &sys)
{
    std::vector<SerialDevice> devs = find_serial_devices(root, sys);
    // The folders named match what find_serial_devices looked through: ttyS ports are searched
    // only when sys is given.
    if (devs.empty())
        return "  none found (" + root + "/serial/by-id/*, " + root + "/ttyUSB*, " + root + "/ttyACM*" +
               (sys.empty() ? "" : ", " + root + "/ttyS* with a UART") + ")\n";
    Plan p = plan(devs, root, env);
    size_t width = 0;
    for (const auto &d : devs)
        width = std::max(width, shown(d).size());
    std::string s;
    for (size_t i = 0; i < devs.size(); i++) {
        std::string line = "  " + shown(devs[i]);
        // Pads to the widest name plus two spaces: with names of 12 and 20 characters the short
        // one gets 10 spaces, the long one 2. As width is the maximum, the subtraction cannot
        // wrap.
        line += std::string(width - shown(devs[i]).size() + 2, ' ');
        if (p.mapped[i].empty()) {
            line += "not mapped: " + variable(p.suggested[i]) + "=" + devs[i].path + " maps it to COM" +
                    std::to_string(p.suggested[i]);
        } else {
            for (size_t k = 0; k < p.mapped[i].size(); k++)
                line += (k ? ", COM" : "COM") + std::to_string(p.mapped[i][k]);
        }
        s += line + "\n";
    }
    return s;
}

std::string unmapped_hint(const std::string &root, const Env &env, const std::string &sys)
{
    // One variable set is enough to silence the hint: that user knows of the mapping already.
    if (any_mapping_set(env))
        return "";
    std::vector<SerialDevice> devs = find_serial_devices(root, sys);
    Plan p = plan(devs, root, env);
    // Named as the user sees it in dmesg: the tty rather than its by-id link.
    std::vector<std::string> names;
    std::set<std::string> seen;
    int com = 0;
    std::string first;
    for (size_t i = 0; i < devs.size(); i++) {
        // points_to is filled only for by-id links, so a linked device counts as USB even when its
        // tty has another name.
        bool usb = is_usb_tty(devs[i].canonical) || !devs[i].points_to.empty();
        // The insert stands last so that only a device about to be named is marked as seen; a
        // second entry for the same tty is then skipped.
        if (!usb || !p.mapped[i].empty() || !seen.insert(devs[i].canonical).second)
            continue;
        const std::string &name = is_usb_tty(devs[i].canonical) ? devs[i].canonical : devs[i].path;
        names.push_back(name);
        if (first.empty()) {
            first = name;
            // Taken together with first, so that the command shown pairs a device with its own
            // suggestion.
            com = p.suggested[i];
        }
    }
    if (names.empty())
        return "";
    std::string list;
    for (size_t i = 0; i < names.size(); i++)
        list += (i ? ", " : "") + names[i];
    return "flashdl: COM1 to COM4 are " + root + "/ttyS0 to " + root + "/ttyS3; the USB serial device" +
           (names.size() > 1 ? "s " : " ") + list + (names.size() > 1 ? " are" : " is") +
           " none of them: to use " + first + " as COM" + std::to_string(com) + ", start flashdl as " +
           variable(com) + "=" + first + " flashdl";
}

}  // namespace cli
}  // namespace flashdl
