// The Linux program's own conventions around the system's WinMain: the
// arguments, the start-up hint for USB adapters, and the rehearsal verdict.
#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "command_run.h"
#include "main_hooks.h"

namespace {

const char *real_env(const char *name) { return std::getenv(name); }

// Returns an exit status of 0 or more when the arguments have been dealt with here, and -1 when
// the window is to run.
int before(int argc, char **argv)
{
    using flashdl::cli::Action;
    // The commands get the first look. A negative result means the arguments are not theirs and go
    // on to the window's parser.
    int command = flashdl::cli::command_main(argc, argv);
    if (command >= 0)
        return command;
    flashdl::cli::Args a = flashdl::cli::parse_args(argc, argv);
    switch (a.action) {
    case Action::help:
        std::fputs(flashdl::cli::help_text("/dev", real_env).c_str(), stdout);
        // The flush brings out a failed write, such as to a full disk, while the exit status can
        // still report it.
        return std::fflush(stdout) == 0 ? 0 : 1;
    case Action::version:
        std::fputs(flashdl::cli::version_text().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case Action::error:
        std::fprintf(stderr, "%s\n", a.message.c_str());
        return 2;
    case Action::run:
        break;
    }
    std::string hint = flashdl::cli::unmapped_hint("/dev", real_env);
    if (!hint.empty())
        std::fprintf(stderr, "%s\n", hint.c_str());
    return -1;
}

int after(int result)
{
    for (const auto &line : flashdl::cli::rehearsal_verdicts(real_env))
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return result;
}

// The constructor runs during static initialization, so the hooks are in place before main starts.
struct Register {
    Register()
    {
        flashdl::MainHooks h;
        h.before = before;
        h.after = after;
        flashdl::set_main_hooks(h);
    }
} register_hooks;

}  // namespace
