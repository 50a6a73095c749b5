// The Linux program's own conventions around the system's WinMain: the
// arguments, the start-up hint for USB adapters, and the rehearsal verdict.
#include <cstdio>
#include <cstdlib>

#include "DL.h"
#include "cli.h"
#include "comm_control.h"
#include "window_module.h"
#include "command_run.h"
#include "images_folder.h"
#include "loader_advice.h"
#include "main_hooks.h"
#include "modem.h"
#include "modem_manager.h"
#include "program_args.h"
#include "run_record.h"
#include "trace.h"

namespace {

const char *real_env(const char *name) { return std::getenv(name); }

int before(int argc, char **argv)
{
    // FLASHDL_COMn=sim:MODEL is the rehearsal against the modem simulator,
    // in the window and in the commands alike.
    flashdl::comm_set_endpoint_factory(flashdl::modem_endpoint_create);
    flashdl::cli::CommandArgs window;
    int command = flashdl::cli::command_main(argc, argv, &window);
    if (command >= 0)
        return command;
    // The window from here on: its module first, so that a broken install
    // is said before anything else is done.
    if (!flashdl::user::window_module::load_or_say())
        return 1;
    if (int code = flashdl::cli::enter_images_folder(window, real_env); code >= 0)
        return code;
    std::string hint = flashdl::cli::unmapped_hint("/dev", real_env, "/sys");
    if (!hint.empty())
        std::fprintf(stderr, "%s\n", hint.c_str());
    for (const std::string &line : flashdl::comm::modem_manager_lines(flashdl::cli::mapped_device_paths("/dev", real_env)))
        std::fprintf(stderr, "%s\n", line.c_str());
    // The window's trace (named where the command was typed, so opened only
    // now, in the images' folder) starts with this run's header.
    if (const char *trace = real_env("FLASHDL_TRACE"); trace && *trace) {
        flashdl::trace_to_file(trace);
        flashdl::trace_begin(flashdl::cli::run_header(argc, argv, flashdl::program_version()));
    }
    // Ctrl-C in the starting terminal, a logout, a kill: STOP, then the close box.
    flashdl::user::window_module::stop_on_signals(ID_STOP);
    // The window's runs, recorded as the commands' are, for the advice
    // after a run that ended in the modem's loader (loader_advice.h).
    static flashdl::driver::RunRecord runs;
    runs.advise = flashdl::driver::advise_failure_pane;
    return -1;
}

int after(int result)
{
    for (const auto &line : flashdl::cli::rehearsal_verdicts(real_env))
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return result;
}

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
