// The window system core: classes, windows, the "button" class, the message
// queue and timers, with Win32's semantics for what the system relies on.
//
// Handles are serial numbers that are never reused, so a handle kept after
// its window is gone (the system keeps btn[] after WM_DESTROY) stays invalid
// instead of naming a newer window. Every call into a window procedure may
// destroy any window, so after each one the code looks its windows up again
// rather than holding on to a pointer.
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "clock.h"
#include "icon.h"
#include "trace.h"
#include "wait_source.h"
#include "win32.h"

namespace flashdl {
namespace user {

namespace {

constexpr UINT kTimerMinimumMs = 10;  // Win32's USER_TIMER_MINIMUM

// Folds ASCII letters only, whatever the locale: 'B' (66) and 'b' (98) both compare as 98. A null
// `b` matches nothing, not even an empty name.
bool same_name(const std::string &a, const char *b)
{
    if (!b || a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y))
            return false;
    }
    return true;
}

// A class or resource name may be an integer in a pointer (MAKEINTRESOURCEA).
std::string name_of(LPCSTR s)
{
    if (!s)
        return std::string();
    // A value below 0x10000 is taken as a number and never dereferenced: 5 becomes "#5", so
    // integer names compare as strings from here on.
    uintptr_t v = reinterpret_cast<uintptr_t>(s);
    if (v < 0x10000)
        return "#" + std::to_string(v);
    return s;
}

struct Class {
    std::string name;
    WNDPROC proc;
    HICON icon;
    ATOM atom;
};

struct Window : WindowState {
    WNDPROC proc = nullptr;
    // Set before WM_DESTROY goes out and never cleared: from then on the window can still be
    // found, but it takes no click, no new child and no second destruction.
    bool destroying = false;
    // Stands for a WM_PAINT that take() makes up on demand, so many invalidations give one
    // message. A hidden window keeps the flag until it shows.
    bool needs_paint = false;
    std::map<std::string, int> class_created;  // children made so far, by lower-case class
};

// The pair (hwnd, id) is the key: SetTimer overwrites a match instead of adding a second entry,
// and KillTimer removes the one match.
struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT period;
    TIMERPROC proc;
    nsec due;
    uint64_t order;  // arming order, to break ties between timers due together
};

// The silent backend: shows nothing, answers every box with its default and
// waits on whichever clock is in use.
class SilentBackend : public Backend {
public:
    int message_box(HWND, const char *, const char *, UINT type) override
    {
        return (type & 0xF) == MB_YESNO ? IDNO : IDOK;
    }
    void wait(nsec deadline, const std::vector<WaitFd> &fds) override
    {
        // With no deadline there is no time to jump to, so the virtual clock stays put and the
        // wait returns at once.
        if (clock_is_virtual()) {
            if (deadline != kForever)
                clock_advance_to(deadline);
            return;
        }
        std::vector<pollfd> p;
        for (const WaitFd &f : fds)
            p.push_back(pollfd{f.fd, f.events, 0});
        int ms = -1;
        if (deadline != kForever) {
            nsec now = clock_now();
            // Rounded up to whole milliseconds: with 2.3 ms left it waits 3, where 2 would wake
            // before the deadline with nothing due yet. The cap keeps the value inside an int; the
            // -1 above lets poll wait without limit.
            ms = deadline <= now ? 0 : static_cast<int>(std::min<nsec>((deadline - now + kMs - 1) / kMs, 1u << 30));
        }
        poll(p.data(), p.size(), ms);
    }
};

// Everything that reset() throws away. The handle counter, the installed backend, the wait sources
// and the icons live outside it and so survive a reset.
struct State {
    std::vector<Class> classes;
    ATOM next_atom = 0xC000;
    std::map<uintptr_t, std::unique_ptr<Window>> windows;
    std::vector<HWND> tops;
    std::deque<MSG> queue;
    std::vector<Timer> timers;
    uint64_t timer_order = 0;
    UINT_PTR next_thread_timer = 0x7F00;
    QuitState quit;
    bool quit_pending = false;  // posted and not yet taken by a loop
    std::vector<std::string> fail_register;
    struct FailCreate {
        std::string cls;
        int nth;
    };
    std::vector<FailCreate> fail_create;
    std::map<std::string, int> created;  // CreateWindowExA calls by lower-case class
    int depth = 0;                       // window procedures running
    bool in_idle = false;
    nsec limit = kForever;  // the backend's last word on how far time may go
};

State *st = nullptr;
uintptr_t next_handle = 0x10010;  // never reset: old handles stay invalid
SilentBackend silent;
Backend *installed = nullptr;
std::vector<WaitSource *> sources;

LRESULT CALLBACK button_proc(HWND w, UINT m, WPARAM wp, LPARAM lp);

std::string lower(const std::string &s)
{
    std::string r = s;
    for (char &c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return r;
}

// Builds the state on first use, so any entry point may be the first one called, with the "button"
// class already registered.
State &S()
{
    if (!st)
        reset();
    return *st;
}

// Null for a null handle too, since handles start at 0x10010 and no window has key 0. Each Window
// is allocated on its own, so the pointer stays good while other windows come and go.
Window *find(HWND h)
{
    auto it = S().windows.find(reinterpret_cast<uintptr_t>(h));
    return it == S().windows.end() ? nullptr : it->second.get();
}

// Finds a class by name or by atom. An atom passed as a pointer turns into text such as "#49152"
// in name_of, so the second test compares the number itself. The result points into a vector: a
// later RegisterClassA may move it, so read what is needed first.
Class *find_class(LPCSTR name)
{
    for (Class &c : S().classes) {
        if (same_name(c.name, name_of(name).c_str()))
            return &c;
        if (reinterpret_cast<uintptr_t>(name) == c.atom)
            return &c;
    }
    return nullptr;
}

// How the trace names a window: "button 12", "pane 1", "window \"Modem\"".
std::string label(const Window &w)
{
    switch (w.kind) {
    case Kind::button: return "button " + std::to_string(w.id);
    case Kind::pane: return "pane " + std::to_string(w.pane);
    case Kind::top: break;
    }
    return "window " + trace_quote(w.class_name.c_str());
}

// Visible here means visible all the way up: one hidden ancestor is enough to hold back the
// window's WM_PAINT, though its own flag stays set.
bool showing(const Window *w)
{
    while (w) {
        if (!w->visible)
            return false;
        w = w->parent ? find(w->parent) : nullptr;
    }
    return true;
}

// EnableWindow changes one window's flag and leaves its children's alone; this walk is what makes
// a disabled parent block clicks on its buttons.
bool input_enabled(const Window *w)
{
    while (w) {
        if (!w->enabled)
            return false;
        w = w->parent ? find(w->parent) : nullptr;
    }
    return true;
}

LRESULT call(Window *w, UINT m, WPARAM wp, LPARAM lp)
{
    // The depth count tells PeekMessageA whether it was reached from inside a window procedure, in
    // which case the backend's idle() must not run. Procedure calls go through here to keep it
    // right.
    WNDPROC proc = w->proc;
    HWND h = w->hwnd;
    S().depth++;
    LRESULT r = proc ? proc(h, m, wp, lp) : DefWindowProcA(h, m, wp, lp);
    S().depth--;
    return r;
}

// WM_DESTROY to the window, then to each of its remaining children, while
// all of them still exist; nothing is freed here.
void send_destroy(HWND h)
{
    Window *w = find(h);
    if (!w || w->destroying)
        return;
    // Marked before the call, so a procedure that calls DestroyWindow on the same window from its
    // WM_DESTROY gets FALSE instead of recursing.
    w->destroying = true;
    call(w, WM_DESTROY, 0, 0);
    w = find(h);
    if (!w)
        return;
    // A copy, since a child's WM_DESTROY handler may change the parent's list during the loop.
    std::vector<HWND> kids = w->children;
    for (HWND k : kids)
        send_destroy(k);
}

void free_tree(HWND h)
{
    Window *w = find(h);
    if (!w)
        return;
    // Copied because each child takes itself out of this very list as it is freed. Children go
    // first, so the backend hears of them before their parent.
    std::vector<HWND> kids = w->children;
    for (HWND k : kids)
        free_tree(k);
    State &s = S();
    // Its timers and the messages posted to it go with it (after WM_DESTROY,
    // which may still kill a timer itself).
    s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(), [&](const Timer &t) { return t.hwnd == h; }),
                   s.timers.end());
    s.queue.erase(std::remove_if(s.queue.begin(), s.queue.end(), [&](const MSG &q) { return q.hwnd == h; }),
                  s.queue.end());
    if (Window *p = w->parent ? find(w->parent) : nullptr)
        p->children.erase(std::remove(p->children.begin(), p->children.end(), h), p->children.end());
    s.tops.erase(std::remove(s.tops.begin(), s.tops.end(), h), s.tops.end());
    if (w->kind == Kind::top)
        trace("%s destroyed", label(*w).c_str());
    // Told before the erase below, so the handle can still be looked up during this call and not
    // after it.
    backend()->destroyed(h);
    s.windows.erase(reinterpret_cast<uintptr_t>(h));
}

// What may be reported to the loop now, in Win32's order: posted messages,
// then WM_QUIT, then WM_PAINT, then WM_TIMER. `quit` false leaves WM_QUIT
// pending for whoever runs the program's loop.
bool take(MSG *out, HWND filter, UINT first, UINT last, bool remove, bool quit)
{
    State &s = S();
    // A range of 0, 0 lets every message through, as in Win32. A window filter admits that
    // window's own messages and not its children's.
    auto wanted = [&](HWND h, UINT m) {
        if (filter && h != filter)
            return false;
        return (first == 0 && last == 0) || (m >= first && m <= last);
    };
    DWORD ms = static_cast<DWORD>(clock_now() / kMs);
    for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
        if (!wanted(it->hwnd, it->message))
            continue;
        *out = *it;
        if (remove)
            s.queue.erase(it);
        return true;
    }
    // WM_QUIT is a flag, not a queue entry, which is how it comes after everything posted, even
    // messages posted later than the quit. It belongs to no window, so a call with a window filter
    // does not see it.
    if (quit && s.quit_pending && !filter && wanted(nullptr, WM_QUIT)) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(s.quit.code), 0, ms, {0, 0}};
        if (remove) {
            s.quit_pending = false;
            s.quit.received = true;
            trace("quit %d", s.quit.code);
        }
        return true;
    }
    // The map is ordered by handle and handles only grow, so older windows paint first, a parent
    // ahead of its children. `remove` plays no part: the flag falls in BeginPaint, UpdateWindow or
    // DispatchMessageA.
    for (auto &kv : s.windows) {
        Window *w = kv.second.get();
        if (w->needs_paint && !w->destroying && showing(w) && wanted(w->hwnd, WM_PAINT)) {
            *out = MSG{w->hwnd, WM_PAINT, 0, 0, ms, {0, 0}};
            return true;
        }
    }
    nsec now = clock_now();
    // Picks the earliest due time, then the lowest arming order, so that two timers due at the
    // same moment fire in the same sequence in every run.
    Timer *due = nullptr;
    for (Timer &t : s.timers)
        if (t.due <= now && wanted(t.hwnd, WM_TIMER) &&
            (!due || t.due < due->due || (t.due == due->due && t.order < due->order)))
            due = &t;
    if (due) {
        *out = MSG{due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc), ms, {0, 0}};
        // Counted from now and not from the missed time: a 100 ms timer due at 300 and taken at
        // 450 is next due at 550, and the tick of 400 is dropped. A mere peek leaves the timer
        // due.
        if (remove) {
            // One WM_TIMER however late the loop is; the next is a period on.
            due->due = now + static_cast<nsec>(due->period) * kMs;
            trace("timer %lu fired", static_cast<unsigned long>(due->id));
        }
        return true;
    }
    return false;
}

// One wait, cut short by the backend's limit, a timer or a source's own deadline, whichever comes
// first. It dispatches nothing; the caller must take() afterwards to see what came due.
void wait_idle(nsec limit)
{
    nsec until = std::min(limit, next_deadline());
    std::vector<WaitFd> fds;
    for (WaitSource *src : sources)
        src->add_fds(fds);
    // When the deadline has already passed the wait is skipped, but the sources below are still
    // woken, so a busy loop does not starve them.
    if (until > clock_now() || until == kForever)
        backend()->wait(until, fds);
    // Walks a copy, so that a source which adds or removes sources in wake() does not upset the
    // iteration.
    std::vector<WaitSource *> now_sources = sources;
    for (WaitSource *src : now_sources)
        src->wake(clock_now());
}

HWND create(DWORD ex_style, LPCSTR class_name, LPCSTR text, DWORD style, int x, int y, int w, int h,
            HWND parent, HMENU menu, LPVOID param)
{
    (void)param;
    State &s = S();
    Class *c = find_class(class_name);
    if (!c)
        return nullptr;
    std::string key = lower(c->name);
    // Counts attempts, not successes: a call that fails further down still uses up a number. After
    // fail_create("button", 2) the first button is made, the second call returns null and the
    // third is made again.
    int nth = ++s.created[key];
    for (const State::FailCreate &f : s.fail_create)
        if (f.cls == key && f.nth == nth)
            return nullptr;
    Window *p = parent ? find(parent) : nullptr;
    if (parent && (!p || p->destroying))
        return nullptr;
    // A WS_CHILD window needs a live parent. The reverse is not asked: any window given a parent
    // is treated as its child below, whatever its style.
    if ((style & WS_CHILD) && !p)
        return nullptr;

    auto win = std::make_unique<Window>();
    Window *nw = win.get();
    nw->hwnd = reinterpret_cast<HWND>(next_handle);
    next_handle += 4;
    nw->parent = p ? parent : nullptr;
    nw->class_name = c->name;
    nw->proc = c->proc;
    nw->icon = c->icon;
    nw->style = style;
    nw->ex_style = ex_style;
    nw->x = x, nw->y = y, nw->w = w, nw->h = h;
    nw->text = text ? text : "";
    nw->visible = (style & WS_VISIBLE) != 0;
    nw->needs_paint = true;
    if (p) {
        nw->id = static_cast<int>(reinterpret_cast<intptr_t>(menu));
        if (key == "button") {
            nw->kind = Kind::button;
        } else {
            nw->kind = Kind::pane;
            // Numbered per parent and class, so the first pane of each class is 0. The count never
            // goes down: after pane 1 is destroyed the next of its class is pane 2, and trace
            // lines stay unambiguous.
            nw->pane = p->class_created[key];
        }
        p->class_created[key]++;
        p->children.push_back(nw->hwnd);
    } else {
        nw->kind = Kind::top;
        s.tops.push_back(nw->hwnd);
    }
    HWND hw = nw->hwnd;
    // Registered before the backend and the procedure hear of it, because both may use the handle
    // at once, and every call on it goes through find().
    s.windows[reinterpret_cast<uintptr_t>(hw)] = std::move(win);

    if (nw->kind == Kind::top)
        trace("window %s %s", trace_quote(nw->class_name.c_str()).c_str(), trace_quote(nw->text.c_str()).c_str());
    else if (nw->kind == Kind::button)
        trace("button %d %s created", nw->id, trace_quote(nw->text.c_str()).c_str());
    else
        trace("pane %d %s created", nw->pane, trace_quote(nw->text.c_str()).c_str());
    backend()->created(*nw);

    // lParam is 0, not a CREATESTRUCT: a procedure must not read through it, and the creator's
    // `param` does not reach it.
    LRESULT r = call(nw, WM_CREATE, 0, 0);
    nw = find(hw);
    if (!nw || nw->destroying)
        return nullptr;  // closed during its own creation
    // The procedure refused the window. DestroyWindow still sends it WM_DESTROY, so whatever it
    // set up before refusing can be released there.
    if (r == -1) {
        DestroyWindow(hw);
        return nullptr;
    }
    if (nw->visible)
        backend()->shown(*nw);
    return hw;
}

void set_check(Window *w, int state)
{
    // Push buttons ignore BM_SETCHECK and keep reading as unchecked.
    unsigned bs = w->button_style();
    if (bs != BS_AUTOCHECKBOX && bs != 2 /* BS_CHECKBOX */)
        return;
    // Two states only: any value but BST_CHECKED counts as unchecked. An unchanged state ends
    // below without a trace line or a backend call.
    state = state == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
    if (w->check == state)
        return;
    w->check = state;
    trace("%s %s", label(*w).c_str(), state ? "checked" : "unchecked");
    backend()->check_changed(*w);
}

LRESULT CALLBACK button_proc(HWND h, UINT m, WPARAM wp, LPARAM lp)
{
    Window *w = find(h);
    if (!w)
        return 0;
    switch (m) {
    case BM_SETCHECK:
        set_check(w, static_cast<int>(wp));
        return 0;
    case BM_GETCHECK:
        return w->check;
    default:
        return DefWindowProcA(h, m, wp, lp);
    }
}

}  // namespace

// ---------------------------------------------------------------- services

void set_backend(Backend *b) { installed = b; }
Backend *backend() { return installed ? installed : &silent; }

const WindowState *window(HWND w) { return find(w); }
std::vector<HWND> top_windows() { return S().tops; }

bool click(HWND h)
{
    Window *w = find(h);
    if (!w || w->destroying || w->kind != Kind::button)
        return false;
    if (!input_enabled(w)) {
        trace("click %d ignored (disabled)", w->id);
        return false;
    }
    trace("click %d", w->id);
    // Toggled before WM_COMMAND goes out, so the parent's handler already reads the new state with
    // BM_GETCHECK.
    if (w->button_style() == BS_AUTOCHECKBOX)
        SendMessageA(h, BM_SETCHECK, w->check ? BST_UNCHECKED : BST_CHECKED, 0);
    // The button may be gone after the toggle; the click still counts as taken, but there is no
    // parent left to tell.
    w = find(h);
    if (!w || !w->parent)
        return true;
    // Control id in the low word, notification in the high word. BN_CLICKED is 0, so a click on
    // button 12 arrives as plain 12.
    WPARAM wp = static_cast<WPARAM>(static_cast<WORD>(w->id)) | (static_cast<WPARAM>(BN_CLICKED) << 16);
    SendMessageA(w->parent, WM_COMMAND, wp, reinterpret_cast<LPARAM>(h));
    return true;
}

// True means that WM_CLOSE was delivered, not that the window went away: its procedure may handle
// the message and stay open.
bool close(HWND h)
{
    Window *w = find(h);
    if (!w || w->destroying)
        return false;
    trace("close %s", trace_quote(w->class_name.c_str()).c_str());
    SendMessageA(h, WM_CLOSE, 0, 0);
    return true;
}

void invalidate(HWND h)
{
    if (Window *w = find(h))
        w->needs_paint = true;
}

// Runs dry because each round uses something up: a posted message leaves the queue, a paint flag
// is cleared, a timer moves at least 10 ms ahead. A handler that posts a new message each time
// keeps it going.
nsec pump()
{
    MSG m;
    while (take(&m, nullptr, 0, 0, true, false))
        DispatchMessageA(&m);
    return next_deadline();
}

// May lie in the past when a timer is overdue, so callers compare it with the clock before
// waiting. The sources' deadlines count as well as the timers'.
nsec next_deadline()
{
    nsec d = kForever;
    for (const Timer &t : S().timers)
        d = std::min(d, t.due);
    for (WaitSource *src : sources)
        d = std::min(d, src->next_deadline());
    return d;
}

// Moves the clock and wakes the sources, but fires no timer: those that came due wait for the next
// pump() or PeekMessageA.
void advance_clock(nsec t)
{
    clock_advance_to(t);
    std::vector<WaitSource *> now_sources = sources;
    for (WaitSource *src : now_sources)
        src->wake(clock_now());
}

void reset()
{
    delete st;
    // `st` must point to the new State before RegisterClassA runs: that call goes through S(),
    // which on a null `st` would call reset() again without end.
    st = new State;
    WNDCLASSA wc{};
    wc.lpfnWndProc = button_proc;
    wc.lpszClassName = "button";
    RegisterClassA(&wc);
}

// Stays in force until reset(): every later registration of the class fails, not just the next.
void fail_register_class(const char *class_name) { S().fail_register.push_back(lower(name_of(class_name))); }

void fail_create(const char *class_name, int nth) { S().fail_create.push_back({lower(name_of(class_name)), nth}); }

QuitState quit_state() { return S().quit; }

std::vector<TimerState> timers()
{
    std::vector<TimerState> r;
    for (const Timer &t : S().timers)
        r.push_back({t.hwnd, t.id, t.period, t.due});
    return r;
}

// Sources are not owned and outlive reset(), so each must be removed before it is deleted. Adding
// one twice has no effect, which keeps it from being polled and woken twice a wait.
void wait_source_add(WaitSource *s)
{
    if (std::find(sources.begin(), sources.end(), s) == sources.end())
        sources.push_back(s);
}

void wait_source_remove(WaitSource *s) { sources.erase(std::remove(sources.begin(), sources.end(), s), sources.end()); }

}  // namespace user
}  // namespace flashdl

using namespace flashdl;
using namespace flashdl::user;

// ---------------------------------------------------------------- Win32 USER

extern "C" ATOM WINAPI RegisterClassA(const WNDCLASSA *wc)
{
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc)
        return 0;
    State &s = S();
    std::string name = name_of(wc->lpszClassName);
    for (const std::string &f : s.fail_register)
        if (f == lower(name))
            return 0;
    if (find_class(name.c_str()))
        return 0;  // already registered
    // Atoms count up from 0xC000. "button" is registered first in a fresh state and takes that
    // one; the program's first class gets 0xC001.
    s.classes.push_back(Class{name, wc->lpfnWndProc, wc->hIcon, s.next_atom++});
    return s.classes.back().atom;
}

extern "C" HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR text, DWORD style, int x, int y,
                                       int w, int h, HWND parent, HMENU menu, HINSTANCE inst, LPVOID param)
{
    (void)inst;
    return create(exStyle, className, text, style, x, y, w, h, parent, menu, param);
}

extern "C" BOOL WINAPI DestroyWindow(HWND h)
{
    Window *w = find(h);
    if (!w || w->destroying)
        return FALSE;
    send_destroy(h);
    free_tree(h);
    return TRUE;
}

extern "C" BOOL WINAPI ShowWindow(HWND h, int cmd)
{
    Window *w = find(h);
    if (!w)
        return FALSE;
    // Returns the earlier visibility, as Win32 does, and not success: FALSE also comes back for a
    // window that was merely hidden.
    BOOL was = w->visible;
    bool now = cmd != SW_HIDE;
    if (now != w->visible) {
        w->visible = now;
        if (now)
            w->needs_paint = true;
        backend()->shown(*w);
    }
    return was;
}

extern "C" BOOL WINAPI UpdateWindow(HWND h)
{
    Window *w = find(h);
    if (!w)
        return FALSE;
    // Paints at once, past the queue and the messages waiting in it. Lowering the flag afterwards
    // keeps take() from reporting the same paint again, even if the procedure never called
    // BeginPaint.
    if (w->needs_paint && showing(w)) {
        call(w, WM_PAINT, 0, 0);
        if ((w = find(h)))
            w->needs_paint = false;
    }
    return TRUE;
}

extern "C" BOOL WINAPI EnableWindow(HWND h, BOOL enable)
{
    Window *w = find(h);
    if (!w)
        return FALSE;
    bool was_disabled = !w->enabled;
    bool now = enable != FALSE;
    if (now != w->enabled) {
        w->enabled = now;
        trace("%s %s", label(*w).c_str(), now ? "enabled" : "disabled");
        backend()->enable_changed(*w);
    }
    // The earlier state again, not success: TRUE when the window was disabled before the call.
    return was_disabled;
}

extern "C" BOOL WINAPI IsWindow(HWND h) { return find(h) != nullptr; }

extern "C" BOOL WINAPI IsWindowEnabled(HWND h)
{
    Window *w = find(h);
    return w && w->enabled;
}

extern "C" BOOL WINAPI SetWindowTextA(HWND h, LPCSTR text)
{
    if (!find(h))
        return FALSE;
    // Goes through the window's own procedure, so a class may intercept WM_SETTEXT; the text
    // changes only if the message reaches DefWindowProcA.
    return static_cast<BOOL>(SendMessageA(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

extern "C" int WINAPI GetWindowTextA(HWND h, LPSTR buf, int max)
{
    if (!find(h) || !buf || max <= 0)
        return 0;
    return static_cast<int>(SendMessageA(h, WM_GETTEXT, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(buf)));
}

extern "C" LRESULT WINAPI DefWindowProcA(HWND h, UINT m, WPARAM wp, LPARAM lp)
{
    Window *w = find(h);
    if (!w)
        return 0;
    switch (m) {
    case WM_CLOSE:
        DestroyWindow(h);
        return 0;
    case WM_SETTEXT: {
        const char *t = reinterpret_cast<const char *>(lp);
        std::string text = t ? t : "";
        // Setting the same text again still returns TRUE but leaves no trace line and makes no
        // backend call.
        if (text != w->text) {
            w->text = text;
            if (w->kind == Kind::top)
                trace("title %s", trace_quote(text.c_str()).c_str());
            else
                trace("%s %s", label(*w).c_str(), trace_quote(text.c_str()).c_str());
            backend()->text_changed(*w);
        }
        return TRUE;
    }
    case WM_GETTEXT: {
        char *buf = reinterpret_cast<char *>(lp);
        size_t max = static_cast<size_t>(wp);
        if (!buf || max == 0)
            return 0;
        // `max` counts the final NUL: "Modem" read with max 4 gives "Mod" and returns 3.
        size_t n = std::min(max - 1, w->text.size());
        std::memcpy(buf, w->text.data(), n);
        buf[n] = 0;
        return static_cast<LRESULT>(n);
    }
    // For a procedure that leaves painting to the default: BeginPaint clears the flag and EndPaint
    // has the backend draw the window.
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        EndPaint(h, &ps);
        return 0;
    }
    default:
        return 0;
    }
}

extern "C" LRESULT WINAPI SendMessageA(HWND h, UINT m, WPARAM wp, LPARAM lp)
{
    // Runs the procedure at once, without the queue. A stale handle gives 0, which a caller cannot
    // tell from a procedure's own 0.
    Window *w = find(h);
    return w ? call(w, m, wp, lp) : 0;
}

extern "C" BOOL WINAPI PostMessageA(HWND h, UINT m, WPARAM wp, LPARAM lp)
{
    // A null window is allowed: the message is queued and the loop sees it, but DispatchMessageA
    // finds no window for it and drops it.
    if (h && !find(h))
        return FALSE;
    S().queue.push_back(MSG{h, m, wp, lp, static_cast<DWORD>(clock_now() / kMs), {0, 0}});
    return TRUE;
}

extern "C" void WINAPI PostQuitMessage(int code)
{
    State &s = S();
    s.quit.posts++;
    // A second post before the loop takes WM_QUIT replaces the code: posts of 1 and then 0 yield a
    // single quit with code 0.
    s.quit.code = code;
    s.quit_pending = true;  // however often posted, one WM_QUIT
}

// The loop polls and never blocks, so the waiting happens here: when nothing
// can be returned, the backend waits for the next deadline (on the virtual
// clock: the clock jumps there) and whatever is then due is returned at once.
extern "C" BOOL WINAPI PeekMessageA(LPMSG m, HWND h, UINT first, UINT last, UINT remove)
{
    if (!m)
        return FALSE;
    State &s = S();
    bool rm = (remove & PM_REMOVE) != 0;
    if (take(m, h, first, last, rm, true))
        return TRUE;
    // A loop nested in a handler waits too, but only the top-level loop is
    // idle; either way time stays within the limit the backend last set.
    if (s.depth == 0 && !s.in_idle) {
        // Guards against a backend whose idle() ends up in this function again: the inner call
        // skips idle() and uses the limit already stored.
        s.in_idle = true;
        s.limit = backend()->idle(clock_now());
        s.in_idle = false;
        // idle() may have clicked or closed something, so whatever that queued is returned before
        // any waiting starts.
        if (take(m, h, first, last, rm, true))
            return TRUE;
    }
    if (s.limit <= clock_now())
        return FALSE;  // the backend wants to look again at this time
    wait_idle(s.limit);
    return take(m, h, first, last, rm, true);
}

extern "C" BOOL WINAPI TranslateMessage(const MSG *m)
{
    (void)m;
    return FALSE;  // there is no keyboard input to translate
}

extern "C" LRESULT WINAPI DispatchMessageA(const MSG *m)
{
    if (!m)
        return 0;
    // A timer with a callback goes straight to it, with no window lookup, so it also works for
    // timers armed with a null window. Without a callback such a timer finds no window below and
    // is dropped.
    if (m->message == WM_TIMER && m->lParam) {
        TIMERPROC proc = reinterpret_cast<TIMERPROC>(m->lParam);
        proc(m->hwnd, WM_TIMER, m->wParam, m->time);
        return 0;
    }
    Window *w = find(m->hwnd);
    if (!w)
        return 0;
    HWND hw = w->hwnd;
    LRESULT r = call(w, m->message, m->wParam, m->lParam);
    // A WM_PAINT its procedure left unvalidated is not repeated forever.
    if (m->message == WM_PAINT && (w = find(hw)))
        w->needs_paint = false;
    return r;
}

extern "C" UINT_PTR WINAPI SetTimer(HWND h, UINT_PTR id, UINT ms, TIMERPROC proc)
{
    State &s = S();
    if (h && !find(h))
        return 0;
    // Without a window the caller's id counts only if it names a live windowless timer, which is
    // then re-armed. Otherwise a new id is handed out, from 0x7F00 up, and the caller must keep
    // the returned value to kill the timer.
    if (!h) {
        bool known = false;
        for (const Timer &t : s.timers)
            known = known || (!t.hwnd && t.id == id);
        if (!known)
            id = s.next_thread_timer++;
    }
    // A request for 3 ms runs at 10. The trace line below shows the time as asked, not the raised
    // period.
    UINT period = std::max(ms, kTimerMinimumMs);
    nsec due = clock_now() + static_cast<nsec>(period) * kMs;
    auto it = std::find_if(s.timers.begin(), s.timers.end(), [&](const Timer &t) { return t.hwnd == h && t.id == id; });
    // Arming a live timer again restarts its period from now and gives it a new order, so it falls
    // behind others due at the same moment.
    if (it != s.timers.end())
        *it = Timer{h, id, period, proc, due, s.timer_order++};
    else
        s.timers.push_back(Timer{h, id, period, proc, due, s.timer_order++});
    trace("timer %lu armed %u", static_cast<unsigned long>(id), ms);
    return h ? (id ? id : 1) : id;
}

extern "C" BOOL WINAPI KillTimer(HWND h, UINT_PTR id)
{
    State &s = S();
    auto it = std::find_if(s.timers.begin(), s.timers.end(), [&](const Timer &t) { return t.hwnd == h && t.id == id; });
    if (it == s.timers.end())
        return FALSE;
    // Nothing else needs cleaning up: WM_TIMER is made when it is taken and never queued, so no
    // tick is left over for a killed timer.
    s.timers.erase(it);
    trace("timer %lu killed", static_cast<unsigned long>(id));
    return TRUE;
}

extern "C" int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    if (!text)
        text = "";
    if (!caption)
        caption = "Error";  // Win32's caption for a null one
    // Traced once answered, so whatever timers and messages trace while the box is up stands
    // before the box's own line.
    int answer = backend()->message_box(owner, text, caption, type);
    const char *name = answer == IDOK      ? "OK"
                       : answer == IDYES   ? "YES"
                       : answer == IDNO    ? "NO"
                       : answer == IDCANCEL ? "CANCEL"
                                            : nullptr;
    if (name)
        trace("box %s %s -> %s", trace_quote(caption).c_str(), trace_quote(text).c_str(), name);
    else
        trace("box %s %s -> %d", trace_quote(caption).c_str(), trace_quote(text).c_str(), answer);
    return answer;
}

extern "C" BOOL WINAPI MessageBeep(UINT type)
{
    trace("beep");
    backend()->beep(type);
    return TRUE;
}

extern "C" HCURSOR WINAPI LoadCursorA(HINSTANCE inst, LPCSTR name)
{
    (void)inst;
    // A made-up handle with no image behind it, so that a class can be given a non-null cursor:
    // integer name 5 gives 0x20014.
    return reinterpret_cast<HCURSOR>(0x20000 + (reinterpret_cast<uintptr_t>(name) & 0xFFFF) * 4);
}

extern "C" HDC WINAPI BeginPaint(HWND h, PAINTSTRUCT *ps)
{
    Window *w = find(h);
    if (!w)
        return nullptr;
    w->needs_paint = false;
    // Handles are multiples of 4, so setting bit 0 gives a non-null value that equals no window
    // handle: window 0x10010 paints with 0x10011.
    HDC dc = reinterpret_cast<HDC>(reinterpret_cast<uintptr_t>(h) | 1);
    if (ps) {
        std::memset(ps, 0, sizeof *ps);
        ps->hdc = dc;
        ps->rcPaint = RECT{0, 0, w->w, w->h};
    }
    return dc;
}

extern "C" BOOL WINAPI EndPaint(HWND h, const PAINTSTRUCT *ps)
{
    (void)ps;
    Window *w = find(h);
    if (!w)
        return FALSE;
    // The backend draws here, so a procedure that handles WM_PAINT must call EndPaint for its
    // window to be drawn.
    backend()->paint(*w);
    return TRUE;
}

// ---------------------------------------------------------------- icons

namespace {
struct IconEntry {
    std::string name;
    bool present = false;
    int w = 0, h = 0;
    std::vector<uint32_t> argb;
};
std::vector<IconEntry> &icons()
{
    static std::vector<IconEntry> all;
    return all;
}
// Finds the entry for a name or adds an empty one. Entries are never removed or reordered, because
// the index is what an icon handle encodes. Adding may move the vector, so references into it do
// not outlast the next call.
size_t icon_slot(const std::string &name)
{
    std::vector<IconEntry> &all = icons();
    for (size_t i = 0; i < all.size(); i++)
        if (same_name(all[i].name, name.c_str()))
            return i;
    all.push_back(IconEntry{name, false, 0, 0, {}});
    return all.size() - 1;
}
constexpr uintptr_t kIconBase = 0x30000;
}  // namespace

extern "C" void user_add_icon(const char *name, int w, int h, const uint32_t *argb)
{
    if (!name || w <= 0 || h <= 0 || !argb)
        return;
    IconEntry &e = icons()[icon_slot(name_of(name))];
    e.present = true;
    e.w = w, e.h = h;
    // Copies w * h pixels, so `argb` must hold that many and may be freed afterwards. Adding a
    // name again replaces its image under the same handle.
    e.argb.assign(argb, argb + static_cast<size_t>(w) * static_cast<size_t>(h));
}

extern "C" int user_icon_image(HICON icon, int *w, int *h, const uint32_t **argb)
{
    uintptr_t v = reinterpret_cast<uintptr_t>(icon);
    // Undoes LoadIconA's arithmetic and rejects what it cannot have produced: a null or lower
    // value, one off the step of 4 such as 0x30006, or a slot past the end.
    if (v < kIconBase || (v - kIconBase) % 4 || (v - kIconBase) / 4 >= icons().size())
        return 0;
    const IconEntry &e = icons()[(v - kIconBase) / 4];
    if (!e.present)
        return 0;
    if (w)
        *w = e.w;
    if (h)
        *h = e.h;
    // The pixels stay owned by the table; the pointer holds until the same name is added again.
    if (argb)
        *argb = e.argb.data();
    return 1;
}

extern "C" HICON WINAPI LoadIconA(HINSTANCE inst, LPCSTR name)
{
    (void)inst;
    // Slot 2 becomes 0x30008. Never null: an unknown name reserves a slot without an image, so a
    // handle loaded before user_add_icon shows the image once it is added, and user_icon_image
    // returns 0 until then.
    return reinterpret_cast<HICON>(kIconBase + 4 * icon_slot(name_of(name)));
}
