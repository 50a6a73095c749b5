// run_command.h - a program run from the shell as a user would run it, with
// no DISPLAY and every port mapped away, so that nothing could be shown or
// opened: its exit status and all it wrote on stdout and on stderr.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "child_wait.h"

namespace flashdl {
namespace test {

struct CommandResult {
    int code = -1;  // -1: it did not exit by itself
    std::string out, err;
};

// A file's whole content; "" when it cannot be read.
inline std::string FileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// `program` with `args` (as the shell splits them), run in `dir`, for at
// most ten seconds.
inline CommandResult RunCommand(const std::string &program, const std::string &args, const std::string &dir = "/tmp")
{
    // Each test case runs in a process of its own, maybe at the same time.
    std::string stem = testing::TempDir() + "/run_command." + std::to_string(getpid());
    std::string out = stem + ".out", err = stem + ".err";
    std::string cmd = "cd '" + dir + "' && exec env -u DISPLAY FLASHDL_COM1=none FLASHDL_COM2=none FLASHDL_COM3=none "
                      "FLASHDL_COM4=none '" + program + "' " + args + " >'" + out + "' 2>'" + err + "' </dev/null";
    CommandResult r;
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Bounded: a program that does not end by itself is ended, and named.
    int status = 0;
    bool ended = pid > 0 && WaitChild(pid, 10000, &status);
    if (pid > 0 && !ended)
        ADD_FAILURE() << program << " " << args << " did not end within 10 s; killed";
    if (ended && WIFEXITED(status))
        r.code = WEXITSTATUS(status);
    r.out = FileText(out);
    r.err = FileText(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

}  // namespace test
}  // namespace flashdl
