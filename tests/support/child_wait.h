// child_wait.h - a test's one bounded wait for a child process to end: a
// child that hangs fails the test that waits for it, never the whole run.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace flashdl {
namespace test {

// True, with its status, when child `pid` ends within `ms`; otherwise it
// gets SIGKILL, is reaped, and the answer is false.
inline bool WaitChild(pid_t pid, int ms, int *status)
{
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd p = {pidfd, POLLIN, 0};
    bool ended = pidfd >= 0 && poll(&p, 1, ms) == 1;
    if (pidfd >= 0)
        close(pidfd);
    if (!ended)
        kill(pid, SIGKILL);
    waitpid(pid, status, 0);
    return ended;
}

}  // namespace test
}  // namespace flashdl
