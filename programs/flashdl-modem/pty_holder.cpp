/*
 * Walks the numeric entries of a proc root to find the process that holds the master side of a
 * given pty. The cheap tests come first: the slave's name must end in a number, then a process's
 * comm must match, and only then are its descriptors looked at. A descriptor counts when its link
 * names a ptmx device and its fdinfo carries the same tty-index.
 */
#include "pty_holder.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace flashdl {

namespace {

bool all_digits(const char *s)
{
    // Without this a bare "/dev/pts/" would pass, and strtol would make it index 0.
    if (!*s) return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9') return false;
    return true;
}

std::string first_line(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The pty index a descriptor of `pid` is the master of, or -1.
long master_index(const std::string &fd_dir, const std::string &info_dir, const char *fd)
{
    char target[PATH_MAX];
    ssize_t n = readlink((fd_dir + "/" + fd).c_str(), target, sizeof target - 1);
    if (n <= 0) return -1;
    target[n] = 0;
    std::string t = target;
    if (t != "/dev/ptmx" && t != "/dev/pts/ptmx") return -1;
    std::ifstream in(info_dir + "/" + fd);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 10, "tty-index:") == 0) return std::strtol(line.c_str() + 10, nullptr, 10);
    // No match can come of -1, as the index sought is parsed from digits alone.
    return -1;
}

}  // namespace

pid_t pty_master_holder(const std::string &slave, const std::string &name, const std::string &proc)
{
    const std::string prefix = "/dev/pts/";
    if (slave.compare(0, prefix.size(), prefix) != 0 || !all_digits(slave.c_str() + prefix.size())) return 0;
    long index = std::strtol(slave.c_str() + prefix.size(), nullptr, 10);
    DIR *d = opendir(proc.c_str());
    if (!d) return 0;
    pid_t found = 0;
    while (dirent *e = readdir(d)) {
        if (!all_digits(e->d_name)) continue;
        pid_t pid = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
        std::string dir = proc + "/" + e->d_name;
        // Linux keeps at most 15 characters of a process's comm, so a longer name would never
        // match.
        if (pid == getpid() || first_line(dir + "/comm") != name) continue;
        DIR *fds = opendir((dir + "/fd").c_str());
        if (!fds) continue;  // not ours to look at
        while (dirent *f = readdir(fds))
            if (all_digits(f->d_name) && master_index(dir + "/fd", dir + "/fdinfo", f->d_name) == index) found = pid;
        closedir(fds);
        if (found) break;
    }
    closedir(d);
    return found;
}

}  // namespace flashdl
