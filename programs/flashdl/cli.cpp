/*
 * Finds the serial devices in a device folder, works out which COM port each is mapped to, and
 * turns that into text: the help, a start-up hint about unmapped USB adapters, and verdict lines
 * after a simulated run. The scan fills SerialDevice records; plan() sets them against what
 * mapping_of() gives, comparing resolved paths, and device_list() and unmapped_hint() word the
 * result. The plan's vectors run parallel to the scan's, so both must come from the same scan.
 * Nothing is kept between calls: folder and environment are read anew. rehearsal_verdicts() stands
 * apart, reading the simulated ports' state once the run is over.
 */
#include "cli.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "DL.h"
#include "catalogue/query.h"
#include "comm_control.h"
#include "modem.h"
#include "port_variables.h"
#include "program_args.h"
#include "verdict.h"

namespace flashdl {
namespace cli {

namespace {

std::string variable(int com) { return port_variable(com); }

// Null means the variable is not set; an empty value is not null and so counts as set. The string
// belongs to whatever `env` reads from, and the name passed to it lives only for the call.
const char *value_of(const Env &env, int com)
{
    const char *v = env(variable(com).c_str());
    return v;
}

// The path a name stands for, links followed; the name itself when it
// cannot be resolved (a missing device maps to nothing found anyway).
std::string canonical(const std::string &path)
{
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf))
        return buf;
    return path;
}

// A folder that is missing or cannot be read gives an empty list, the same as an empty one. Names
// that begin with a dot are left out.
std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives names in no set order; sorting keeps the by-id rows, and the suggestions dealt
    // out along them, the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// "ttyUSB10" after "ttyUSB9": the prefix, then the number.
bool numbered(const std::string &name, const char *prefix, unsigned long *n)
{
    // The prefix alone is refused, and so are more than six digits, which keeps std::stoul below
    // from ever throwing on an overlong number. `n` is written only when the result is true.
    size_t len = std::strlen(prefix);
    if (name.compare(0, len, prefix) != 0 || name.size() == len || name.size() > len + 6)
        return false;
    if (name.find_first_not_of("0123456789", len) != std::string::npos)
        return false;
    *n = std::stoul(name.substr(len));
    return true;
}

bool is_usb_tty(const std::string &path)
{
    size_t slash = path.rfind('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    unsigned long n;
    return numbered(name, "ttyUSB", &n) || numbered(name, "ttyACM", &n);
}

// Any value counts, "none" and the empty string included: it shows that the user knows of the
// variables.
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

// Works by canonical path, so a mapping written as a by-id link and a device found as its tty
// still match. Both vectors get one entry for each element of `devs`, in its order.
Plan plan(const std::vector<SerialDevice> &devs, const std::string &root, const Env &env)
{
    Plan p;
    std::string mapped_to[kComPorts + 1];  // by COM number
    for (int com = 1; com <= kComPorts; com++) {
        std::string m = mapping_of(com, root, env);
        // A mapping that is not a path (a simulated modem, a network port, none) becomes empty
        // here and so matches no device.
        mapped_to[com] = m.empty() || m[0] != '/' ? "" : canonical(m);
    }
    // The COM numbers in the order they are offered. With COM1 on a ttyUSB0 that is found, COM2 on
    // sim:VRNR2 and the others unset, the first pass gives 3, 4; the second skips COM1, which is
    // in use, and adds 2. A second adapter is then offered COM3.
    std::vector<int> order;
    for (int com = 1; com <= kComPorts; com++) {
        const char *v = value_of(env, com);
        if (!v || !std::strcmp(v, "none"))
            order.push_back(com);
    }
    for (int com = 1; com <= kComPorts; com++) {
        bool to_found = false;
        for (const auto &d : devs)
            to_found |= mapped_to[com] == d.canonical;
        // The search keeps a number out of `order` when the first pass has put it there; otherwise
        // two devices could be offered the same port while others were free.
        if (!to_found && std::find(order.begin(), order.end(), com) == order.end())
            order.push_back(com);
    }
    // An adapter is usually listed twice, as its by-id link and as its tty. Remembering the number
    // by canonical path gives both rows the same suggestion and uses up only one port.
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
                // Once `order` is used up, COM1 is offered again: five unmapped devices with
                // nothing set get 1, 2, 3, 4, 1.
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

// Each line of `text` with `prefix` before it, every line ended.
std::string indented(const std::string &text, const std::string &prefix)
{
    // The added newline closes the last line, so text without one at its end is still printed
    // whole. Text that already ends in a newline yields one more line holding just the prefix.
    std::string s, line;
    for (char c : text + "\n") {
        if (c != '\n') {
            line += c;
            continue;
        }
        s += prefix + line + "\n";
        line.clear();
    }
    return s;
}

}  // namespace

// A /dev/ttyS* port that has a UART behind it: the kernel's serial core
// gives its port type (0 is none), or, where there is no type, sysfs shows
// a driver bound to it. Most machines have four such names whatever is
// fitted; only these are worth naming.
bool uart_behind(const std::string &sys, const std::string &name)
{
    std::string dir = sys + "/class/tty/" + name;
    // When the type file can be opened it alone decides: a type of 0, or content that is no
    // number, means no UART, and the driver link is not looked at.
    if (FILE *f = fopen((dir + "/type").c_str(), "r")) {
        int type = 0;
        bool read = fscanf(f, "%d", &type) == 1;
        fclose(f);
        return read && type != 0;
    }
    struct stat st;
    return lstat((dir + "/device/driver").c_str(), &st) == 0;
}

std::vector<SerialDevice> find_serial_devices(const std::string &root, const std::string &sys)
{
    std::vector<SerialDevice> found;
    std::string by_id = root + "/serial/by-id";
    for (const auto &name : entries(by_id)) {
        SerialDevice d;
        d.path = by_id + "/" + name;
        struct stat st;
        // lstat looks at the entry itself; stat would follow the link and report the device, so
        // S_ISLNK could never hold.
        if (lstat(d.path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            continue;  // not a link: nothing udev made
        d.canonical = canonical(d.path);
        // canonical() hands back the path unchanged when it cannot resolve it, which for a link
        // means that its target is gone.
        if (d.canonical == d.path)
            continue;  // a stale link: no device behind it to map
        d.points_to = d.canonical;
        found.push_back(d);
    }
    // Sorted by kind, then by number: the pair {0, 9} comes before {0, 10}, where sorting by name
    // alone would put ttyUSB10 ahead of ttyUSB9. USB adapters thus come before the ttyS ports and
    // are offered COM numbers first.
    std::vector<std::pair<std::pair<int, unsigned long>, std::string>> ttys;
    for (const auto &name : entries(root)) {
        unsigned long n;
        if (numbered(name, "ttyUSB", &n))
            ttys.push_back({{0, n}, name});
        else if (numbered(name, "ttyACM", &n))
            ttys.push_back({{1, n}, name});
        else if (!sys.empty() && numbered(name, "ttyS", &n) && uart_behind(sys, name))
            ttys.push_back({{2, n}, name});
    }
    std::sort(ttys.begin(), ttys.end());
    for (const auto &t : ttys) {
        SerialDevice d;
        d.path = root + "/" + t.second;
        d.canonical = canonical(d.path);
        found.push_back(d);
    }
    return found;
}

// port_value() is given a lookup rather than one value, because the default for one port depends
// on whether others are set.
std::string mapping_of(int com, const std::string &root, const Env &env)
{
    return port_value(com, [&](int c) { return value_of(env, c); }, root);
}

// The paths are returned as the mapping gives them, links not followed. A leading slash is what
// marks a device path.
std::vector<std::pair<int, std::string>> mapped_device_paths(const std::string &root, const Env &env)
{
    std::vector<std::pair<int, std::string>> mapped;
    for (int com = 1; com <= kComPorts; com++) {
        std::string v = mapping_of(com, root, env);
        if (!v.empty() && v[0] == '/')
            mapped.emplace_back(com, v);
    }
    return mapped;
}

std::string device_list(const std::string &root, const Env &env, const std::string &sys)
{
    std::vector<SerialDevice> devs = find_serial_devices(root, sys);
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
        // Pads to the longest row plus two: with a width of 20, a row of 12 characters gets 10
        // spaces. `width` is the maximum over these same rows, so the subtraction cannot wrap
        // below zero.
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
    // The hint's text states the default ttyS mapping of all four ports, which holds only while no
    // variable is set; this return must stay ahead of it.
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
        // Only by-id entries have `points_to` filled in, so such a link counts as USB even when
        // its target is not named ttyUSB or ttyACM.
        bool usb = is_usb_tty(devs[i].canonical) || !devs[i].points_to.empty();
        // The insert comes last in the test, so only unmapped USB devices enter `seen`. The by-id
        // entry is met first; the tty entry for the same device then fails the insert, and the
        // device is named once.
        if (!usb || !p.mapped[i].empty() || !seen.insert(devs[i].canonical).second)
            continue;
        const std::string &name = is_usb_tty(devs[i].canonical) ? devs[i].canonical : devs[i].path;
        names.push_back(name);
        // All the devices are named, but only the first gets a worked setting, so its suggested
        // COM number is kept with it.
        if (first.empty()) {
            first = name;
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

std::string version_text()
{
    // The qualification is needed: inside this namespace the plain name finds the function being
    // defined, which takes no arguments and hides the outer one.
    return flashdl::version_text("flashdl", "Firmware download for eight 56K modem models, on COM1 to COM4.");
}

std::vector<std::string> image_files(int model)
{
    std::vector<std::string> files;
    for (int n = 0; n < CatalogueImageCount(model); n++)
        files.push_back(CatalogueImageFile(model, n));
    return files;
}

// Measures the heads of all the models on each call, so that rows made by separate calls line up
// their file names in one column.
std::string model_row(int model)
{
    size_t width = 0;
    auto head = [](int m) { return std::string(CatalogueName(m)) + " (sim:" + CatalogueToken(m) + ")"; };
    for (int m = 0; m < MODEL_COUNT; m++)
        width = std::max(width, head(m).size());
    std::string row = head(model) + std::string(width - head(model).size(), ' ');
    for (const auto &f : image_files(model))
        row += " " + f;
    return row;
}

// Fills lines greedily. With indent 2 and width 10, "abc defg hi" gives "  abc defg", exactly 10
// columns, then "  hi". Breaks come at single spaces, and empty text still gives one line, of the
// indent alone.
std::string wrapped(const std::string &text, size_t indent, size_t width)
{
    std::string out, line(indent, ' ');
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        std::string word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The first half of the test asks whether the line holds a word yet. Without it, a word
        // too long for the width would leave a blank line before it; as it is, such a word gets a
        // line to itself and runs past the width.
        if (line.size() > indent && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.assign(indent, ' ');
        }
        line += (line.size() > indent ? " " : "") + word;
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out + line + "\n";
}

std::string help_text(const std::string &root, const Env &env, const std::string &sys)
{
    std::string s =
        "Usage: flashdl [--help | --version]\n"
        "       flashdl --download [--port DEVICE] [--model TOKEN] [--force] [--json]\n"
        "                          [--log FILE] [--verbose]\n"
        "       flashdl --detect [--port DEVICE] [--json]\n"
        "\n"
        "Rewrites the firmware of a 56K modem (eight models) on one of the serial\n"
        "ports COM1 to COM4. flashdl opens one window: it finds the port and the\n"
        "model by itself (DETECT MODEM does it again), DOWNLOAD sends the model's\n"
        "script and image files, STOP ends a run, EXIT leaves.\n"
        "\n"
        "Two ways to run it:\n"
        "  A real modem: map its serial device to a COM port and start flashdl in\n"
        "  the folder that holds the image files:\n"
        "      cd ~/firmware && FLASHDL_COM1=/dev/ttyUSB0 flashdl\n"
        "  The simulated modem (a rehearsal; nothing real is touched): the same\n"
        "  image files against a simulated modem that checks every record:\n"
        "      cd ~/firmware && FLASHDL_COM1=sim:VRNR2 flashdl\n"
        "  When the window closes, flashdl writes the simulated modem's verdict on\n"
        "  stdout: whether its flash would hold the images, or which record is bad.\n"
        "\n"
        "Environment:\n"
        "  FLASHDL_COM1 .. FLASHDL_COM4  which device each COM port is:\n"
        "      FLASHDL_COM1=/dev/ttyUSB0    a serial device (any tty path)\n"
        "      FLASHDL_COM2=sim:VRNR2       the simulated modem: sim:MODEL[,OPTION...]\n";
    // Indent 35 is the column where the description on the line above starts: 6 spaces, 22
    // characters of setting and 7 more spaces. Changing that line's spacing means changing this
    // number too.
    s += wrapped("(options: " + modem_option_list() + "); sim:absent is none", 35, 81);
    s += "      FLASHDL_COM4=rfc2217://rig-1:7001  a serial device server (RFC 2217)\n"
         "      FLASHDL_COM3=none            no port here\n";
    s += indented(kPortRule, "  ") +
        "  FLASHDL_TRACE=FILE  e.g. FLASHDL_TRACE=/tmp/flashdl.trace: one line for\n"
        "      everything shown and every byte sent or received\n"
        "\n"
        "Image files are read from the current folder, by the names the model's\n"
        "script gives (flashdl-image(1) makes test images of them):\n";
    for (int m = 0; m < MODEL_COUNT; m++)
        s += "  " + model_row(m) + "\n";
    s += "\nSerial devices on this machine and the COM port each is mapped to now:\n";
    // This part differs by machine and moment: the devices are scanned and the mappings read while
    // the help is being built.
    s += device_list(root, env, sys);
    s += "\n"
         "A port that cannot be opened (missing, busy, no permission: the user may\n"
         "need to be in the group \"dialout\") or that fails during a run, and an\n"
         "image file that cannot be opened, are named with the reason on stderr and\n"
         "in the window: beneath its message boxes, and as the tooltip of the pane\n"
         "below DETECT MODEM.\n"
         "\n"
         "Without a window (scripts, ssh, flashing stations; no DISPLAY needed):\n"
         "  --download      detect as at start-up, then DOWNLOAD, then end\n"
         "  --detect        detect as at start-up, then end\n"
         "  --port DEVICE   COM1 is DEVICE (a tty, /dev/serial/by-id/..., sim:MODEL,\n"
         "                  rfc2217://HOST:PORT), COM2 to COM4 none; without it\n"
         "                  FLASHDL_COMn hold\n"
         "  --model TOKEN   for a modem the detection cannot identify (the sim: tokens\n"
         "                  above): that model, and Yes to the WARNING question; a\n"
         "                  modem identified as another model is refused\n"
         "  --force         download the --model even to a modem identified otherwise\n"
         "  --json          the result as one JSON object on stdout (see flashdl(1))\n"
         "  --log FILE      the trace in FILE\n"
         "  --verbose       the commands sent and the replies too, on stderr\n"
         "  Progress goes to stderr; SIGINT, SIGTERM and SIGHUP press STOP.\n"
         "  Many modems at once: flashdl-station /dev/serial/by-id/*\n"
         "\n"
         "Exit status: 2 for a wrong argument. The window: 0 once it has closed;\n"
         "128+N when signal N (SIGINT, SIGTERM, SIGHUP) closed it. --download and\n"
         "--detect: 0 only for \"Modem Download Success!!\" (--detect: a modem\n"
         "identified); 1 a failure; 3 nothing sent (no usable port, no model known,\n"
         "a model refused); 128+N stopped by signal N.\n"
         "See also: flashdl(1), flashdl-station(1), flashdl-modem(1), flashdl-image(1).\n";
    return s;
}

// Goes by the variables as they are now, so `env` must still give the values the run was started
// with.
std::vector<std::string> rehearsal_verdicts(const Env &env)
{
    std::vector<std::string> lines;
    for (int com = 1; com <= kComPorts; com++) {
        const char *v = value_of(env, com);
        if (!v || std::strncmp(v, "sim:", 4) != 0)
            continue;
        const Modem *m = as_modem(sim_port_endpoint(com));
        if (!m)
            continue;  // a bad value: told when the port was opened
        std::vector<std::string> files;
        // A modem that has no model set is still judged, with an empty list of files.
        if (m->model())
            files = image_files(m->model()->index);
        lines.push_back("flashdl: COM" + std::to_string(com) + " (" + v + "): " + rehearsal_verdict(*m, files));
    }
    return lines;
}

}  // namespace cli
}  // namespace flashdl
