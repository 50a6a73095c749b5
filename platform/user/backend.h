// backend.h - the seam between the window system core and what shows it.
//
// Principles of operation
// -----------------------
// The core (platform/user/core.h) owns every window: its class, procedure,
// text, check and enable state, children, timers and the message queue. It
// knows nothing of a display. What an operator can see or do goes through
// one Backend: the core tells it about each change, asks it for the answer
// of a message box, and lets it wait while the program is idle.
//
// Exactly one backend is installed at a time. set_backend() installs one
// (the headless driver does so in headless::start()); a program built on
// flashdl_main gets the one that backend_for_main() returns, a function that each
// backend library defines, so the program picks its backend by what it
// links. With none installed the core uses a silent one: nothing is shown,
// boxes get their default answer, and waiting sleeps on the clock.
//
// Everything runs on the program's one thread. A backend calls back into the
// core (click, close, invalidate, pump) only from inside a call the core made
// to it, or from the thread's own code between messages.
#pragma once
#include <string>
#include <vector>

#include "clock.h"
#include "win32.h"

namespace flashdl {
namespace user {

constexpr nsec kForever = ~0ull;  // no deadline

enum class Kind {
    top,     // a window without a parent: "window", "title" in the trace
    button,  // a child of the system class "button": "button ID"
    pane,    // any other child: "pane N", N its creation order among its
             // parent's children of the same class, from 0
};

// What the core knows of a window, as a backend or a test may read it.
struct WindowState {
    HWND hwnd = nullptr;
    HWND parent = nullptr;
    std::string class_name;
    Kind kind = Kind::top;
    DWORD style = 0;
    DWORD ex_style = 0;
    int x = 0, y = 0, w = 0, h = 0;  // as passed to CreateWindowExA
    int id = 0;                      // a child's control id (its HMENU)
    int pane = -1;                   // Kind::pane only
    std::string text;
    // The failure pane only: why its text came, a reason a line (reasons.h);
    // "" when nothing below the system gave one.
    std::string reason;
    bool enabled = true;
    bool visible = false;   // its own WS_VISIBLE; an ancestor may still hide it
    int check = BST_UNCHECKED;
    HICON icon = nullptr;   // the class icon; see icon.h
    std::vector<HWND> children;  // live children in creation order

    // BS_PUSHBUTTON, BS_DEFPUSHBUTTON, BS_AUTOCHECKBOX (low four style bits).
    unsigned button_style() const { return style & 0xF; }
};

class Backend {
public:
    virtual ~Backend() = default;

    // A window exists; WM_CREATE has not been sent yet.
    virtual void created(const WindowState &w) { (void)w; }
    // The window and all of its children are gone (children are told first).
    virtual void destroyed(HWND w) { (void)w; }
    virtual void shown(const WindowState &w) { (void)w; }
    // Its text, or the failure pane's reason, changed.
    virtual void text_changed(const WindowState &w) { (void)w; }
    virtual void check_changed(const WindowState &w) { (void)w; }
    virtual void enable_changed(const WindowState &w) { (void)w; }
    // The window has handled WM_PAINT: draw its frame, caption or face now.
    virtual void paint(const WindowState &w) { (void)w; }

    // A modal box; returns IDOK, IDYES, IDNO, ... A backend that runs a loop
    // of its own while the box is up calls pump() in it, so that timers and
    // posted messages go on as under Win32's modal loops. `reasons` are the
    // ports' reasons in force (reasons.h), a line each: shown set apart
    // beneath the system's text, which stays as it was passed.
    virtual int message_box(HWND owner, const char *text, const char *caption, UINT type,
                            const std::vector<std::string> &reasons) = 0;
    virtual void beep(UINT type) { (void)type; }

    // The program's message loop is idle at top level (nothing queued, no
    // handler running). Returns the time up to which the core may wait
    // before asking again; kForever for no limit. The backend may act here
    // (click, close); the core looks at the queue again afterwards.
    virtual nsec idle(nsec now) { (void)now; return kForever; }

    // Nothing to do before `deadline` (kForever: nothing scheduled): return
    // by then, or earlier on input. On the virtual clock a backend moves the
    // clock to the deadline instead. Nothing else ends the wait: the system
    // looks at its ports only on its timer ticks.
    virtual void wait(nsec deadline) = 0;
};

// Installs `b` (not owned); null brings back the silent backend.
void set_backend(Backend *b);
Backend *backend();

// Defined by each backend library: the backend of a program built on flashdl_main.
Backend *backend_for_main();

// ---- core services for backends and test drivers ----

const WindowState *window(HWND w);   // null when there is no such window
std::vector<HWND> top_windows();     // live top-level windows, creation order

// An operator's click on a control: ignored (and traced so) when the control
// or one of its ancestors is disabled; an auto check box toggles; the parent
// gets WM_COMMAND (id, BN_CLICKED) with the button as lParam. Returns whether
// the click was taken.
bool click(HWND w);
// The close box of a top-level window: WM_CLOSE to it. False if not a window.
bool close(HWND w);
// The window's face must be drawn again: a WM_PAINT will come.
void invalidate(HWND w);

// Dispatches every posted message, paint and due timer, without waiting and
// without WM_QUIT (which stays pending). Returns the next deadline.
nsec pump();
// The earliest timer deadline; kForever when none.
nsec next_deadline();

// Fresh state: no windows, classes, timers, messages or quit; the system
// class "button" registered again; failure injections cleared. Icons stay.
void reset();

// Failure injection for start-up tests.
void fail_register_class(const char *class_name);       // RegisterClassA returns 0
void fail_create(const char *class_name, int nth);      // the nth CreateWindowExA (from 1) returns null

// What the message queue has seen since reset().
struct QuitState {
    int posts = 0;         // PostQuitMessage calls
    int code = 0;          // the code of the last one
    bool received = false; // PeekMessageA returned WM_QUIT
};
QuitState quit_state();

// Timers, for tests that check what was armed.
struct TimerState {
    HWND hwnd;
    UINT_PTR id;
    UINT period_ms;
    nsec due;
};
std::vector<TimerState> timers();

}  // namespace user
}  // namespace flashdl
