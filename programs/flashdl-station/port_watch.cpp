#include "port_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <dirent.h>

#include <cerrno>

namespace station {

bool node_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool is_device_node(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

NodeId node_id(const std::string &path)
{
    struct stat named, target;
    NodeId n;
    if (path.empty() || path[0] != '/' || lstat(path.c_str(), &named) != 0)
        return n;
    n.there = true;
    n.dev = named.st_dev;
    n.ino = named.st_ino;
    if (S_ISLNK(named.st_mode)) {
        n.link_s = named.st_ctim.tv_sec;
        n.link_ns = named.st_ctim.tv_nsec;
    }
    if (stat(path.c_str(), &target) == 0)
        n.rdev = target.st_rdev;
    return n;
}

FolderWatch::FolderWatch(std::vector<std::string> folders)
{
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (std::string &f : folders) {
        while (f.size() > 1 && f.back() == '/')
            f.pop_back();
        folders_.push_back(Folder{f, -1, {}, {}, {}});
    }
}

FolderWatch::~FolderWatch()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void FolderWatch::gone_all(Folder *f, FolderNews *news)
{
    for (const auto &k : f->known)
        news->went.push_back(f->path + "/" + k.first);
    f->known.clear();
    f->pending.clear();
    f->not_yet.clear();
    f->wd = -1;
}

bool FolderWatch::names_waiting() const
{
    for (const Folder &f : folders_)
        if (!f.pending.empty())
            return true;
    return false;
}

void FolderWatch::tell(Folder *f, const std::string &name, FolderNews *news)
{
    std::string path = f->path + "/" + name;
    auto k = f->known.find(name);
    if (!is_device_node(path)) {
        // A link whose device is not there yet (or no longer): its device
        // may come with no event in this folder, so it is looked at again
        // at every look.
        if (k != f->known.end()) {
            news->went.push_back(path);
            f->known.erase(k);
        }
        f->not_yet.insert(name);
        return;
    }
    f->not_yet.erase(name);
    NodeId now = node_id(path);
    if (k == f->known.end()) {
        f->known.emplace(name, now);
        news->appeared.push_back(path);
    } else if (k->second != now) {
        // Made again under the same name (a link replaced by a rename over
        // it): the modem it led to has gone, and another is there.
        k->second = now;
        news->went.push_back(path);
        news->appeared.push_back(path);
    }
}

void FolderWatch::look(FolderNews *news)
{
    // What was seen at the last look, if it is still there, and the names
    // that were no device yet.
    for (Folder &f : folders_) {
        std::set<std::string> names = f.pending;
        names.insert(f.not_yet.begin(), f.not_yet.end());
        f.pending.clear();
        for (const std::string &n : names)
            tell(&f, n, news);
    }
    // A known name moved away: a rename (its other half comes with the
    // same cookie, in this folder or another watched one) or a removal.
    struct Leaving {
        Folder *from;
        std::string name;
        NodeId node;
    };
    std::map<uint32_t, Leaving> leaving;
    alignas(inotify_event) char buf[8192];
    for (;;) {
        ssize_t n = fd_ >= 0 ? read(fd_, buf, sizeof buf) : -1;
        if (n <= 0)
            break;
        for (char *p = buf; p < buf + n;) {
            auto *e = reinterpret_cast<inotify_event *>(p);
            p += sizeof(inotify_event) + e->len;
            for (Folder &f : folders_) {
                if (f.wd != e->wd)
                    continue;
                std::string name = e->len ? e->name : "";
                bool ours = !name.empty() && name[0] != '.';
                if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                    if (!(e->mask & IN_IGNORED) && f.wd >= 0)
                        inotify_rm_watch(fd_, f.wd);
                    gone_all(&f, news);
                } else if ((e->mask & IN_MOVED_TO) && leaving.count(e->cookie) && ours) {
                    Leaving l = leaving[e->cookie];
                    leaving.erase(e->cookie);
                    auto over = f.known.find(name);
                    if (over != f.known.end() && over->second != l.node)
                        news->went.push_back(f.path + "/" + name);
                    f.known[name] = l.node;
                    f.pending.erase(name);
                    f.not_yet.erase(name);
                    news->renamed.emplace_back(l.from->path + "/" + l.name, f.path + "/" + name);
                } else if (e->mask & (IN_CREATE | IN_MOVED_TO | IN_ATTRIB)) {
                    // A known name too: made again under that name, it is another node.
                    if (ours)
                        f.pending.insert(name);
                } else if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    f.pending.erase(name);
                    f.not_yet.erase(name);
                    auto k = f.known.find(name);
                    if (k == f.known.end())
                        continue;
                    if (e->mask & IN_MOVED_FROM)
                        leaving[e->cookie] = Leaving{&f, name, k->second};
                    else
                        news->went.push_back(f.path + "/" + name);
                    f.known.erase(k);
                }
            }
        }
    }
    for (const auto &l : leaving)
        news->went.push_back(l.second.from->path + "/" + l.second.name);
    // Folders not watched yet: there now? Then what is in them appears.
    for (Folder &f : folders_) {
        if (f.wd >= 0 || fd_ < 0)
            continue;
        f.wd = inotify_add_watch(fd_, f.path.c_str(),
                                 IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR);
        if (f.wd < 0)
            continue;
        if (DIR *d = opendir(f.path.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    f.pending.insert(e->d_name);
            closedir(d);
        }
    }
}

bool LineWatch::hold()
{
    if (fd_ >= 0)
        return true;
    fd_ = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    termios tio;
    if (tcgetattr(fd_, &tio) == 0) {
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        tcsetattr(fd_, TCSANOW, &tio);
    }
    low_ = false;
    asking_ = false;
    return true;
}

void LineWatch::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    asking_ = false;
    low_ = false;
    heard_.clear();
}

bool LineWatch::held_gone() const
{
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return true;
    struct stat held, named;
    if (fstat(fd_, &held) != 0 || stat(device_.c_str(), &named) != 0)
        return true;
    return held.st_rdev != named.st_rdev || held.st_ino != named.st_ino || held.st_dev != named.st_dev;
}

int LineWatch::dsr()
{
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0)
        return -1;
    return (bits & TIOCM_DSR) ? 1 : 0;
}

LineWatch::Seen LineWatch::modem_there(Clock::time_point now)
{
    if (!node_exists(device_)) {
        close();
        return Seen::no_port;
    }
    if (fd_ >= 0 && held_gone())
        close();  // what is held is a port gone: the one there now is opened
    if (!hold())
        return Seen::no_port;
    int d = dsr();
    if (d >= 0)
        return d ? Seen::modem : Seen::no_modem;
    char buf[256];
    for (;;) {
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) {
            heard_.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            close();  // the device went under us
            return Seen::no_port;
        }
        break;
    }
    if (heard_.size() > 4096)
        heard_.erase(0, heard_.size() - 64);
    if (asking_ && heard_.find("OK") != std::string::npos) {
        asking_ = false;
        heard_.clear();
        return Seen::modem;
    }
    // A modem slow to answer still answers: an "OK" heard any time since
    // an ask counts, and asking again loses nothing (all that came before
    // it was read above).
    if (now >= next_ask_) {
        heard_.clear();
        if (write(fd_, "AT\r", 3) == 3)
            asking_ = true;
        next_ask_ = now + kAskEvery;
    }
    return Seen::no_modem;
}

bool LineWatch::modem_gone(Clock::time_point now, bool *by_lines)
{
    *by_lines = false;
    if (!node_exists(device_) || (fd_ >= 0 && held_gone())) {
        close();
        return true;
    }
    if (!hold())
        return false;  // there but busy: not gone
    int d = dsr();
    if (d < 0)
        return false;
    if (d) {
        low_ = false;
        return false;
    }
    if (!low_) {
        low_ = true;
        low_since_ = now;
    }
    if (now - low_since_ < kGoneSettle)
        return false;
    *by_lines = true;
    low_ = false;
    return true;
}

}  // namespace station
