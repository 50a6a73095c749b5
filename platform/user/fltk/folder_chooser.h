// folder_chooser.h - the desktop's own folder chooser, asked before the
// program's window exists.
//
// Principles of operation
// -----------------------
// FLTK's native chooser is the desktop's dialog where there is one (GTK),
// FLTK's own otherwise; it opens the display itself. The GTK dialog sets the
// process's locale from the environment when it starts: the locale is put
// back as it was, so that nothing after it formats numbers another way.
// Nothing here knows what the folder is for.
#pragma once
#include <string>

namespace flashdl {
namespace user {
namespace fltk {

enum class FolderChoice { chosen, cancelled, failed };

// Asks for a folder with the dialog titled `title`, opened at `start` (any
// folder when empty). chosen: its path in *folder; failed: why in *why (no
// display, the dialog's own error).
FolderChoice choose_folder(const std::string &title, const std::string &start, std::string *folder,
                           std::string *why);

}  // namespace fltk
}  // namespace user
}  // namespace flashdl
