// The message queue: posted messages, WM_QUIT, and the loop's calls
// PeekMessageA and DispatchMessageA, with the idle wait behind them.
//
// The program's loop polls and never blocks, so the waiting happens in
// PeekMessageA: when nothing can be returned, the backend waits for the
// next timer (on the virtual clock: the clock jumps there) and whatever is
// then due is returned at once.
#include <algorithm>
#include <deque>

#include "clock.h"
#include "core.h"
#include "trace.h"

namespace flashdl {
namespace user {

namespace {

struct State {
    std::deque<MSG> queue;
    QuitState quit;
    bool quit_pending = false;  // posted and not yet taken by a loop
    bool in_idle = false;
    nsec limit = kForever;  // the backend's last word on how far time may go
};

State s;

// What may be reported to the loop now, in Win32's order: posted messages,
// then WM_QUIT, then WM_PAINT, then WM_TIMER. `quit` false leaves WM_QUIT
// pending for whoever runs the program's loop.
bool take(MSG *out, HWND filter, UINT first, UINT last, bool remove, bool quit)
{
    auto wanted_message = [&](HWND h, UINT m) {
        if (filter && h != filter)
            return false;
        return (first == 0 && last == 0) || (m >= first && m <= last);
    };
    DWORD ms = static_cast<DWORD>(clock_now() / kMs);
    for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
        if (!wanted_message(it->hwnd, it->message))
            continue;
        *out = *it;
        if (remove)
            s.queue.erase(it);
        return true;
    }
    if (quit && s.quit_pending && !filter && wanted_message(nullptr, WM_QUIT)) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(s.quit.code), 0, ms, {0, 0}};
        if (remove) {
            s.quit_pending = false;
            s.quit.received = true;
            trace("quit %d", s.quit.code);
        }
        return true;
    }
    if (Window *w = window_to_paint([&](HWND h) { return wanted_message(h, WM_PAINT); })) {
        *out = MSG{w->hwnd, WM_PAINT, 0, 0, ms, {0, 0}};
        return true;
    }
    return take_timer(out, [&](HWND h) { return wanted_message(h, WM_TIMER); }, remove);
}

void wait_idle(nsec limit)
{
    nsec until = std::min(limit, next_deadline());
    if (until > clock_now() || until == kForever)
        backend()->wait(until);
}

}  // namespace

void queue_drop_window(HWND h)
{
    s.queue.erase(std::remove_if(s.queue.begin(), s.queue.end(), [&](const MSG &q) { return q.hwnd == h; }),
                  s.queue.end());
}

void queue_reset() { s = State(); }

nsec pump()
{
    MSG m;
    while (take(&m, nullptr, 0, 0, true, false))
        DispatchMessageA(&m);
    return next_deadline();
}

QuitState quit_state() { return s.quit; }

}  // namespace user
}  // namespace flashdl

using namespace flashdl;
using namespace flashdl::user;

extern "C" BOOL WINAPI PostMessageA(HWND h, UINT m, WPARAM wp, LPARAM lp)
{
    if (h && !find(h))
        return FALSE;
    s.queue.push_back(MSG{h, m, wp, lp, static_cast<DWORD>(clock_now() / kMs), {0, 0}});
    return TRUE;
}

extern "C" void WINAPI PostQuitMessage(int code)
{
    s.quit.posts++;
    s.quit.code = code;
    s.quit_pending = true;  // however often posted, one WM_QUIT
}

extern "C" BOOL WINAPI PeekMessageA(LPMSG m, HWND h, UINT first, UINT last, UINT remove)
{
    if (!m)
        return FALSE;
    bool rm = (remove & PM_REMOVE) != 0;
    if (take(m, h, first, last, rm, true))
        return TRUE;
    // A loop nested in a handler waits too, but only the top-level loop is
    // idle; either way time stays within the limit the backend last set.
    if (procedures_running() == 0 && !s.in_idle) {
        s.in_idle = true;
        s.limit = backend()->idle(clock_now());
        s.in_idle = false;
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
    ClockMoment moment;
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
