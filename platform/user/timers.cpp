// Timers: SetTimer and KillTimer, and which one fires next. A timer fires
// as one WM_TIMER however late the loop is, then is due a period on (on the
// real clock, on the machine-wide grid: clock_timer_due); of
// timers due together the one armed first fires first.
#include <algorithm>
#include <vector>

#include "clock.h"
#include "core.h"
#include "run_events.h"
#include "trace.h"

namespace flashdl {
namespace user {

namespace {

constexpr UINT kTimerMinimumMs = 10;  // Win32's USER_TIMER_MINIMUM

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT period;
    TIMERPROC proc;
    nsec due;
    uint64_t order;  // arming order, to break ties between timers due together
};

struct State {
    std::vector<Timer> timers;
    uint64_t timer_order = 0;
    UINT_PTR next_thread_timer = 0x7F00;
};

State s;

std::vector<Timer>::iterator find_timer(HWND h, UINT_PTR id)
{
    return std::find_if(s.timers.begin(), s.timers.end(), [&](const Timer &t) { return t.hwnd == h && t.id == id; });
}

}  // namespace

bool take_timer(MSG *out, const std::function<bool(HWND)> &wanted, bool remove)
{
    nsec now = clock_now();
    Timer *due = nullptr;
    for (Timer &t : s.timers)
        if (t.due <= now && wanted(t.hwnd) &&
            (!due || t.due < due->due || (t.due == due->due && t.order < due->order)))
            due = &t;
    if (!due)
        return false;
    DWORD ms = static_cast<DWORD>(now / kMs);
    *out = MSG{due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc), ms, {0, 0}};
    if (remove) {
        due->due = clock_timer_due(now, static_cast<nsec>(due->period) * kMs);
        trace("timer %lu fired", static_cast<unsigned long>(due->id));
    }
    return true;
}

void timers_drop_window(HWND h)
{
    s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(), [&](const Timer &t) { return t.hwnd == h; }),
                   s.timers.end());
}

void timers_reset() { s = State(); }

nsec next_deadline()
{
    nsec d = kForever;
    for (const Timer &t : s.timers)
        d = std::min(d, t.due);
    return d;
}

std::vector<TimerState> timers()
{
    std::vector<TimerState> r;
    for (const Timer &t : s.timers)
        r.push_back({t.hwnd, t.id, t.period, t.due});
    return r;
}

}  // namespace user
}  // namespace flashdl

using namespace flashdl;
using namespace flashdl::user;

extern "C" UINT_PTR WINAPI SetTimer(HWND h, UINT_PTR id, UINT ms, TIMERPROC proc)
{
    if (h && !find(h))
        return 0;
    if (!h) {
        bool known = false;
        for (const Timer &t : s.timers)
            known = known || (!t.hwnd && t.id == id);
        if (!known)
            id = s.next_thread_timer++;
    }
    UINT period = std::max(ms, kTimerMinimumMs);
    nsec due = clock_timer_due(clock_now(), static_cast<nsec>(period) * kMs);
    auto it = find_timer(h, id);
    if (it != s.timers.end())
        *it = Timer{h, id, period, proc, due, s.timer_order++};
    else
        s.timers.push_back(Timer{h, id, period, proc, due, s.timer_order++});
    trace("timer %lu armed %u", static_cast<unsigned long>(id), ms);
    run_event(RUN_TIMER_SET, 0, static_cast<int64_t>(ms), nullptr, nullptr, nullptr, 0);
    return h ? (id ? id : 1) : id;
}

extern "C" BOOL WINAPI KillTimer(HWND h, UINT_PTR id)
{
    auto it = find_timer(h, id);
    if (it == s.timers.end())
        return FALSE;
    s.timers.erase(it);
    trace("timer %lu killed", static_cast<unsigned long>(id));
    return TRUE;
}
