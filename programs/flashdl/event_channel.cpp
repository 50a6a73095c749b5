/*
 * Passes the run's events to a watching process, one JSON line each, over an inherited descriptor
 * whose number comes from an environment variable. Events a watcher has no use for, or that repeat
 * the last state sent, are dropped first. Without a valid descriptor, or after a failed write,
 * sending does nothing and the run goes on.
 */
#include "event_channel.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "event_json.h"

namespace flashdl {
namespace cli {

bool watcher_needs(RunEventKind kind)
{
    switch (kind) {
    case RUN_FILE_READ:
    case RUN_BYTES_HANDED:
    case RUN_PANE: return false;
    default: return true;
    }
}

EventChannel::EventChannel()
{
    const char *v = std::getenv(kEventsVariable);
    if (!v || !*v)
        return;
    char *end = nullptr;
    long fd = std::strtol(v, &end, 10);
    // Not 0 to 2: those are the program's own streams.
    if (*end || fd < 3 || fd > 1024 || fcntl(static_cast<int>(fd), F_GETFD) < 0)
        return;
    fd_ = static_cast<int>(fd);
    fcntl(fd_, F_SETFD, FD_CLOEXEC);
    // With SIGPIPE ignored, a reader that has gone shows up as a failed write in send, not as the
    // end of the process.
    signal(SIGPIPE, SIG_IGN);
}

EventChannel::~EventChannel()
{
    if (fd_ >= 0)
        close(fd_);
}

// Remembers what it lets through, so it comes last in send's test, after the events that are
// dropped anyway.
bool EventChannel::news(const RunEvent &e, const driver::SystemMoment &m)
{
    if (e.kind == RUN_MODEM_LINES && e.com >= 1 && e.com <= 4) {
        if (lines_[e.com] == e.value)
            return false;
        lines_[e.com] = static_cast<int>(e.value);
    } else if (e.kind == RUN_TIMER_SET) {
        // Port, step index and description form the key, so a timer set again within the same step
        // is told once.
        std::string step = std::to_string(e.com) + ":" + std::to_string(m.step.index) + ":" + m.step.description;
        if (step == timer_step_)
            return false;
        timer_step_ = step;
    }
    return true;
}

void EventChannel::send(const RunEvent &e, const driver::SystemMoment &m)
{
    if (fd_ < 0 || !watcher_needs(e.kind) || !news(e, m))
        return;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string line = event_json(e, m, seconds) + "\n";
    // One write may take only part of the line; the loop resumes at the first byte not yet
    // written.
    for (size_t at = 0; at < line.size();) {
        ssize_t n = write(fd_, line.data() + at, line.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd_);
            // Marks the channel closed for later sends and keeps the destructor from closing the
            // number again.
            fd_ = -1;
            return;
        }
        at += static_cast<size_t>(n);
    }
}

}  // namespace cli
}  // namespace flashdl
