// Classes, windows and the system class "button", with Win32's semantics
// for what the system relies on: creation and WM_CREATE, destruction
// children last, text, check, enable and show state, and painting.
#include <algorithm>
#include <vector>

#include "core.h"
#include "reasons.h"
#include "run_events.h"
#include "trace.h"

namespace flashdl {
namespace user {

namespace {

// The pane the system writes its failures to, the second of its kind: the
// reasons pending when its text is set are what that text is about.
constexpr int kFailurePane = 1;

struct Class {
    std::string name;
    WNDPROC proc;
    HICON icon;
    ATOM atom;
};

// The windows map owns every window. Everything else, parents, children and tops included, holds
// handles and goes through find(), so a destroyed window shows up as a null result and not as a
// dangling pointer.
struct State {
    std::vector<Class> classes;
    ATOM next_atom = 0xC000;
    std::map<uintptr_t, std::unique_ptr<Window>> windows;
    std::vector<HWND> tops;
    std::map<std::string, int> created;  // CreateWindowExA calls by lower-case class
    int depth = 0;                       // window procedures running
    // Some window may want a paint: the message loop asks several times a
    // tick, and a look at every window each time cost more than the tick's
    // own work.
    bool paint_maybe = false;
};

State *st = nullptr;
uintptr_t next_handle = 0x10010;  // never reset: old handles stay invalid

LRESULT CALLBACK button_proc(HWND w, UINT m, WPARAM wp, LPARAM lp);

// No windows and no classes but the system's "button".
void start_windows()
{
    delete st;
    // st must be set before RegisterClassA runs, since that calls S(), which would start the
    // windows again if it found no state.
    st = new State;
    WNDCLASSA wc{};
    wc.lpfnWndProc = button_proc;
    wc.lpszClassName = "button";
    RegisterClassA(&wc);
}

State &S()
{
    if (!st)
        start_windows();
    return *st;
}

// The one way a window comes to want a paint, so that the loop's quick
// "none may want one" is never wrong.
void want_paint(Window *w)
{
    w->needs_paint = true;
    S().paint_maybe = true;
}

Class *find_class(LPCSTR name)
{
    for (Class &c : S().classes) {
        if (same_name(c.name, name_of(name).c_str()))
            return &c;
        // A caller may pass the atom from RegisterClassA in place of a name; the pointer value
        // itself is then the atom.
        if (reinterpret_cast<uintptr_t>(name) == c.atom)
            return &c;
    }
    return nullptr;
}

// The window and each of its ancestors have the flag set.
bool up_the_tree(const Window *w, bool WindowState::*flag)
{
    while (w) {
        if (!(w->*flag))
            return false;
        w = w->parent ? find(w->parent) : nullptr;
    }
    return true;
}

// A button that is itself enabled still takes no click while a window above it is disabled.
bool input_enabled(const Window *w) { return up_the_tree(w, &WindowState::enabled); }

// WM_DESTROY to the window, then to each of its remaining children, while
// all of them still exist; nothing is freed here.
void send_destroy(HWND h)
{
    Window *w = find(h);
    if (!w || w->destroying)
        return;
    // Marked before the call, so that a DestroyWindow on this window from inside its own
    // WM_DESTROY returns FALSE and does not start over.
    w->destroying = true;
    call(w, WM_DESTROY, 0, 0);
    // The handler may have destroyed the parent, which frees this window too, so w has to be
    // looked up again.
    w = find(h);
    if (!w)
        return;
    // A copy, because handlers may change the list while it is walked. A child that has gone by
    // its turn is skipped by the find() at the top.
    std::vector<HWND> kids = w->children;
    for (HWND k : kids)
        send_destroy(k);
}

// Frees children before their parent. Each one takes itself out of its parent's list, which is why
// the loop walks a copy.
void free_tree(HWND h)
{
    Window *w = find(h);
    if (!w)
        return;
    std::vector<HWND> kids = w->children;
    for (HWND k : kids)
        free_tree(k);
    State &s = S();
    // Its timers and the messages posted to it go with it (after WM_DESTROY,
    // which may still kill a timer itself).
    timers_drop_window(h);
    queue_drop_window(h);
    if (Window *p = w->parent ? find(w->parent) : nullptr)
        p->children.erase(std::remove(p->children.begin(), p->children.end(), h), p->children.end());
    s.tops.erase(std::remove(s.tops.begin(), s.tops.end(), h), s.tops.end());
    if (w->kind == Kind::top)
        trace("%s destroyed", label(*w).c_str());
    // The backend hears of it while the record still exists; the erase after it deletes the
    // window, and w must not be used from there on.
    backend()->destroyed(h);
    s.windows.erase(reinterpret_cast<uintptr_t>(h));
}

// Makes the record, enters it in the map, tells the backend and only then sends WM_CREATE. The
// order matters: the window's procedure reaches its window through find(), and what it changes is
// reported to the backend, which has to know the window by then.
HWND create(DWORD ex_style, LPCSTR class_name, LPCSTR text, DWORD style, int x, int y, int w, int h,
            HWND parent, HMENU menu, LPVOID param)
{
    (void)param;
    State &s = S();
    Class *c = find_class(class_name);
    if (!c)
        return nullptr;
    std::string key = lower(c->name);
    // Counted before create_fails is asked, so a creation refused there or later still uses up its
    // number; a call with an unknown class does not.
    int nth = ++s.created[key];
    if (create_fails(key, nth))
        return nullptr;
    Window *p = parent ? find(parent) : nullptr;
    if (parent && (!p || p->destroying))
        return nullptr;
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
    // A window starts out wanting a paint even when hidden; window_to_paint passes over it until
    // it shows.
    want_paint(nw);
    if (p) {
        // With a parent, the menu argument carries the child's id, as in Win32. Having a parent is
        // what makes a window a button or pane here, whether or not WS_CHILD is set.
        nw->id = static_cast<int>(reinterpret_cast<intptr_t>(menu));
        if (key == "button") {
            nw->kind = Kind::button;
        } else {
            nw->kind = Kind::pane;
            // Panes are numbered from 0 per parent and class, in order of creation, so the second
            // one gets 1 and is the failure pane. free_tree does not lower the count, so a number
            // is not given out again.
            nw->pane = p->class_created[key];
        }
        p->class_created[key]++;
        p->children.push_back(nw->hwnd);
    } else {
        nw->kind = Kind::top;
        s.tops.push_back(nw->hwnd);
    }
    HWND hw = nw->hwnd;
    // The map takes over ownership, but the window itself does not move in memory, so nw stays
    // good until a window procedure runs.
    s.windows[reinterpret_cast<uintptr_t>(hw)] = std::move(win);

    if (nw->kind == Kind::top)
        trace("window %s %s", trace_quote(nw->class_name.c_str()).c_str(), trace_quote(nw->text.c_str()).c_str());
    else if (nw->kind == Kind::button)
        trace("button %d %s created", nw->id, trace_quote(nw->text.c_str()).c_str());
    else
        trace("pane %d %s created", nw->pane, trace_quote(nw->text.c_str()).c_str());
    backend()->created(*nw);

    LRESULT r = call(nw, WM_CREATE, 0, 0);
    nw = find(hw);
    if (!nw || nw->destroying)
        return nullptr;  // closed during its own creation
    // -1 from WM_CREATE refuses the creation. The window is already known everywhere by now, so it
    // goes the full way through DestroyWindow, WM_DESTROY included.
    if (r == -1) {
        DestroyWindow(hw);
        return nullptr;
    }
    if (nw->visible)
        backend()->shown(*nw);
    return hw;
}

// Does nothing for buttons that are not check boxes. Any state but BST_CHECKED counts as
// unchecked, and setting the present state again is neither traced nor passed to the backend.
void set_check(Window *w, int state)
{
    unsigned bs = w->button_style();
    if (bs != BS_AUTOCHECKBOX && bs != 2 /* BS_CHECKBOX */)
        return;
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

// Null for a handle that is unknown or destroyed. A window procedure may destroy any window, so a
// pointer from here must be fetched again after each message sent.
Window *find(HWND h)
{
    auto it = S().windows.find(reinterpret_cast<uintptr_t>(h));
    return it == S().windows.end() ? nullptr : it->second.get();
}

// The procedure may free w, so what is needed of it is copied first and w is not touched
// afterwards. The depth counts nested calls, for procedures_running().
LRESULT call(Window *w, UINT m, WPARAM wp, LPARAM lp)
{
    WNDPROC proc = w->proc;
    HWND h = w->hwnd;
    S().depth++;
    LRESULT r = proc ? proc(h, m, wp, lp) : DefWindowProcA(h, m, wp, lp);
    S().depth--;
    return r;
}

int procedures_running() { return S().depth; }

bool showing(const Window *w) { return up_the_tree(w, &WindowState::visible); }

std::string label(const Window &w)
{
    switch (w.kind) {
    case Kind::button: return "button " + std::to_string(w.id);
    case Kind::pane: return "pane " + std::to_string(w.pane);
    case Kind::top: break;
    }
    return "window " + trace_quote(w.class_name.c_str());
}

// Handles grow with each creation and the map is sorted by them, so the oldest window that
// qualifies comes first. It still wants its paint on return; BeginPaint or UpdateWindow clears
// that.
Window *window_to_paint(const std::function<bool(HWND)> &wanted)
{
    if (!S().paint_maybe)
        return nullptr;
    bool any = false;
    for (auto &kv : S().windows) {
        Window *w = kv.second.get();
        any = any || w->needs_paint;
        if (w->needs_paint && !w->destroying && showing(w) && wanted(w->hwnd))
            return w;
    }
    // Reached only after a look at every window. One that wants a paint but is hidden or not
    // wanted by this caller keeps the flag up, so a later call still finds it.
    S().paint_maybe = any;
    return nullptr;
}

// ---------------------------------------------------------------- services

const WindowState *window(HWND w) { return find(w); }

void advise_failure_pane(const std::string &line)
{
    for (auto &at : S().windows) {
        Window &w = *at.second;
        if (w.kind != Kind::pane || w.pane != kFailurePane || line.empty())
            continue;
        // Newlines on both sides make this a match of whole lines: with the reason "ab" the line
        // "a" is still added, while a second "ab" is not.
        if (("\n" + w.reason + "\n").find("\n" + line + "\n") != std::string::npos)
            continue;
        w.reason += (w.reason.empty() ? "" : "\n") + line;
        trace("%s advice %s", label(w).c_str(), trace_quote(line.c_str()).c_str());
        backend()->text_changed(w);
    }
}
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
    // The box flips before the parent gets WM_COMMAND, so a handler that asks for BM_GETCHECK sees
    // the new state.
    if (w->button_style() == BS_AUTOCHECKBOX)
        SendMessageA(h, BM_SETCHECK, w->check ? BST_UNCHECKED : BST_CHECKED, 0);
    // The button may have gone while it handled the message; the click still counts as made.
    w = find(h);
    if (!w || !w->parent)
        return true;
    // Win32's layout for WM_COMMAND: the id in the low 16 bits, the notification code in the 16
    // above.
    WPARAM wp = static_cast<WPARAM>(static_cast<WORD>(w->id)) | (static_cast<WPARAM>(BN_CLICKED) << 16);
    SendMessageA(w->parent, WM_COMMAND, wp, reinterpret_cast<LPARAM>(h));
    return true;
}

// True means that WM_CLOSE was delivered, not that the window has gone: its procedure may keep it
// open. DefWindowProcA is what turns the message into DestroyWindow.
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
        want_paint(w);
}

// The windows are dropped without WM_DESTROY and without a word to the backend.
void reset()
{
    queue_reset();
    timers_reset();
    faults_reset();
    start_windows();
}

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
    if (register_fails(lower(name)))
        return 0;
    if (find_class(name.c_str()))
        return 0;  // already registered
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
    // Two passes, so that every WM_DESTROY handler can still reach its parent, its siblings and
    // its children. Both take the handle, and free_tree does nothing if a handler has already had
    // the window freed.
    send_destroy(h);
    free_tree(h);
    return TRUE;
}

extern "C" BOOL WINAPI ShowWindow(HWND h, int cmd)
{
    Window *w = find(h);
    if (!w)
        return FALSE;
    // The result is the visibility before the call, not success: showing a hidden window returns
    // FALSE.
    BOOL was = w->visible;
    bool now = cmd != SW_HIDE;
    if (now != w->visible) {
        w->visible = now;
        if (now)
            want_paint(w);
        backend()->shown(*w);
    }
    return was;
}

extern "C" BOOL WINAPI UpdateWindow(HWND h)
{
    Window *w = find(h);
    if (!w)
        return FALSE;
    // Paints at once by a direct call and not through the message loop. The flag is cleared
    // afterwards even if the procedure never called BeginPaint, or the loop would paint the window
    // a second time.
    if (w->needs_paint && showing(w)) {
        call(w, WM_PAINT, 0, 0);
        if ((w = find(h)))
            w->needs_paint = false;
    }
    return TRUE;
}

// Returns whether the window was disabled before the call. Only its own flag changes; children
// keep theirs, and click() looks at the ancestors as well.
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
    Window *w = find(h);
    if (!w)
        return FALSE;
    // Read before the message is sent, since the procedure may destroy the window. The event goes
    // out even when the text stays the same.
    bool pane = w->kind == Kind::pane;
    int n = w->pane;
    BOOL done = static_cast<BOOL>(SendMessageA(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
    if (pane)
        run_event(RUN_PANE, 0, n, text, nullptr, nullptr, 0);
    return done;
}

extern "C" int WINAPI GetWindowTextA(HWND h, LPSTR buf, int max)
{
    // A negative max must stop here: as an unsigned WPARAM it would become a huge buffer size.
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
        bool changed = false;
        // The failure pane takes over the pending reasons at every text set, even one with the
        // same text; a new reason alone is enough to tell the backend.
        if (w->kind == Kind::pane && w->pane == kFailurePane) {
            std::string reason = reasons_take_pending();
            changed = reason != w->reason;
            w->reason = reason;
        }
        if (text != w->text) {
            w->text = text;
            if (w->kind == Kind::top)
                trace("title %s", trace_quote(text.c_str()).c_str());
            else
                trace("%s %s", label(*w).c_str(), trace_quote(text.c_str()).c_str());
            changed = true;
        }
        if (changed)
            backend()->text_changed(*w);
        return TRUE;
    }
    case WM_GETTEXT: {
        char *buf = reinterpret_cast<char *>(lp);
        size_t max = static_cast<size_t>(wp);
        if (!buf || max == 0)
            return 0;
        // max counts the terminating zero: with max 5 the text "STATUS" is cut to "STAT" and 4 is
        // returned.
        size_t n = std::min(max - 1, w->text.size());
        std::memcpy(buf, w->text.data(), n);
        buf[n] = 0;
        return static_cast<LRESULT>(n);
    }
    // A window without paint code of its own still needs this pair: BeginPaint clears the wish for
    // a paint, which the loop would otherwise find again each time, and EndPaint has the backend
    // draw.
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

// Runs the procedure directly, before returning and without the queue, so handlers nest; 0 when
// the window does not exist.
extern "C" LRESULT WINAPI SendMessageA(HWND h, UINT m, WPARAM wp, LPARAM lp)
{
    Window *w = find(h);
    return w ? call(w, m, wp, lp) : 0;
}

extern "C" HDC WINAPI BeginPaint(HWND h, PAINTSTRUCT *ps)
{
    Window *w = find(h);
    if (!w)
        return nullptr;
    w->needs_paint = false;
    // Window handles start at 0x10010 and go up by 4, so their lowest bit is clear; setting it
    // gives a non-null value that is no window's handle, 0x10011 for the first.
    HDC dc = reinterpret_cast<HDC>(reinterpret_cast<uintptr_t>(h) | 1);
    if (ps) {
        std::memset(ps, 0, sizeof *ps);
        ps->hdc = dc;
        // No smaller area is tracked: each paint covers the whole window.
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
    backend()->paint(*w);
    return TRUE;
}
