// message_box.h - MessageBoxA on the real display: a modal FLTK window laid
// out as Win32 lays out its boxes (the stock picture on the left, the text
// beside it, OK or Yes/No centred below), answered by its buttons, Enter,
// Y/N, or the close box where Win32 allows it.
#pragma once
#include <FL/Fl_Window.H>

#include <functional>
#include <string>
#include <vector>

#include "clock.h"
#include "win32.h"

namespace flashdl {
namespace user {
namespace fltk {

// Shows the box over `owner` (null: in the middle of the screen) and returns
// the answer. `reasons`, a line each, stand beneath the text, below a rule
// and in a smaller font, so the system's own words read as they are. While
// it is up the core's timers and posted messages go on: each round pumps
// them, then calls `wait` with the next deadline.
int run_message_box(Fl_Window *owner, const char *text, const char *caption, UINT type,
                    const std::vector<std::string> &reasons, const std::function<void(nsec)> &wait);

}  // namespace fltk
}  // namespace user
}  // namespace flashdl
