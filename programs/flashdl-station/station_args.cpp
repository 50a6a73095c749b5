// The station's command line: which devices, with which model each.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "catalogue/query.h"
#include "command_args.h"
#include "escape.h"
#include "port_watch.h"
#include "program_args.h"
#include "station.h"
#include "status_server.h"

namespace station {

namespace {

// The values quoted in WHY are the operator's text (a device, a folder, an
// address): no byte of theirs may steer the terminal. Our own words are
// printable ASCII, which escaping leaves as it is.
Args wrong(Args a, const std::string &why)
{
    a.action = Args::Action::error;
    a.error = flashdl::usage_error("flashdl-station", flashdl::escape_text(why));
    return a;
}

// The same for the lines of the common parser's answer, each on its own.
std::string escaped_lines(const std::string &text)
{
    std::string out;
    for (size_t at = 0; at <= text.size();) {
        size_t nl = text.find('\n', at);
        out += flashdl::escape_text(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos)
            break;
        out += '\n';
        at = nl + 1;
    }
    return out;
}

bool is_folder(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What the shell leaves of a pattern that matched nothing.
// Only a path can be a pattern the shell left as it was: a simulated
// modem's options and a device server's address may hold '*'
// (sim:VRNR2,error=AT**0).
bool unexpanded_glob(const std::string &operand)
{
    bool path = operand.compare(0, 4, "sim:") != 0 && operand.compare(0, 10, "rfc2217://") != 0;
    return path && operand.find_first_of("*?[") != std::string::npos && !node_exists(operand);
}

// The child opens it by path, from the folder of images.
std::string absolute(const std::string &path)
{
    if (char *r = realpath(path.c_str(), nullptr)) {
        std::string s = r;
        free(r);
        return s;
    }
    if (path.empty() || path[0] == '/')
        return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + (path.compare(0, 2, "./") == 0 ? path.substr(2) : path);
}

// The device nodes in FOLDER, by name.
std::vector<std::string> devices_in(const std::string &folder)
{
    std::vector<std::string> found;
    std::string dir = absolute(folder);
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.' && is_device_node(dir + "/" + e->d_name))
                found.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// What a device comes to, however it is spelt: the node a path leads to
// (./m1 and /cwd/m1, a by-id link and its tty), or the text of a simulated
// modem or a device server.
std::string port_identity(const std::string &device)
{
    std::string path = device_path(device);
    if (path.empty() || path[0] != '/')
        return path;
    if (char *r = realpath(path.c_str(), nullptr)) {
        std::string s = r;
        free(r);
        return s;
    }
    return path;
}

}  // namespace

std::string device_path(const std::string &operand)
{
    if (operand.empty() || operand[0] == '/' || operand.find(':') != std::string::npos)
        return operand;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return operand;
    return std::string(cwd) + "/" + (operand.compare(0, 2, "./") == 0 ? operand.substr(2) : operand);
}

Args parse_args(int argc, char **argv)
{
    static const flashdl::Program kStation = {"flashdl-station",
                                              {{"--results", true},
                                               {"--model", true},
                                               {"--http", true},
                                               {"--jobs", true},
                                               {"--log-dir", true},
                                               {"--line", false}},
                                              true};
    Args a;
    flashdl::ProgramArgs p = flashdl::parse_program_args(argc, argv, kStation);
    switch (p.answer) {
    case flashdl::ProgramArgs::Answer::help:
        a.action = Args::Action::help;
        return a;
    case flashdl::ProgramArgs::Answer::version:
        a.action = Args::Action::version;
        return a;
    case flashdl::ProgramArgs::Answer::error:
        a.action = Args::Action::error;
        a.error = escaped_lines(p.error);
        return a;
    case flashdl::ProgramArgs::Answer::run:
        break;
    }
    a.results = p.value("--results");
    a.line = p.has("--line");
    if (p.has("--http")) {
        std::string host, why;
        int port;
        if (!parse_http_address(p.value("--http"), &host, &port, &why))
            return wrong(a, "--http " + p.value("--http") + ": " + why);
        a.http = p.value("--http");
    }
    if (p.has("--jobs")) {
        std::string v = p.value("--jobs");
        char *end = nullptr;
        long n = std::strtol(v.c_str(), &end, 10);
        if (*end || n < 1 || n > 100000)
            return wrong(a, "--jobs " + v + ": give how many modems may download at once, 1 or more");
        a.jobs = static_cast<int>(n);
    }
    if (p.has("--log-dir")) {
        a.log_dir = p.value("--log-dir");
        if (!is_folder(a.log_dir))
            return wrong(a, "--log-dir " + a.log_dir +
                                (node_exists(a.log_dir) ? ": not a folder; name a folder for the logs"
                                                        : ": no such folder; make it first"));
        if (access(a.log_dir.c_str(), W_OK | X_OK) != 0)
            return wrong(a, "--log-dir " + a.log_dir + ": cannot write in it");
    }
    // Each --model holds for the devices after it, until the next one.
    std::vector<std::string> model_of(p.operands.size() + 1);
    std::vector<const flashdl::GivenOption *> models;
    for (const flashdl::GivenOption &o : p.options)
        if (o.name == "--model")
            models.push_back(&o);
    // A --model with no device after it (before the next one) is for none:
    // the operator meant it for a device and would get it for none. Alone
    // before no device at all it is line mode's, for its default folder.
    for (size_t k = 0; k < models.size(); k++) {
        size_t upto = k + 1 < models.size() ? models[k + 1]->operands_before : p.operands.size();
        bool for_the_default_folder = a.line && p.operands.empty() && k + 1 == models.size();
        if (models[k]->operands_before == upto && !for_the_default_folder)
            return wrong(a, "--model " + models[k]->value + " is for no device: give it before the devices it is for");
    }
    for (const flashdl::GivenOption &o : p.options) {
        if (o.name != "--model")
            continue;
        int m = CatalogueModel(o.value.c_str());
        if (m < 0)
            return wrong(a, "--model " + o.value + ": no such model; see flashdl --help");
        for (size_t i = o.operands_before; i < model_of.size(); i++)
            model_of[i] = CatalogueToken(m);
        if (o.operands_before == 0)
            a.model = CatalogueToken(m);
    }
    // Two names of one port would be two flashdl on one modem: the port is
    // the station's one place for it (its tile, its record).
    std::map<std::string, std::string> named_as;  // a port's identity -> the name given first
    std::string twice;
    auto add = [&](const std::string &device, const std::string &model) {
        auto [at, fresh] = named_as.emplace(port_identity(device), device);
        if (!fresh) {
            twice = at->second == device ? "the device " + device + " is named twice"
                                         : "the device " + at->second + " is named twice, also as " + device;
            return false;
        }
        a.devices.push_back(device);
        a.models.push_back(model);
        return true;
    };
    for (size_t i = 0; i < p.operands.size(); i++) {
        const std::string &operand = p.operands[i];
        if (unexpanded_glob(operand))
            return wrong(a, operand + ": no device matches; plug the adapters in first" +
                                std::string(a.line ? ", or watch their folder: flashdl-station --line /dev/serial/by-id"
                                                   : ", or use --line to flash them as they come"));
        bool folder = is_folder(operand) || (a.line && !operand.empty() && operand.back() == '/');
        if (folder && a.line) {
            a.folders.push_back(absolute(operand));
            a.folder_models.push_back(model_of[i]);
            continue;
        }
        if (folder) {
            std::vector<std::string> found = devices_in(operand);
            if (found.empty())
                return wrong(a, operand + ": a folder with no device in it; plug the adapters in first, or use "
                                          "--line to flash them as they come");
            for (const std::string &d : found)
                if (!add(d, model_of[i]))
                    return wrong(a, twice + ": one flashdl a device; name each once");
            continue;
        }
        // A simulated modem or a device server that flashdl would refuse
        // is a wrong argument here too, said now in flashdl's words: not a
        // FAILED port whose reason is lost among the children's lines.
        std::string why;
        bool mapping = operand.compare(0, 4, "sim:") == 0 || operand.compare(0, 10, "rfc2217://") == 0;
        if (mapping && !flashdl::cli::port_value_ok(operand, &why))
            return wrong(a, operand + ": " + why);
        // A simulated modem has no node to come and go, nor lines to rise:
        // line mode could never see one appear, and would wait for ever.
        if (a.line && operand.compare(0, 4, "sim:") == 0)
            return wrong(a, operand + ": a simulated modem cannot be plugged in: line mode watches serial devices "
                                      "and folders; flash it without --line");
        if (!add(operand, model_of[i]))
            return wrong(a, twice + ": one flashdl a device; name each once");
    }
    if (a.line && a.devices.empty() && a.folders.empty()) {
        a.folders.push_back("/dev/serial/by-id");
        a.folder_models.push_back(model_of[0]);
    }
    if (!a.line && a.devices.empty())
        return wrong(a, "name the devices to flash, e.g. flashdl-station /dev/serial/by-id/*");
    return a;
}

std::string log_name(const std::string &dir, const std::string &device, const std::string &started,
                     std::set<std::string> *given, std::string *why)
{
    // The device's path as one name: /dev/serial/by-id/usb-X -> serial_by-id_usb-X.
    std::string d = device.compare(0, 5, "/dev/") == 0 ? device.substr(5) : device;
    std::string name;
    for (char c : d)
        name += c == '/' || c == ':' || c == ',' || c == '=' || static_cast<unsigned char>(c) < ' ' ? '_' : c;
    while (!name.empty() && name[0] == '_')
        name.erase(0, 1);
    // A file name has NAME_MAX bytes at most: a long device keeps its start
    // and its end (by-id names differ at the end), with room for the time,
    // a number and ".log".
    constexpr size_t kKept = 80;
    if (name.size() > 2 * kKept + 3)
        name = name.substr(0, kKept) + "..." + name.substr(name.size() - kKept);
    std::string when;
    for (char c : started)
        if (c != '-' && c != ':')
            when += c;
    std::string base = dir + "/" + name + "-" + when;
    // Made here, empty, and only where no file is (flashdl appends to it):
    // two children started in one millisecond, or two devices whose names
    // come to one, never share a log, and nothing of the user's is
    // written over.
    for (int n = 1;; n++) {
        std::string path = base + (n > 1 ? "-" + std::to_string(n) : "") + ".log";
        if (given && given->count(path))
            continue;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            if (why)
                *why = "cannot make its log " + path + ": " + std::strerror(errno);
            return "";
        }
        close(fd);
        if (given)
            given->insert(path);
        return path;
    }
}

std::string version_text()
{
    return flashdl::version_text("flashdl-station", "A flashing station: flashdl --download on many modems at once.");
}

std::string help_text()
{
    return "Usage: flashdl-station [OPTION]... [--model TOKEN] DEVICE|FOLDER...\n"
           "       flashdl-station --line [OPTION]... [[--model TOKEN] DEVICE|FOLDER]...\n"
           "\n"
           "Flashes the modem on each DEVICE at once, each with its own\n"
           "  flashdl --download --json --port DEVICE [--model TOKEN]\n"
           "in the current folder, which holds the image files. DEVICE is a serial\n"
           "device (best its stable name, /dev/serial/by-id/...) or sim:MODEL; a\n"
           "FOLDER stands for the devices in it.\n"
           "\n"
           "  --line          a production line: watch each FOLDER (by default\n"
           "                  /dev/serial/by-id) for devices that appear and each\n"
           "                  DEVICE for a modem that appears on it; flash each modem\n"
           "                  once, then wait for it to go (its device removed, or its\n"
           "                  DSR low for 2 s); until Ctrl-C or SIGTERM\n"
           "  --model TOKEN   for the modems of the devices after it, up to the next\n"
           "                  --model (before every device: for all); for modems the\n"
           "                  start-up detection cannot identify (see flashdl --help);\n"
           "                  a modem identified as another model is not flashed\n"
           "  --jobs N        at most N modems download at once; the others wait\n"
           "  --log-dir DIR   a trace (flashdl --log) for each device and run in DIR,\n"
           "                  named by the device and the time it started\n"
           "  --results FILE  append each device's JSON record to FILE (JSON Lines),\n"
           "                  as soon as that device is done\n"
           "  --http ADDRESS:PORT  serve a live status page of the devices there\n"
           "                  (read-only; 127.0.0.1:8080 for this machine alone)\n"
           "  --help, --version\n"
           "\n"
           "Each device's progress goes to stderr; stdout has a line for each event\n"
           "(a modem found, each step of its script, its end: device, model, outcome,\n"
           "seconds) and, at the end, a table (in line mode the totals and the last\n"
           "failures' reasons). On a terminal, a live view of a row per port takes the\n"
           "place of those lines.\n"
           "Ctrl-C (SIGINT), SIGTERM or SIGHUP presses STOP on every device.\n"
           "\n"
           "Examples:  cd ~/firmware\n"
           "           flashdl-station --results runs.jsonl /dev/serial/by-id/*\n"
           "           flashdl-station --line --jobs 8 --results runs.jsonl\n"
           "           flashdl-station --model QLM2 /dev/ttyUSB0 --model VRNR2 /dev/ttyUSB1\n"
           "\n"
           "Before any modem is touched, the image files in the folder are checked:\n"
           "those of each --model must be there, and every image file there must be\n"
           "good; a bad one stops the station with a record for each device.\n"
           "\n"
           "Exit status: 0 when every device succeeded; 1 when one did not (the table\n"
           "names it); 2 for a wrong argument; 3 when an image file is missing or bad\n"
           "(named; no modem started); 128+N when signal N stopped the station (not\n"
           "in line mode, which a signal ends: 0 when every modem was flashed).\n"
           "See also: flashdl(1), flashdl-station(1).\n";
}

}  // namespace station
