/*
 * Keeps an epoll set beside a table of flags by descriptor, which each wait refreshes for readers
 * to consult. Descriptors epoll refused sit in a list of their own and count as ready after every
 * wait that succeeds.
 */
#include "ready_set.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace station {

ReadySet::ReadySet()
{
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0)
        error_ = errno;
}

ReadySet::~ReadySet()
{
    if (epoll_ >= 0)
        ::close(epoll_);
}

void ReadySet::add(int fd)
{
    if (fd < 0)
        return;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) == 0)
        watched_++;
    else
        unwatched_.push_back(fd);
}

void ReadySet::close(int &fd)
{
    if (fd < 0)
        return;
    auto at = std::find(unwatched_.begin(), unwatched_.end(), fd);
    if (at != unwatched_.end())
        unwatched_.erase(at);
    else if (epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr) == 0)
        watched_--;
    // The kernel may give this number to a new descriptor before the next wait, and a stale flag
    // would make that one look ready.
    if (static_cast<size_t>(fd) < ready_.size())
        ready_[fd] = 0;
    ::close(fd);
    fd = -1;
}

bool ReadySet::wait(int timeout_ms)
{
    for (int fd : marked_)
        ready_[fd] = 0;
    marked_.clear();
    constexpr int kUnwatchedLook = 20;  // ms
    if (!unwatched_.empty() && (timeout_ms < 0 || timeout_ms > kUnwatchedLook))
        timeout_ms = kUnwatchedLook;
    // epoll_wait rejects a maximum of 0, so an empty set still gets one slot.
    events_.resize(watched_ ? watched_ : 1);
    int n = epoll_wait(epoll_, events_.data(), static_cast<int>(events_.size()), timeout_ms);
    if (n < 0 && errno != EINTR)
        return false;
    auto mark = [this](int fd) {
        if (static_cast<size_t>(fd) >= ready_.size())
            ready_.resize(fd + 1);
        ready_[fd] = 1;
        marked_.push_back(fd);
    };
    for (int i = 0; i < n; i++)
        mark(events_[i].data.fd);
    // Marked without knowing whether data is there, so a read of one must not block.
    for (int fd : unwatched_)
        mark(fd);
    return true;
}

}  // namespace station
