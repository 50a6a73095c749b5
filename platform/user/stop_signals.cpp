#include "stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <initializer_list>

namespace flashdl {
namespace user {

namespace {

volatile sig_atomic_t first_signal = 0;
// Lock-free, so safe in a handler; exchanged, so a signal caught while it is
// taken is kept for the next take rather than lost.
std::atomic<int> untaken{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may not take a lock");
int pipe_fds[2] = {-1, -1};
bool told = false;

void on_signal(int sig)
{
    int saved = errno;  // the interrupted code may be about to read errno
    if (!first_signal)
        first_signal = sig;
    char b = 1;
    // A full pipe already wakes the wait; nothing more to do then.
    ssize_t n = write(pipe_fds[1], &b, 1);
    (void)n;
    // Marked after the byte: a take that sees the mark drains the byte too,
    // so no byte is left behind to wake every wait.
    untaken = sig;
    errno = saved;
}

}  // namespace

void stop_signals_install()
{
    if (pipe_fds[0] >= 0)
        return;
    if (pipe(pipe_fds) != 0) {
        std::perror("flashdl: pipe for signals");
        return;
    }
    for (int fd : pipe_fds) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a blocking wait returns at once with EINTR.
    sa.sa_flags = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored when we started (nohup, a background job of a
        // script) was meant to pass the program by: it stays ignored.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
}

int stop_signal() { return first_signal; }

int stop_signal_fd() { return pipe_fds[0]; }

int stop_signal_take()
{
    // With no mark there is nothing to drain (a byte whose mark is still to
    // come wakes the next wait, which takes both): the idle loop need not
    // read the pipe every time round.
    int sig = untaken.exchange(0);
    if (sig && pipe_fds[0] >= 0) {
        char buf[64];
        while (read(pipe_fds[0], buf, sizeof buf) > 0) {
        }
    }
    return sig;
}

const char *stop_signal_name(int sig)
{
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: {
        static char other[24];
        std::snprintf(other, sizeof other, "signal %d", sig);
        return other;
    }
    }
}

void stop_signal_mark_told() { told = true; }

bool stop_signal_told() { return told; }

void stop_signals_reset()
{
    stop_signal_take();
    first_signal = 0;
    told = false;
}

}  // namespace user
}  // namespace flashdl
