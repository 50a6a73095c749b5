#include "port_holders.h"

#include "escape.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

namespace flashdl {
namespace comm {

namespace {

std::string resolved(const std::string &path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

bool all_digits(const char *s)
{
    if (!*s)
        return false;
    for (; *s; s++)
        if (!isdigit(static_cast<unsigned char>(*s)))
            return false;
    return true;
}

// Up to `max` bytes of a small file; false when it cannot be read.
bool read_small(const std::string &path, std::string *out, size_t max = 64)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    char buf[128];
    ssize_t n = read(fd, buf, std::min(max, sizeof buf));
    close(fd);
    if (n < 0)
        return false;
    out->assign(buf, static_cast<size_t>(n));
    return true;
}

std::string comm_of(const std::string &proc, pid_t pid)
{
    std::string s;
    if (!read_small(proc + "/" + std::to_string(pid) + "/comm", &s))
        return "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\0'))
        s.pop_back();
    return escape_text(s);  // a process names itself, control bytes and all
}

bool runs(const std::string &proc, pid_t pid)
{
    struct stat st;
    return pid > 0 && stat((proc + "/" + std::to_string(pid)).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool same_file(const struct stat &a, const struct stat &b)
{
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode))
        return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::vector<pid_t> pids(const std::string &proc)
{
    std::vector<pid_t> all;
    if (DIR *d = opendir(proc.c_str())) {
        while (dirent *e = readdir(d))
            if (all_digits(e->d_name))
                all.push_back(static_cast<pid_t>(atol(e->d_name)));
        closedir(d);
    }
    std::sort(all.begin(), all.end());  // the order they were started in, mostly
    return all;
}

enum class Opens { no, yes, unreadable };

// Which pty a master descriptor of `pid` is the master of: the kernel's
// "tty-index:" line of its fdinfo; -1 where it has none (a kernel before it).
long master_index(const std::string &proc, pid_t pid, const std::string &fd)
{
    std::string info;
    if (!read_small(proc + "/" + std::to_string(pid) + "/fdinfo/" + fd, &info, 128))
        return -1;
    const std::string key = "tty-index:";
    size_t at = info.find(key);
    if (at == std::string::npos || (at > 0 && info[at - 1] != '\n'))
        return -1;
    char *end = nullptr;
    errno = 0;
    long index = strtol(info.c_str() + at + key.size(), &end, 10);
    return errno || end == info.c_str() + at + key.size() ? -1 : index;
}

// A pty slave's number, as its master's fdinfo gives it; -1 for another
// device. The kernel numbers the slaves from 136:0 on, in the minor first.
long pty_index(const struct stat &dev)
{
    if (!S_ISCHR(dev.st_mode) || major(dev.st_rdev) < 136 || major(dev.st_rdev) > 143)
        return -1;
    return static_cast<long>(major(dev.st_rdev) - 136) * 256 + static_cast<long>(minor(dev.st_rdev));
}

// The old BSD-style ptys: the master of slave 3:N is 2:N.
bool is_bsd_master_of(const struct stat &st, const struct stat &slave)
{
    return S_ISCHR(st.st_mode) && S_ISCHR(slave.st_mode) && major(slave.st_rdev) == 3 && major(st.st_rdev) == 2 &&
           minor(st.st_rdev) == minor(slave.st_rdev);
}

// Whether `pid` has the device open, and whether it holds the master of the
// pty numbered `pty` (-1: the device is no pty): then it is the device's far
// end, which keeps the slave open too by design, not a user of the port. A
// master whose number the kernel does not tell may be this one's.
Opens has_open(const std::string &proc, pid_t pid, const struct stat &dev, long pty, bool *far_end)
{
    std::string fds = proc + "/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(fds.c_str());
    if (!d)
        return errno == ENOENT ? Opens::no : Opens::unreadable;  // ENOENT: it has just ended
    Opens found = Opens::no;
    *far_end = false;
    bool may_have_master = pty >= 0 || (S_ISCHR(dev.st_mode) && major(dev.st_rdev) == 3);
    std::vector<std::string> masters;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        struct stat st;
        if (stat((fds + "/" + e->d_name).c_str(), &st) != 0)
            continue;
        if (same_file(st, dev))
            found = Opens::yes;
        else if (pty >= 0 && is_pty_multiplexer(st))
            masters.push_back(e->d_name);
        else if (is_bsd_master_of(st, dev))
            *far_end = true;
        if (found == Opens::yes && !may_have_master)
            break;
    }
    closedir(d);
    for (size_t i = 0; found == Opens::yes && !*far_end && i < masters.size(); i++) {
        long index = master_index(proc, pid, masters[i]);
        *far_end = index == pty || index < 0;
    }
    return found;
}

// The pid a lock file holds: ten digits as text by the convention, or a
// binary int from programs older than that. 0 for none: a number that is 0,
// negative or beyond pid_t names no process, never another one by wrapping.
pid_t lock_pid_of(const std::string &content)
{
    size_t i = content.find_first_not_of(" \t");
    if (i != std::string::npos && isdigit(static_cast<unsigned char>(content[i]))) {
        errno = 0;
        char *end = nullptr;
        long long v = strtoll(content.c_str() + i, &end, 10);
        pid_t pid = static_cast<pid_t>(v);
        if (errno || v <= 0 || static_cast<long long>(pid) != v)
            return 0;
        return pid;
    }
    if (content.size() == sizeof(int32_t)) {
        int32_t v;
        memcpy(&v, content.data(), sizeof v);
        return v > 0 ? static_cast<pid_t>(v) : 0;
    }
    return 0;
}

}  // namespace

std::string device_name(const std::string &path)
{
    std::string r = resolved(path);
    size_t slash = r.rfind('/');
    return slash == std::string::npos ? r : r.substr(slash + 1);
}

bool is_pty_multiplexer(const struct stat &st)
{
    return S_ISCHR(st.st_mode) && st.st_rdev == makedev(5, 2);
}

bool is_pty(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    // Unix98 pty slaves (136-143), and the old BSD-style ones (3).
    unsigned m = major(st.st_rdev);
    return (m >= 136 && m <= 143) || m == 3;
}

std::vector<pid_t> processes_named(const std::string &proc, const std::string &name)
{
    std::vector<pid_t> found;
    for (pid_t p : pids(proc))
        if (comm_of(proc, p) == name)
            found.push_back(p);
    return found;
}

PortUse find_port_use(const std::string &path, const HolderRoots &roots, pid_t self, bool processes)
{
    PortUse u;
    struct stat dev;
    if (processes && stat(path.c_str(), &dev) == 0) {
        long pty = pty_index(dev);
        for (pid_t p : pids(roots.proc)) {
            bool far_end = false;
            Opens o = has_open(roots.proc, p, dev, pty, &far_end);
            if (o == Opens::unreadable && p != self)
                u.unreadable++;
            else if (o == Opens::yes && p == self)
                u.self_open = true;
            else if (o == Opens::yes && !far_end)
                u.openers.push_back(ProcessName{p, comm_of(roots.proc, p)});
        }
    }
    // /var/lock is a link to /run/lock on most systems: each file once.
    std::set<std::string> seen;
    std::string name = device_name(path);
    for (const std::string &dir : roots.lock_dirs) {
        std::string file = dir + "/LCK.." + name;
        std::string content;
        if (!seen.insert(resolved(file)).second || !read_small(file, &content))
            continue;
        pid_t pid = lock_pid_of(content);
        bool live = pid != self && runs(roots.proc, pid);
        if (u.lock_file.empty() || (live && !u.lock_live)) {
            u.lock_file = file;
            u.lock_pid = pid;
            u.lock_live = live;
            u.lock_owner = live ? comm_of(roots.proc, pid) : "";
            u.lock_ours = pid == self;
        }
    }
    return u;
}

}  // namespace comm
}  // namespace flashdl
