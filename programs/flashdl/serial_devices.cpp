// The serial devices in a device folder, by their names alone.
#include "cli.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace flashdl {
namespace cli {

namespace {

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "ttyUSB10" after "ttyUSB9": the prefix, then the number.
bool numbered(const std::string &name, const char *prefix, unsigned long *n)
{
    size_t len = std::strlen(prefix);
    if (name.compare(0, len, prefix) != 0 || name.size() == len || name.size() > len + 6)
        return false;
    if (name.find_first_not_of("0123456789", len) != std::string::npos)
        return false;
    *n = std::stoul(name.substr(len));
    return true;
}

}  // namespace

// The path a name stands for, links followed; the name itself when it
// cannot be resolved (a missing device maps to nothing found anyway).
std::string canonical_path(const std::string &path)
{
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf))
        return buf;
    return path;
}

bool is_usb_tty(const std::string &path)
{
    size_t slash = path.rfind('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    unsigned long n;
    return numbered(name, "ttyUSB", &n) || numbered(name, "ttyACM", &n);
}

// A /dev/ttyS* port that has a UART behind it: the kernel's serial core
// gives its port type (0 is none), or, where there is no type, sysfs shows
// a driver bound to it. Most machines have four such names whatever is
// fitted; only these are worth naming.
bool uart_behind(const std::string &sys, const std::string &name)
{
    std::string dir = sys + "/class/tty/" + name;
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
        if (lstat(d.path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            continue;  // not a link: nothing udev made
        d.canonical = canonical_path(d.path);
        if (d.canonical == d.path)
            continue;  // a stale link: no device behind it to map
        d.points_to = d.canonical;
        found.push_back(d);
    }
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
        d.canonical = canonical_path(d.path);
        found.push_back(d);
    }
    return found;
}

}  // namespace cli
}  // namespace flashdl
