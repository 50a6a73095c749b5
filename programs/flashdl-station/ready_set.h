// ready_set.h - the descriptors the station waits on, in one epoll set.
//
// A station of hundreds of modems has three pipes open to each child; a
// poll() of all of them at every wake cost the station more than reading
// what they had written. The set is told once of each descriptor, and a
// wait costs what is ready, not what is open. Level-triggered, as poll():
// what is left unread is ready again at the next wait.
#pragma once
#include <sys/epoll.h>

#include <vector>

namespace station {

class ReadySet {
public:
    ReadySet();
    ~ReadySet();
    ReadySet(const ReadySet &) = delete;
    ReadySet &operator=(const ReadySet &) = delete;

    // The errno of making the set, 0 when it was made.
    int error() const { return error_; }
    // A descriptor the set cannot take (no room for another watch) is
    // looked at every wait instead, and a wait is then 20 ms at most.
    void add(int fd);
    // Forgets FD, then closes it, and sets it to -1. Forgotten first: a
    // child forked meanwhile may hold a copy until its exec, and the set
    // would go on telling of a descriptor closed here.
    void close(int &fd);
    // Waits up to TIMEOUT_MS (-1: for ever), then marks what is ready;
    // false when the wait failed other than by a signal.
    bool wait(int timeout_ms);
    bool ready(int fd) const { return fd >= 0 && static_cast<size_t>(fd) < ready_.size() && ready_[fd]; }

private:
    int epoll_ = -1, error_ = 0;
    size_t watched_ = 0;
    std::vector<epoll_event> events_;
    std::vector<char> ready_;  // by descriptor
    std::vector<int> marked_;  // those set in ready_ by the last wait
    std::vector<int> unwatched_;  // those the set would not take
};

}  // namespace station
