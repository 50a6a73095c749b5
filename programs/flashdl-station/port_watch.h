// port_watch.h - line mode's eyes on the ports between modems: a folder
// whose device nodes come and go, and a port's modem lines.
//
// Principles of operation
// -----------------------
// A modem that appears is flashed once, and its port is not used again
// until that modem has gone; these say when either happens and never touch
// a port while its flashdl runs (the station closes its watch first).
//  - FolderWatch: inotify on each folder (a folder not there yet is looked
//    for at every tick, as /dev/serial/by-id is before the first adapter).
//    A name that appears is told at the next tick, and only if it is still
//    there and a character device: a link made under a passing name and
//    renamed (as udev and flashdl-modem make theirs) is not a device. A
//    name that is there but no device yet (a link made before its device)
//    is looked at again at every tick until it is one or goes. A known
//    name made again (a link renamed over it) is told as went and appeared
//    when it leads to another node; a known name renamed is told as such.
//  - LineWatch: the port held open (opening and closing a real port moves
//    DTR, which some modems take for a reset) and its DSR read; where the
//    lines cannot be read (a pty, a device server), an "AT" answered "OK"
//    says that a modem is there, however late the "OK" comes. A held port
//    that hung up (its pty's other end closed, a USB adapter pulled) or
//    whose path now leads to another node has lost its modem.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace station {

using Clock = std::chrono::steady_clock;

// How often the station looks; how long DSR must stay low for the modem to
// count as gone (a modem's reset drops it for well under a second); how
// long between two asks of "AT" while none was answered (an answer counts
// however late it comes).
constexpr std::chrono::milliseconds kTick{200};
constexpr std::chrono::milliseconds kGoneSettle{2000};
constexpr std::chrono::milliseconds kAskEvery{2000};
// How soon the next look comes while a name that appeared waits to be told:
// long enough for a passing name to be renamed, short beside a tick, so a
// modem plugged in starts at once.
constexpr std::chrono::milliseconds kNameSettle{50};

bool node_exists(const std::string &path);
bool is_device_node(const std::string &path);  // a character device, links followed

// A device node by what it is, not by its name: a link or node made again
// (a modem unplugged, another plugged in) is another node. A file system
// may give a new link the inode number of the one removed, and a new pty
// the number of the last: a link's change time tells them apart (a link
// changes only when it is made).
struct NodeId {
    bool there = false;
    dev_t dev = 0, rdev = 0;
    ino_t ino = 0;
    time_t link_s = 0;
    long link_ns = 0;
    bool operator==(const NodeId &o) const
    {
        return there == o.there && dev == o.dev && ino == o.ino && rdev == o.rdev && link_s == o.link_s &&
               link_ns == o.link_ns;
    }
    bool operator!=(const NodeId &o) const { return !(*this == o); }
};
NodeId node_id(const std::string &path);  // an absolute path; none for any other

// What a look found: device paths that appeared and went, and known
// names renamed (from, to), which lead to the node they led to.
struct FolderNews {
    std::vector<std::string> appeared, went;
    std::vector<std::pair<std::string, std::string>> renamed;
};

class FolderWatch {
public:
    explicit FolderWatch(std::vector<std::string> folders);
    ~FolderWatch();
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;

    int fd() const { return fd_; }  // readable when inotify has news
    // Reads the news and looks for folders not watched yet; a name made
    // again over a known one (whose node changed) went and appeared.
    void look(FolderNews *news);
    // A name seen at the last look waits to be told at the next.
    bool names_waiting() const;

private:
    struct Folder {
        std::string path;
        int wd = -1;
        std::map<std::string, NodeId> known;  // names told as appeared, and their node then
        std::set<std::string> pending;        // names seen, told at the next look
        std::set<std::string> not_yet;        // names there but no device yet, looked at every look
    };
    void tell(Folder *f, const std::string &name, FolderNews *news);
    void gone_all(Folder *f, FolderNews *news);
    int fd_ = -1;
    std::vector<Folder> folders_;
};

class LineWatch {
public:
    explicit LineWatch(std::string device) : device_(std::move(device)) {}
    ~LineWatch() { close(); }
    LineWatch(const LineWatch &) = delete;
    LineWatch &operator=(const LineWatch &) = delete;

    enum class Seen { no_port, no_modem, modem };
    // Is a modem there now? The port is opened if it is not held; where
    // the lines cannot be read an "AT" is asked, and its answer told at a
    // later look (no_modem meanwhile).
    Seen modem_there(Clock::time_point now);
    // Has the modem gone: its node removed or made again, the held port
    // hung up, or DSR low for kGoneSettle.
    bool modem_gone(Clock::time_point now, bool *by_lines);
    void close();

private:
    bool hold();
    bool held_gone() const;  // hung up, or the path leads to another node now
    int dsr();  // 1, 0, or -1 when the lines cannot be read
    std::string device_;
    int fd_ = -1;
    bool asking_ = false;
    Clock::time_point low_since_{}, next_ask_{};
    bool low_ = false;
    std::string heard_;
};

}  // namespace station
