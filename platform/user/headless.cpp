// The headless backend: keeps nothing the core does not already keep, except
// the boxes, the scripted answers and the idle hook.
#include "headless.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>

#include "box_answers.h"
#include "output_waits.h"
#include "stop_signals.h"
#include "trace.h"

namespace flashdl {
namespace headless {

namespace {

class Headless : public user::Backend {
public:
    std::vector<Box> boxes;
    std::deque<int> answers;
    std::function<nsec(nsec)> hook;
    int beeps = 0;
    long stuck = 0;  // waits in a row that had nothing to wait for
    std::vector<struct pollfd> poll_set;  // kept: a real-clock wait comes every tick

    int message_box(HWND owner, const char *text, const char *caption, UINT type,
                    const std::vector<std::string> &reasons) override
    {
        int answer = next_box_answer(type, &answers);
        boxes.push_back(Box{owner, caption, text, type, answer, clock_now(), reasons});
        return answer;
    }

    void beep(UINT) override { beeps++; }

    nsec idle(nsec now) override { return hook ? hook(now) : user::kForever; }

    void wait(nsec deadline) override
    {
        if (clock_is_virtual()) {
            if (deadline != user::kForever) {
                stuck = 0;
                clock_advance_to(deadline);
                return;
            }
            // Nothing is armed and nothing can come. A test that peeks once
            // just gets no message; a loop polling on would spin at this
            // instant for ever, so it is stopped with the reason.
            if (++stuck == 1000000) {
                std::fprintf(stderr, "headless: the message loop polls with nothing pending and no time limit\n");
                std::abort();
            }
            return;
        }
        // To the nanosecond, not the millisecond: processes whose timers
        // are due at one instant then also ask the kernel for one instant,
        // and it wakes them together.
        struct timespec limit = {0, 0};
        struct timespec *timeout = nullptr;
        if (deadline != user::kForever) {
            nsec t = clock_now();
            nsec left = std::min<nsec>(deadline > t ? deadline - t : 0, nsec(1) << 50);
            limit = timespec_of(left);
            timeout = &limit;
        }
        // A caught signal wakes the wait; the driver takes it when idle. A
        // port's output that the kernel can take more of is pushed on here.
        std::vector<struct pollfd> &set = poll_set;
        set.clear();
        if (user::stop_signal_fd() >= 0)
            set.push_back(pollfd{user::stop_signal_fd(), POLLIN, 0});
        output_waits_poll_set(&set);
        if (ppoll(set.data(), set.size(), timeout, nullptr) > 0)
            output_waits_ready(set);
    }
};

Headless &H()
{
    static Headless h;
    return h;
}

}  // namespace

void start()
{
    clock_use_virtual();
    if (!trace_enabled())
        trace_to_stdout();
    user::reset();
    Headless &h = H();
    h.boxes.clear();
    h.answers.clear();
    h.hook = nullptr;
    h.beeps = 0;
    h.stuck = 0;
    user::set_backend(&h);
}

void reset() { start(); }

user::Backend *backend() { return &H(); }

nsec now() { return clock_now(); }

void run_until(nsec t)
{
    for (;;) {
        nsec next = user::pump();
        if (next > t || next == user::kForever)
            break;
        clock_advance_to(next);
    }
    clock_advance_to(t);
    user::pump();
}

void run_idle() { run_until(clock_now()); }

void set_idle_hook(std::function<nsec(nsec)> hook) { H().hook = std::move(hook); }

bool click(HWND b) { return user::click(b); }

bool click_id(HWND parent, int id)
{
    HWND b = child(parent, id);
    return b && user::click(b);
}

bool close(HWND top) { return user::close(top); }

void answer_next(int answer) { H().answers.push_back(answer); }

bool exists(HWND w) { return user::window(w) != nullptr; }

std::string text(HWND w)
{
    const user::WindowState *s = user::window(w);
    return s ? s->text : std::string();
}

std::string reason(HWND w)
{
    const user::WindowState *s = user::window(w);
    return s ? s->reason : std::string();
}

int check(HWND w)
{
    const user::WindowState *s = user::window(w);
    return s ? s->check : BST_UNCHECKED;
}

bool enabled(HWND w)
{
    const user::WindowState *s = user::window(w);
    return s && s->enabled;
}

bool visible(HWND w)
{
    const user::WindowState *s = user::window(w);
    return s && s->visible;
}

std::vector<HWND> top_windows() { return user::top_windows(); }

HWND top_window(const char *class_name)
{
    for (HWND w : user::top_windows()) {
        const user::WindowState *s = user::window(w);
        if (!class_name || s->class_name == class_name)
            return w;
    }
    return nullptr;
}

std::vector<HWND> children(HWND parent)
{
    const user::WindowState *s = user::window(parent);
    return s ? s->children : std::vector<HWND>();
}

HWND child(HWND parent, int id)
{
    for (HWND c : children(parent))
        if (user::window(c)->id == id)
            return c;
    return nullptr;
}

HWND pane(HWND parent, int n)
{
    for (HWND c : children(parent)) {
        const user::WindowState *s = user::window(c);
        if (s->kind == user::Kind::pane && s->pane == n)
            return c;
    }
    return nullptr;
}

const user::WindowState *state(HWND w) { return user::window(w); }

const std::vector<Box> &boxes() { return H().boxes; }

int beeps() { return H().beeps; }

Quit quit()
{
    user::QuitState q = user::quit_state();
    return Quit{q.posts, q.code, q.received};
}

std::optional<Timer> timer(HWND w, UINT_PTR id)
{
    for (const user::TimerState &t : user::timers())
        if (t.hwnd == w && t.id == id)
            return Timer{t.period_ms, t.due};
    return std::nullopt;
}

void fail_register_class(const char *class_name) { user::fail_register_class(class_name); }

void fail_create(const char *class_name, int nth) { user::fail_create(class_name, nth); }

}  // namespace headless
}  // namespace flashdl
