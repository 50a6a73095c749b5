// headless.h - the window system without a display, driven by a test or a
// scenario.
//
// Principles of operation
// -----------------------
// start() puts the clock in virtual mode at 0 and installs the headless
// backend: every window's text, check and enable state stays readable through
// the readers below, message boxes are answered from a script, and waiting is
// a jump of the clock. Time moves only while the program is idle, straight to
// the next deadline, so a 90-second step costs no wall time.
//
// Two ways to run the program:
//   - code without a message loop of its own (a unit test with a small test
//     window) calls run_until(t) / run_idle(): they dispatch posted messages,
//     paints and due timers, jumping the clock, until nothing more is due at
//     t. A WM_QUIT stays pending (see quit()).
//   - a program that runs its own loop (WinMain) gets an idle hook: each time
//     its PeekMessageA finds nothing to return while no window procedure is
//     running, the hook is called with the time. It may act (click, close,
//     answer_next, a fault on the line, checks) and returns the time up to
//     which the program may run before the hook is asked again. The clock
//     never passes that time. The hook is asked at every idle moment, also
//     before its limit: returning the same limit again lets the program run
//     on; returning `now` after acting lets the program settle at this time
//     and asks again when it is idle. A hook that returns `now` without
//     acting, forever, stops time.
//
// Operator actions are synchronous: click() returns after the button's
// WM_COMMAND has been handled (and with it any box the handler showed).
//
// The trace: start() sends it to stdout unless it already goes somewhere
// (trace_to_file before start() to capture it). Unchanged values are not
// traced: a SetWindowTextA with the text a window already has, a BM_SETCHECK
// with the state a box already has, an EnableWindow that changes nothing.
// Lines written by the window system:
//   window "CLASS" "TEXT"          a top-level window is created
//   window "CLASS" destroyed       a top-level window is gone
//   title "TEXT"                   a top-level window's text
//   button ID "TEXT" created       a child of class "button"
//   pane N "TEXT" created          any other child; N is its creation order
//                                  among its parent's children of its class
//   button ID "TEXT" / pane N "TEXT"   a child's new text
//   button ID checked / unchecked
//   button ID enabled / disabled   (pane N ..., window "CLASS" ... likewise)
//   click ID / click ID ignored (disabled)
//   close "CLASS"                  the close box
//   box "CAPTION" "TEXT" -> OK     (YES, NO, CANCEL) a message box and its answer
//   beep
//   timer ID armed MS / timer ID fired / timer ID killed
//   quit CODE                      the loop took WM_QUIT
// and by flashdl_main, when WinMain returns:  exit CODE
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "clock.h"
#include "win32.h"

namespace flashdl {
namespace headless {

// Virtual clock at 0, headless backend installed, fresh window state, no
// scripted answers, no hook, no injected failures, no boxes recorded.
void start();
void reset();  // the same; for isolation between test cases

// The headless backend itself, for a program that installs it on the real
// clock (backend_for_main does): nothing else of start() is done.
user::Backend *backend();

nsec now();
void run_until(nsec t);  // see above; t before now() is now()
void run_idle();         // run_until(now())

// The hook of a program with its own loop; an empty function removes it.
void set_idle_hook(std::function<nsec(nsec now)> hook);

// ---- operator actions ----
bool click(HWND button);               // false when ignored or not a button
bool click_id(HWND parent, int id);    // the child with that control id
bool close(HWND top);                  // the close box: WM_CLOSE
// The answer to the next MB_YESNO box (IDYES or IDNO), in order; without one
// the answer is IDNO. MB_OK boxes are acknowledged with IDOK and take none.
void answer_next(int answer);

// ---- readers ----
bool exists(HWND w);
std::string text(HWND w);        // "" when there is no such window
int check(HWND w);               // BST_CHECKED or BST_UNCHECKED
bool enabled(HWND w);
bool visible(HWND w);            // its own visibility
std::vector<HWND> top_windows(); // live, in creation order
HWND top_window(const char *class_name = nullptr);  // the first (of that class), or null
std::vector<HWND> children(HWND parent);            // live, in creation order
HWND child(HWND parent, int id);                    // by control id, or null
HWND pane(HWND parent, int n);                      // non-button child number n, or null
const user::WindowState *state(HWND w);             // everything, or null
std::string reason(HWND w);      // the failure pane's reason (its tooltip); "" for none

struct Box {
    HWND owner;
    std::string caption;
    std::string text;
    UINT type;
    int answer;
    nsec time;
    std::vector<std::string> reasons;  // shown beneath the text, a line each
};
const std::vector<Box> &boxes();  // every box shown since start(), in order
int beeps();

struct Quit {
    int posts;     // PostQuitMessage calls
    int code;      // the last code posted
    bool received; // a loop took WM_QUIT
};
Quit quit();

// The armed timer (hwnd, id): its period and when it is next due.
struct Timer {
    UINT period_ms;
    nsec due;
};
std::optional<Timer> timer(HWND w, UINT_PTR id);

// ---- failures for start-up tests (cleared by start/reset) ----
void fail_register_class(const char *class_name);  // RegisterClassA returns 0
// The nth CreateWindowExA of that class since start() returns null, before
// any message is sent: fail_create("MSG", 3) fails the third pane.
void fail_create(const char *class_name, int nth);

}  // namespace headless
}  // namespace flashdl
