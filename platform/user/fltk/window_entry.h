// window_entry.h - what the window's module hands the program that opens it.
//
// Principles of operation
// -----------------------
// The window's libraries (FLTK and X, twenty of them with what they pull
// in) are mapped and bound only when a window is to be shown: a program
// that runs headless, as every flashdl of a station does, starts without
// them. They come with a module of their own, flashdl-window.so, which the
// program opens (window_module.h) and asks for this one table. The module
// holds no window system of its own: it calls the program's core, which the
// executable exports, so a process still has one core, one queue, one clock.
#pragma once
#include <string>

#include "backend.h"
#include "folder_chooser.h"

namespace flashdl {
namespace user {

struct WindowEntry {
    Backend *(*backend)();
    void (*stop_on_signals)(int stop_id);
    fltk::FolderChoice (*choose_folder)(const std::string &title, const std::string &start, std::string *folder,
                                        std::string *why);
};

// The module's file, and the one name the program looks up in it.
constexpr const char *kWindowModuleFile = "flashdl-window.so";
constexpr const char *kWindowEntrySymbol = "flashdl_window_entry";

}  // namespace user
}  // namespace flashdl

extern "C" const flashdl::user::WindowEntry *flashdl_window_entry();
