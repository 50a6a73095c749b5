// core.h - the window system core as its files share it.
//
// How it works: every window, class, queued message and timer lives here,
// away from any display; a Backend (backend.h) shows what changes. The
// files each keep one part: windows.cpp the classes, windows and the system
// class "button"; queue.cpp the message queue and the idle wait; timers.cpp
// the timers; icons.cpp the images behind LoadIconA; boxes.cpp the
// message boxes and the backend in use; faults.cpp the failures that
// start-up tests ask for.
//
// Handles are serial numbers that are never reused, so a handle kept after
// its window is gone (the system keeps btn[] after WM_DESTROY) stays invalid
// instead of naming a newer window. Every call into a window procedure may
// destroy any window, so after each one the code looks its windows up again
// rather than holding on to a pointer.
#pragma once
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "backend.h"
#include "win32.h"

namespace flashdl {
namespace user {

struct Window : WindowState {
    WNDPROC proc = nullptr;
    bool destroying = false;
    bool needs_paint = false;
    std::map<std::string, int> class_created;  // children made so far, by lower-case class
};

// ---- names: classes and resources are named without regard to case

inline char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline std::string lower(const std::string &s)
{
    std::string r = s;
    for (char &c : r)
        c = lower_char(c);
    return r;
}

inline bool same_name(const std::string &a, const char *b)
{
    if (!b || a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (lower_char(a[i]) != lower_char(b[i]))
            return false;
    return true;
}

// A class or resource name may be an integer in a pointer (MAKEINTRESOURCEA).
inline std::string name_of(LPCSTR s)
{
    if (!s)
        return std::string();
    uintptr_t v = reinterpret_cast<uintptr_t>(s);
    if (v < 0x10000)
        return "#" + std::to_string(v);
    return s;
}

// ---- windows.cpp

Window *find(HWND h);
// Calls the window's procedure, counting it as running.
LRESULT call(Window *w, UINT m, WPARAM wp, LPARAM lp);
// Window procedures running now: 0 when the loop is at top level.
int procedures_running();
// The window and each of its ancestors are visible.
bool showing(const Window *w);
// How the trace names a window: "button 12", "pane 1", "window \"Modem\"".
std::string label(const Window &w);
// The first live window that wants painting and `wanted` takes.
Window *window_to_paint(const std::function<bool(HWND)> &wanted);

// ---- queue.cpp

// Drops what was posted to a window that goes.
void queue_drop_window(HWND h);
void queue_reset();

// ---- timers.cpp

// The earliest timer due by now that `wanted` takes, as its WM_TIMER; with
// `remove` it is rearmed a period on. False when none is due.
bool take_timer(MSG *out, const std::function<bool(HWND)> &wanted, bool remove);
// The window's timers go with it.
void timers_drop_window(HWND h);
void timers_reset();

// ---- faults.cpp

bool register_fails(const std::string &class_name);
bool create_fails(const std::string &class_name, int nth);
void faults_reset();

}  // namespace user
}  // namespace flashdl
