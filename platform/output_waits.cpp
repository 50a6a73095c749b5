#include "output_waits.h"

#include <map>

namespace flashdl {

namespace {

std::map<int, std::function<void()>> &waits()
{
    static std::map<int, std::function<void()>> w;
    return w;
}

}  // namespace

void output_wait_add(int fd, std::function<void()> push)
{
    if (fd >= 0)
        waits()[fd] = std::move(push);
}

void output_wait_drop(int fd) { waits().erase(fd); }

bool output_waiting(int fd) { return waits().count(fd) != 0; }

void output_waits_poll_set(std::vector<struct pollfd> *set)
{
    for (const auto &w : waits())
        set->push_back(pollfd{w.first, POLLOUT, 0});
}

void output_wait_ready(int fd)
{
    // Looked up at the time: an earlier push may have dropped this one.
    auto it = waits().find(fd);
    if (it == waits().end())
        return;
    std::function<void()> push = it->second;  // the push may drop itself
    push();
}

void output_waits_ready(const std::vector<struct pollfd> &set)
{
    for (const struct pollfd &p : set)
        if ((p.events & POLLOUT) && p.revents)
            output_wait_ready(p.fd);
}

}  // namespace flashdl
