// flashdl_main: the program's entry point on our platform. It picks the backend
// the program was linked with and calls the system's WinMain as Windows
// would, with the command line after the program name.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend.h"
#include "main_hooks.h"
#include "stop_signals.h"
#include "trace.h"
#include "win32.h"

namespace {
// Zero-initialised before any static constructor can register hooks.
flashdl::MainHooks hooks;
}  // namespace

void flashdl::set_main_hooks(const MainHooks &h) { hooks = h; }

int main(int argc, char **argv)
{
    if (hooks.before) {
        int code = hooks.before(argc, argv);
        if (code >= 0)
            return code;
    }
    if (const char *path = std::getenv("FLASHDL_TRACE"))
        flashdl::trace_to_file(path);
    flashdl::user::set_backend(flashdl::user::backend_for_main());

    std::string line;
    for (int i = 1; i < argc; i++) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    std::vector<char> cmdline(line.begin(), line.end());
    cmdline.push_back(0);
    // Any non-null value serves: the system only hands it back to us.
    HINSTANCE inst = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));
    int result = WinMain(inst, nullptr, cmdline.data(), SW_SHOWNORMAL);
    if (hooks.after)
        result = hooks.after(result);
    // A program stopped by a signal says so by its status, as the shell's
    // own convention has it, whatever the window's end returned.
    if (int sig = flashdl::user::stop_signal()) {
        if (!flashdl::user::stop_signal_told())
            std::fprintf(stderr, "flashdl: %s: the program ended\n", flashdl::user::stop_signal_name(sig));
        result = 128 + sig;
    }
    flashdl::trace("exit %d", result);
    return result;
}
