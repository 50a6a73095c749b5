// window_module.h - the program's side of the window module (window_entry.h):
// found beside the executable (a build tree) or in the package's own folder
// under ../lib from it (an installed package), opened once, on the first
// call that needs it.
#pragma once
#include <string>

#include "backend.h"
#include "folder_chooser.h"

namespace flashdl {
namespace user {
namespace window_module {

// Opens the module if it is not open yet: true, or false with why, in
// words that say what to do.
bool load(std::string *why);
// The same, the reason said on stderr as "flashdl: ..." when it fails.
bool load_or_say();

// The module's calls (fltk_backend.h, folder_chooser.h); load() first. A
// folder asked for without the module fails with the reason.
Backend *backend();
void stop_on_signals(int stop_id);
fltk::FolderChoice choose_folder(const std::string &title, const std::string &start, std::string *folder,
                                 std::string *why);

}  // namespace window_module
}  // namespace user
}  // namespace flashdl
