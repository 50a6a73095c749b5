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
    std::string cmd = "cd '" + dir + "' && env -u DISPLAY FLASHDL_COM1=none FLASHDL_COM2=none FLASHDL_COM3=none "
                      "FLASHDL_COM4=none timeout -k 5 10 '" + program + "' " + args + " >'" + out + "' 2>'" + err +
                      "' </dev/null";
    CommandResult r;
    int status = std::system(cmd.c_str());
    if (WIFEXITED(status))
        r.code = WEXITSTATUS(status);
    r.out = FileText(out);
    r.err = FileText(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

}  // namespace test
}  // namespace flashdl
