/*
 * Runs FLTK's native directory dialog and sorts its outcome into chosen, cancelled or failed,
 * writing *folder only for the first and *why only for the last.
 */
#include "folder_chooser.h"

#include <FL/Fl.H>
#include <FL/Fl_Native_File_Chooser.H>

#include <clocale>
#include <cstdlib>

namespace flashdl {
namespace user {
namespace fltk {

FolderChoice choose_folder(const std::string &title, const std::string &start, std::string *folder,
                           std::string *why)
{
    const char *display = std::getenv("DISPLAY");
    // Checked before the chooser is built, because FLTK's X11 code ends the process when it cannot
    // open a display.
    if (!display || !*display) {
        *why = "DISPLAY is not set: the folder chooser needs an X server (a desktop, XWayland or Xvfb)";
        return FolderChoice::failed;
    }
    const char *was = std::setlocale(LC_ALL, nullptr);
    // Copied, since a later setlocale call may overwrite the string it returned.
    std::string locale = was ? was : "C";
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_DIRECTORY);
    chooser.title(title.c_str());
    if (!start.empty())
        chooser.directory(start.c_str());
    int shown = chooser.show();
    std::setlocale(LC_ALL, locale.c_str());
    // show() gives 0 for a pick, 1 for a cancel and -1 for an error.
    if (shown == 1)
        return FolderChoice::cancelled;
    if (shown != 0 || !chooser.filename() || !*chooser.filename()) {
        *why = std::string("the folder chooser failed: ") + (chooser.errmsg() ? chooser.errmsg() : "no folder given");
        return FolderChoice::failed;
    }
    *folder = chooser.filename();
    return FolderChoice::chosen;
}

}  // namespace fltk
}  // namespace user
}  // namespace flashdl
