// The window module's one entry: the FLTK backend's calls, as a table.
#include "window_entry.h"

#include "fltk_backend.h"

extern "C" __attribute__((visibility("default"))) const flashdl::user::WindowEntry *flashdl_window_entry()
{
    namespace fltk = flashdl::user::fltk;
    static const flashdl::user::WindowEntry entry = {fltk::backend, fltk::stop_on_signals, fltk::choose_folder};
    return &entry;
}
