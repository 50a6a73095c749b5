// Opens flashdl-window.so with dlopen and keeps its table. A program built
// on flashdl_main and this library shows its windows on the display; the
// trace goes to FLASHDL_TRACE only.
#include "window_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "window_entry.h"

namespace flashdl {
namespace user {
namespace window_module {

namespace {

const WindowEntry *entry = nullptr;

const char kWhatToDo[] = ": reinstall flashdl (--download and --detect need no window)";

// The executable's folder, "" when the kernel does not say.
std::string own_folder()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    std::string p(path, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/') + 1);
}

}  // namespace

bool load(std::string *why)
{
    if (entry)
        return true;
    std::string folder = own_folder();
    // Never a module from wherever the program was started: that may be
    // any folder, the images' own among them.
    if (folder.empty()) {
        *why = std::string("the window's module cannot be looked for: /proc/self/exe does not say where flashdl is") +
               kWhatToDo;
        return false;
    }
    // Beside the program in a build tree; in the package's folder of its own
    // from bin/ once installed.
    const std::string installed = folder + "../" FLASHDL_WINDOW_MODULE_DIR "/";
    const std::string places[] = {folder + kWindowModuleFile, installed + kWindowModuleFile};
    for (const std::string &path : places) {
        if (access(path.c_str(), F_OK) != 0)
            continue;
        void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char *e = dlerror();
            *why = "the window's module cannot be loaded: " + std::string(e ? e : path) + kWhatToDo;
            return false;
        }
        auto get = reinterpret_cast<const WindowEntry *(*)()>(dlsym(module, kWindowEntrySymbol));
        if (!get || !(entry = get())) {
            *why = path + " is not flashdl's window module (no " + kWindowEntrySymbol + ")" + kWhatToDo;
            return false;
        }
        return true;
    }
    *why = std::string("the window's module ") + kWindowModuleFile + " is neither in " + folder + " nor in " +
           installed + kWhatToDo;
    return false;
}

bool load_or_say()
{
    std::string why;
    if (load(&why))
        return true;
    std::fprintf(stderr, "flashdl: %s\n", why.c_str());
    return false;
}

Backend *backend() { return entry->backend(); }

void stop_on_signals(int stop_id) { entry->stop_on_signals(stop_id); }

fltk::FolderChoice choose_folder(const std::string &title, const std::string &start, std::string *folder,
                                 std::string *why)
{
    if (!load(why))
        return fltk::FolderChoice::failed;
    return entry->choose_folder(title, start, folder, why);
}

}  // namespace window_module

Backend *backend_for_main()
{
    if (!window_module::load_or_say())
        std::exit(1);
    return window_module::backend();
}

}  // namespace user
}  // namespace flashdl
