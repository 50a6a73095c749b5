// The window system core with the headless backend, on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "backend.h"
#include "clock.h"
#include "core.h"
#include "headless.h"
#include "icon.h"
#include "trace.h"
#include "win32.h"

using namespace flashdl;

namespace {

// A test window class whose procedure records every message it gets and
// lets each test decide what a message does.
std::vector<std::string> seen;
// Handlers by message, shared by all windows that use test_proc. One that must act for a single
// window compares the handle itself.
std::map<UINT, std::function<LRESULT(HWND, WPARAM, LPARAM)>> on;
// Entries stay after a window is destroyed, so its "destroy" line can still carry its name.
std::map<HWND, std::string> names;
// WM_CREATE arrives before CreateWindowExA returns the handle, so test_proc takes the name from
// here.
const char *pending_name = nullptr;  // the name of the window being created

// The count comes first because names[w] alone would insert an empty entry, and test_proc would
// then take the window as already named.
std::string name(HWND w) { return names.count(w) ? names[w] : "?"; }

LRESULT CALLBACK test_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    static const std::map<UINT, const char *> known = {
        {WM_CREATE, "create"}, {WM_DESTROY, "destroy"}, {WM_CLOSE, "close"}, {WM_COMMAND, "command"},
        {WM_TIMER, "timer"},   {WM_USER, "user"},       {WM_PAINT, "paint"}, {WM_USER + 1, "user1"}};
    // A window is named at its own WM_CREATE, before its handler runs. A handler that creates a
    // child overwrites pending_name, but by then the parent has its entry.
    if (m == WM_CREATE && !names.count(w) && pending_name)
        names[w] = pending_name;
    auto k = known.find(m);
    // Timers and commands also show wParam: timer 2 of "top" gives "top timer 2". Paints are left
    // out, so the exact lists the tests compare do not depend on painting.
    if (k != known.end() && m != WM_PAINT)
        seen.push_back(name(w) + " " + k->second + (m == WM_TIMER || m == WM_COMMAND ? " " + std::to_string(wp) : ""));
    // The message is recorded before its handler runs, so whatever the handler sends is listed
    // after it. A handler replaces the default processing, and it is called in place in the map:
    // it must not reassign or erase its own entry while it runs.
    auto h = on.find(m);
    if (h != on.end())
        return h->second(w, wp, lp);
    return DefWindowProcA(w, m, wp, lp);
}

// Gives each test a started headless system, empty records and the class "T". The handlers are
// cleared because they capture locals of the test that set them, which are gone when the next one
// starts.
class User : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The trace goes nowhere by default; the tests of the trace point it at a file of their
        // own.
        trace_to_file("/dev/null");
        headless::start();
        seen.clear();
        on.clear();
        names.clear();
        WNDCLASSA wc{};
        wc.lpfnWndProc = test_proc;
        wc.lpszClassName = "T";
        ASSERT_NE(RegisterClassA(&wc), 0);
    }
    void TearDown() override { trace_to_file(nullptr); }

    HWND top(const char *n = "top")
    {
        pending_name = n;
        HWND w = CreateWindowExA(0, "T", n, WS_CAPTION, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
        if (w)
            names[w] = n;
        return w;
    }
    HWND kid(HWND parent, const char *n, const char *cls = "T", DWORD style = 0, int id = 0)
    {
        pending_name = n;
        // For a child window the menu argument carries the control's id, which is why an integer
        // is passed as an HMENU.
        HWND w = CreateWindowExA(0, cls, n, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, parent,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
        // A button does not use test_proc, so it gets its name only here, after creation.
        if (w)
            names[w] = n;
        return w;
    }
};

TEST_F(User, SendMessageIsDirectAndNested)
{
    HWND a = top("a");
    // The two handlers bracket their work with lines in seen. "in user1" between "in user" and
    // "out user" shows that the inner send ran to its end before SendMessageA returned.
    on[WM_USER] = [&](HWND w, WPARAM, LPARAM) {
        seen.push_back("in user");
        SendMessageA(w, WM_USER + 1, 0, 0);
        seen.push_back("out user");
        return 7;
    };
    on[WM_USER + 1] = [](HWND, WPARAM, LPARAM) {
        seen.push_back("in user1");
        return 0;
    };
    seen.clear();
    EXPECT_EQ(SendMessageA(a, WM_USER, 0, 0), 7);
    EXPECT_EQ(seen, (std::vector<std::string>{"a user", "in user", "a user1", "in user1", "out user"}));
    EXPECT_EQ(SendMessageA(reinterpret_cast<HWND>(0x1234), WM_USER, 0, 0), 0);  // no such window
}

TEST_F(User, CreateSendsWmCreateBeforeReturning)
{
    // A marker that is neither null nor a created window, so the handler can tell that top() has
    // not yet assigned its result.
    HWND returned = reinterpret_cast<HWND>(1);
    HWND inside = nullptr;
    on[WM_CREATE] = [&](HWND w, WPARAM, LPARAM) {
        inside = w;
        EXPECT_TRUE(IsWindow(w));
        EXPECT_EQ(returned, reinterpret_cast<HWND>(1));  // the caller has no handle yet
        EXPECT_TRUE(SetTimer(w, 2, 300, nullptr));       // the window can be used already
        return 0;
    };
    returned = top();
    EXPECT_EQ(returned, inside);
    // The timer set during WM_CREATE must survive the rest of the creation.
    EXPECT_TRUE(headless::timer(returned, 2));
}

TEST_F(User, CreationRefusedOrClosedInsideWmCreateReturnsNull)
{
    struct Case {
        const char *what;
        std::function<LRESULT(HWND, WPARAM, LPARAM)> create;
        int quits;
    } cases[] = {
        {"returns -1", [](HWND, WPARAM, LPARAM) { return -1; }, 0},
        {"closes itself", [](HWND w, WPARAM, LPARAM) { SendMessageA(w, WM_CLOSE, 0, 0); return 0; }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a reset system, so windows and quit posts of the case before do
        // not count; the class is then registered again for top() and kid().
        headless::reset();
        WNDCLASSA wc{};
        wc.lpfnWndProc = test_proc;
        wc.lpszClassName = "T";
        RegisterClassA(&wc);
        seen.clear();
        HWND made = nullptr;
        // The child's WM_CREATE comes back into this same handler. made is set before kid() is
        // called, and that ends the recursion: the second call returns at once. LRESULT(0) gives
        // both returns the one type a lambda without a declared result needs.
        on[WM_CREATE] = [&](HWND w, WPARAM wp, LPARAM lp) {
            if (made)
                return LRESULT(0);  // the child
            made = w;
            kid(w, "child");
            return c.create(w, wp, lp);
        };
        on[WM_DESTROY] = [&](HWND, WPARAM, LPARAM) {
            if (c.quits)
                PostQuitMessage(0);
            return 0;
        };
        // In the second case the handler itself returns 0, which would accept the window. Creation
        // must still give null, because WM_CLOSE went to DefWindowProcA and destroyed the window
        // meanwhile.
        EXPECT_EQ(top("w"), nullptr);
        EXPECT_FALSE(IsWindow(made));
        EXPECT_TRUE(headless::top_windows().empty());
        // The window and the child it made are destroyed, parent first.
        std::vector<std::string> want = {"w create", "child create"};
        if (c.quits)
            want.push_back("w close");
        want.insert(want.end(), {"w destroy", "child destroy"});
        EXPECT_EQ(seen, want);
        // Both windows run the WM_DESTROY handler, so the closing case posts 2 * 1 = 2 times and
        // the refused one 2 * 0 = 0.
        EXPECT_EQ(headless::quit().posts, 2 * c.quits);  // the window's and the child's
    }
}

TEST_F(User, DestroyOrderAndQuitPosting)
{
    HWND main = top("main");
    HWND b1 = kid(main, "b1", "button", BS_PUSHBUTTON, 1);
    HWND p0 = kid(main, "p0");
    HWND p1 = kid(main, "p1");
    HWND grand = kid(p1, "grand");
    SetTimer(main, 1, 100, nullptr);
    SetTimer(p0, 2, 100, nullptr);
    // Runs for main, p0, p1 and grand. Only main's call checks that the tree below it is intact,
    // and it destroys b1 itself, so the system's own pass over the children has to cope with one
    // already gone.
    on[WM_DESTROY] = [&](HWND w, WPARAM, LPARAM) {
        if (w == main) {
            EXPECT_TRUE(KillTimer(w, 1));  // its timers still exist here
            // The main window's children still exist while it is told.
            EXPECT_TRUE(IsWindow(p0) && IsWindow(grand));
            EXPECT_TRUE(DestroyWindow(b1));  // a window destroying some children itself
        }
        PostQuitMessage(0);
        return 0;
    };
    seen.clear();
    EXPECT_TRUE(DestroyWindow(main));
    // A parent is told before its children: main before p0 and p1, p1 before grand. b1 has no line
    // because a button does not go through test_proc.
    EXPECT_EQ(seen, (std::vector<std::string>{"main destroy", "p0 destroy", "p1 destroy", "grand destroy"}));
    for (HWND w : {main, b1, p0, p1, grand})
        EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(DestroyWindow(main));  // already gone: harmless
    EXPECT_FALSE(DestroyWindow(b1));
    // One post each from main, p0, p1 and grand.
    EXPECT_EQ(headless::quit().posts, 4);
    EXPECT_FALSE(headless::timer(p0, 2));  // gone with its window

    // However many posts, the loop sees one WM_QUIT and then nothing.
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(m.wParam, 0u);
    EXPECT_TRUE(headless::quit().received);
    // With the queue empty PeekMessageA waits on the virtual clock. The hook bounds that wait to
    // one second ahead, after which the call returns FALSE.
    headless::set_idle_hook([](nsec now) { return now + kSec; });
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(User, DefWindowProcCloseDestroys)
{
    HWND w = top();
    EXPECT_TRUE(headless::close(w));
    EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(headless::close(w));
    // No handler is set for WM_CLOSE, so the destroy comes from DefWindowProcA. The second close
    // adds nothing, as the window no longer exists.
    EXPECT_EQ(seen, (std::vector<std::string>{"top create", "top close", "top destroy"}));
}

TEST_F(User, ButtonsCheckAndClick)
{
    HWND main = top("main");
    HWND box = kid(main, "box", "button", BS_AUTOCHECKBOX, 4);
    HWND push = kid(main, "push", "button", BS_DEFPUSHBUTTON, 15);
    std::vector<std::pair<WPARAM, LPARAM>> commands;
    on[WM_COMMAND] = [&](HWND, WPARAM wp, LPARAM lp) {
        commands.push_back({wp, lp});
        return 0;
    };

    EXPECT_EQ(SendMessageA(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_TRUE(headless::click(box));  // toggles, then tells the parent
    EXPECT_EQ(headless::check(box), BST_CHECKED);
    EXPECT_TRUE(headless::click(box));
    EXPECT_EQ(headless::check(box), BST_UNCHECKED);
    SendMessageA(box, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessageA(box, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(commands.size(), 2u);  // BM_SETCHECK notifies nobody
    // The low word of wParam is the control's id and the high word the notification. BN_CLICKED is
    // 0, so the value is just 4, and the push button's command below can be compared with plain
    // 15.
    EXPECT_EQ(commands[0].first, static_cast<WPARAM>(4 | (BN_CLICKED << 16)));
    EXPECT_EQ(commands[0].second, reinterpret_cast<LPARAM>(box));

    // A push button has no check state.
    SendMessageA(push, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessageA(push, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_TRUE(headless::click_id(main, 15));
    EXPECT_EQ(commands.back().first, 15u);

    // Disabled: the operator's click does nothing at all.
    EXPECT_FALSE(EnableWindow(box, FALSE));  // was enabled
    EXPECT_FALSE(IsWindowEnabled(box));
    EXPECT_FALSE(headless::click(box));
    // Still the state that BM_SETCHECK left: the ignored click has not toggled it.
    EXPECT_EQ(headless::check(box), BST_CHECKED);
    // Two clicks on the box and one on the push button; the click on the disabled box adds none.
    EXPECT_EQ(commands.size(), 3u);
    EXPECT_TRUE(EnableWindow(box, TRUE));  // was disabled
    EXPECT_TRUE(headless::click(box));
    EXPECT_EQ(headless::check(box), BST_UNCHECKED);
    EXPECT_FALSE(headless::click_id(main, 99));
}

// Once every window is painted the loop stops looking for one to paint; a
// window the display invalidates later (a real window uncovered) still gets
// its WM_PAINT, and only once.
TEST_F(User, APaintAfterTheLoopWentQuietStillComes)
{
    HWND w = top();
    ShowWindow(w, SW_SHOWNORMAL);
    MSG m;
    int paints = 0;
    // The comma makes the body count first and then dispatch. Dispatching matters: WM_PAINT keeps
    // coming until the window is validated, which DefWindowProcA does here.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        paints += m.message == WM_PAINT, DispatchMessageA(&m);
    ASSERT_EQ(paints, 1);
    // Establishes the quiet state the test is about: the loop has looked once more and found
    // nothing to paint.
    ASSERT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    user::invalidate(w);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_PAINT));
    EXPECT_EQ(m.hwnd, w);
    DispatchMessageA(&m);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) << "a painted window was painted again";
}

TEST_F(User, WindowText)
{
    HWND w = top("Title");
    char buf[16];
    EXPECT_EQ(GetWindowTextA(w, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "Title");
    EXPECT_TRUE(SetWindowTextA(w, "a longer text than the buffer"));
    // The size includes the terminator, so 6 leaves room for five characters of the longer text.
    EXPECT_EQ(GetWindowTextA(w, buf, 6), 5);
    EXPECT_STREQ(buf, "a lon");
    EXPECT_TRUE(SetWindowTextA(w, ""));
    EXPECT_EQ(headless::text(w), "");
    EXPECT_EQ(GetWindowTextA(w, buf, 0), 0);
}

TEST_F(User, PaneNumbersCountChildrenOfTheirClass)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = test_proc;
    wc.lpszClassName = "MSG";
    ASSERT_TRUE(RegisterClassA(&wc));
    EXPECT_FALSE(RegisterClassA(&wc));  // a class is registered once
    HWND main = top("main");
    HWND b = kid(main, "b", "button", 0, 12);
    HWND m0 = kid(main, "m0", "MSG");
    HWND t0 = kid(main, "t0", "T");
    HWND m1 = kid(main, "m1", "MSG");
    EXPECT_EQ(headless::children(main), (std::vector<HWND>{b, m0, t0, m1}));
    // m1 is the fourth child but the second of class "MSG", so its pane number is 1. Likewise t0,
    // created after m0, is number 0 because it is the first of class "T".
    EXPECT_EQ(headless::pane(main, 1), m1);
    EXPECT_EQ(headless::state(t0)->pane, 0);
    // A lookup by control id, which is independent of pane numbers: b was created with id 12.
    EXPECT_EQ(headless::child(main, 12), b);
    EXPECT_EQ(headless::top_window("T"), main);
}

// A loop of the system's kind, for the tests that drive one.
int run_loop(int *calls = nullptr)
{
    MSG m;
    for (;;) {
        if (calls)
            ++*calls;
        // The loop has no wait of its own. Unless PeekMessageA idles inside, this line would spin,
        // and calls would grow without the clock moving.
        if (!PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
            continue;
        // WM_QUIT carries the code given to PostQuitMessage, so a window that posts 3 makes the
        // loop return 3.
        if (m.message == WM_QUIT)
            return static_cast<int>(m.wParam);
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

TEST_F(User, PollingLoopIdlesToA90SecondTimer)
{
    HWND w = top();
    SetTimer(w, 1, 90000, nullptr);
    on[WM_TIMER] = [](HWND w, WPARAM id, LPARAM) {
        KillTimer(w, id);
        DestroyWindow(w);
        return 0;
    };
    on[WM_DESTROY] = [](HWND, WPARAM, LPARAM) {
        PostQuitMessage(3);
        return 0;
    };
    int calls = 0;
    EXPECT_EQ(run_loop(&calls), 3);
    // The virtual clock goes straight to the due time, 90000 ms, and no further.
    EXPECT_EQ(clock_now(), 90 * kSec);
    EXPECT_LE(calls, 6);  // the first PeekMessageA waits; no spinning at all
}

TEST_F(User, TimersFireOncePerDueAndKilledOnesNever)
{
    HWND w = top();
    std::vector<std::pair<WPARAM, nsec>> fired;
    on[WM_TIMER] = [&](HWND, WPARAM id, LPARAM) {
        fired.push_back({id, clock_now()});
        return 0;
    };
    SetTimer(w, 1, 100, nullptr);  // periodic until killed
    SetTimer(w, 2, 250, nullptr);
    SetTimer(w, 3, 50, nullptr);
    KillTimer(w, 3);
    // The end time is inclusive: timer 1 fires at 100, 200 and also 300 ms. Timer 2 fires at 250
    // and would next be due at 500; timer 3 was killed before its first 50 ms passed.
    headless::run_until(300 * kMs);
    EXPECT_EQ(fired, (std::vector<std::pair<WPARAM, nsec>>{
                         {1, 100 * kMs}, {1, 200 * kMs}, {2, 250 * kMs}, {1, 300 * kMs}}));

    // A loop that looks late gets one WM_TIMER, not one per period missed.
    fired.clear();
    clock_advance_to(1000 * kMs);
    MSG m;
    int timers = 0;
    // At 1000 ms timer 1 has missed seven due times, 400 to 1000, yet gives one message. Once
    // nothing is due, PeekMessageA moves the clock to the next due time, and the second condition
    // then ends the loop before that later tick is counted. Nothing is dispatched here, so the
    // handler does not run.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE) && clock_now() == 1000 * kMs)
        timers += m.message == WM_TIMER && m.wParam == 1;
    EXPECT_EQ(timers, 1);

    // Due but not yet taken, then killed: it never comes.
    headless::reset();
    WNDCLASSA wc{};
    wc.lpfnWndProc = test_proc;
    wc.lpszClassName = "T";
    RegisterClassA(&wc);
    w = top();
    SetTimer(w, 1, 100, nullptr);
    clock_advance_to(200 * kMs);
    EXPECT_TRUE(KillTimer(w, 1));
    EXPECT_FALSE(KillTimer(w, 1));
    // Another kind of message may still be waiting for the new window, so only a WM_TIMER counts
    // as a failure.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE) && m.message == WM_TIMER);
}

TEST_F(User, TimerReArmedFromItsHandler)
{
    HWND w = top();
    std::vector<nsec> ticks;
    // Three ticks in all: the first, at 200 ms, arms 7000 and leads to 7200; the second arms 100
    // and leads to 7300; the third arms nothing. KillTimer has to come before SetTimer, as both
    // use id 1 and the other order would kill the new timer.
    on[WM_TIMER] = [&](HWND w, WPARAM id, LPARAM) {
        // The system's way: every tick is a one-shot, armed again when needed.
        KillTimer(w, id);
        ticks.push_back(clock_now());
        if (ticks.size() < 3)
            SetTimer(w, 1, ticks.size() == 1 ? 7000 : 100, nullptr);
        return 0;
    };
    SetTimer(w, 1, 100, nullptr);
    SetTimer(w, 1, 200, nullptr);  // the same id again: re-armed, not doubled
    headless::run_until(60 * kSec);
    EXPECT_EQ(ticks, (std::vector<nsec>{200 * kMs, 7200 * kMs, 7300 * kMs}));
    EXPECT_FALSE(headless::timer(w, 1));
    // The run goes on to its end time although nothing is due after 7300 ms.
    EXPECT_EQ(headless::now(), 60 * kSec);
}

TEST_F(User, PostedMessagesComeBeforeTimersAndQuitLast)
{
    HWND w = top();
    SetTimer(w, 1, 100, nullptr);
    // The timer is due before anything is posted, so taking messages in order of time would give
    // WM_TIMER first.
    clock_advance_to(100 * kMs);
    PostMessageA(w, WM_USER, 1, 0);
    PostQuitMessage(0);
    PostMessageA(w, WM_USER, 2, 0);
    std::vector<std::pair<UINT, WPARAM>> got;
    MSG m;
    // i is tested before PeekMessageA is called, so exactly three messages are taken and the due
    // timer stays pending for the checks below. The second WM_USER was posted after
    // PostQuitMessage and still comes before WM_QUIT.
    for (int i = 0; i < 3 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); i++)
        got.push_back({m.message, m.wParam});
    EXPECT_EQ(got, (std::vector<std::pair<UINT, WPARAM>>{{WM_USER, 1}, {WM_USER, 2}, {WM_QUIT, 0}}));

    // PM_NOREMOVE leaves the message where it is.
    PostMessageA(w, WM_USER, 3, 0);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, 3u);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));

    // Messages for a window that is gone are dropped with it.
    PostMessageA(w, WM_USER, 4, 0);
    DestroyWindow(w);
    EXPECT_FALSE(PostMessageA(w, WM_USER, 5, 0));
    headless::run_idle();
    // Messages 1 to 3 were taken but not dispatched, 4 went with the window and 5 was refused, so
    // the procedure has seen no WM_USER.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "top user"), 0);
}

TEST_F(User, IdleHookDrivesALoopAndBoundsTime)
{
    HWND main = top("main");
    HWND go = kid(main, "go", "button", BS_PUSHBUTTON, 12);
    on[WM_COMMAND] = [&](HWND w, WPARAM, LPARAM) {
        SetTimer(w, 1, 500, nullptr);
        return 0;
    };
    on[WM_TIMER] = [&](HWND w, WPARAM id, LPARAM) {
        KillTimer(w, id);
        SetWindowTextA(w, "ticked");
        return 0;
    };
    std::vector<nsec> calls;
    // Called when the loop has nothing left to do. Its result is the latest time to idle to; a
    // timer due earlier ends the wait sooner.
    headless::set_idle_hook([&](nsec now) -> nsec {
        calls.push_back(now);
        // The hook is called twice at 2 s. The count lets only the first of these calls click;
        // otherwise each call would click again and time would not move on.
        if (now == 2 * kSec && calls.size() == 2) {
            headless::click(go);
            return now;  // settle at this time, then look again
        }
        if (headless::text(main) == "ticked")
            headless::close(main);
        // From 0 the wait runs to 2 s. The settled call at 2 s allows 10 s, but the timer armed by
        // the click is due 500 ms later, so the next call comes at 2.5 s, when the text is
        // "ticked" and the window is closed.
        return now < 2 * kSec ? 2 * kSec : 10 * kSec;
    });
    on[WM_DESTROY] = [](HWND, WPARAM, LPARAM) {
        PostQuitMessage(0);
        return 0;
    };
    EXPECT_EQ(run_loop(), 0);
    // At 0 idle; at 2 s (the limit) the click; at 2 s settled; at 2.5 s the tick.
    EXPECT_EQ(calls, (std::vector<nsec>{0, 2 * kSec, 2 * kSec, 2500 * kMs}));
    EXPECT_EQ(clock_now(), 2500 * kMs);
}

TEST_F(User, MessageBoxesAnsweredFromTheScript)
{
    HWND w = top();
    // One answer is queued, and the first box that offers a choice uses it up.
    headless::answer_next(IDYES);
    EXPECT_EQ(MessageBoxA(w, "one", "WARNING", MB_YESNO | MB_ICONEXCLAMATION), IDYES);
    EXPECT_EQ(MessageBoxA(w, "two", "Error Message", MB_OK | MB_ICONHAND), IDOK);  // takes no answer
    clock_advance_to(3 * kSec);
    EXPECT_EQ(MessageBoxA(w, "three", "WARNING", MB_YESNO), IDNO);  // script empty: No
    ASSERT_EQ(headless::boxes().size(), 3u);
    // Boxes are kept in the order shown, so index 2 is the third, the one shown after the clock
    // moved to 3 s.
    const headless::Box &b = headless::boxes()[2];
    EXPECT_EQ(b.caption, "WARNING");
    EXPECT_EQ(b.text, "three");
    EXPECT_EQ(b.answer, IDNO);
    EXPECT_EQ(b.time, 3 * kSec);
    EXPECT_EQ(b.owner, w);
    MessageBeep(0);
    EXPECT_EQ(headless::beeps(), 1);
}

TEST_F(User, StartUpFailureInjection)
{
    headless::fail_register_class("Modem");
    WNDCLASSA wc{};
    wc.lpfnWndProc = test_proc;
    wc.lpszClassName = "Modem";
    EXPECT_EQ(RegisterClassA(&wc), 0);
    wc.lpszClassName = "MSG";
    EXPECT_NE(RegisterClassA(&wc), 0);

    HWND main = top("main");
    // The number says which creation of the class fails, counted from here, and only that one
    // does: the third "MSG" is refused and the fourth succeeds.
    headless::fail_create("MSG", 3);
    headless::fail_create("button", 2);
    std::vector<bool> made;
    for (int i = 0; i < 4; i++)
        made.push_back(kid(main, "p", "MSG") != nullptr);
    EXPECT_EQ(made, (std::vector<bool>{true, true, false, true}));
    EXPECT_TRUE(kid(main, "b", "button"));
    seen.clear();
    // This is the second button, the one set to fail above. It is counted together with the
    // "button" before it although the spelling differs.
    EXPECT_FALSE(kid(main, "b", "BUTTON"));  // class names match without regard to case
    EXPECT_TRUE(seen.empty());               // a failed creation sends nothing
    EXPECT_FALSE(CreateWindowExA(0, "nope", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(User, IconsByName)
{
    HICON before = LoadIconA(nullptr, "ICON_1");
    ASSERT_NE(before, nullptr);  // a handle even before the image exists
    // Four ARGB pixels for a 2 by 2 image; index 3 is the last of them, which the check below
    // reads back.
    const uint32_t px[4] = {0xFF000000, 0xFFFFFFFF, 0xFF00FF00, 0xFFFF0000};
    user_add_icon("ICON_1", 2, 2, px);
    int w = 0, h = 0;
    const uint32_t *argb = nullptr;
    ASSERT_TRUE(user_icon_image(LoadIconA(nullptr, "icon_1"), &w, &h, &argb));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(argb[3], 0xFFFF0000u);
    // The handle taken before the image was added now finds it, so a handle stands for the name
    // and not for an image. Null is accepted for results the caller does not want.
    EXPECT_TRUE(user_icon_image(before, nullptr, nullptr, nullptr));
    // A name without an image still yields a handle, but asking for its image fails.
    EXPECT_FALSE(user_icon_image(LoadIconA(nullptr, "ICON_2"), &w, &h, &argb));
    EXPECT_NE(LoadCursorA(nullptr, IDC_ARROW), nullptr);
}

// Lines come without their newline. A file that cannot be opened gives an empty list, which then
// fails the comparison in the test.
std::vector<std::string> read_lines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

TEST_F(User, TraceLines)
{
    std::string path = ::testing::TempDir() + "user_trace.txt";
    // Opening a trace appends to the file, so lines left by an earlier run would break the exact
    // comparison below.
    std::remove(path.c_str());
    trace_to_file(path.c_str());
    WNDCLASSA wc{};
    wc.lpfnWndProc = test_proc;
    wc.lpszClassName = "MSG";
    RegisterClassA(&wc);
    wc.lpszClassName = "Modem";
    RegisterClassA(&wc);
    on[WM_DESTROY] = [](HWND, WPARAM, LPARAM) {
        PostQuitMessage(0);
        return 0;
    };
    // Created directly because top() uses class "T", while the expected lines need a "Modem"
    // window.
    HWND main = CreateWindowExA(0, "Modem", "Zorv", WS_CAPTION, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    HWND dl = kid(main, "dl", "button", BS_PUSHBUTTON, 12);
    HWND com = kid(main, "com", "button", BS_AUTOCHECKBOX, 0);
    HWND p0 = kid(main, "p0", "MSG");
    HWND p1 = kid(main, "p1", "MSG");
    SetWindowTextA(p1, "Detect ATI3\r\n");
    SetWindowTextA(p1, "Detect ATI3\r\n");  // unchanged: not traced
    SetWindowTextA(main, "New title");
    SetWindowTextA(p0, "");
    EnableWindow(dl, FALSE);
    EnableWindow(dl, FALSE);                 // unchanged
    headless::click(dl);
    // Gives two lines, the click and the new state. The BM_SETCHECK that follows finds the box
    // already checked and adds none.
    headless::click(com);
    SendMessageA(com, BM_SETCHECK, BST_CHECKED, 0);  // unchanged
    SetTimer(main, 2, 300, nullptr);
    headless::run_until(300 * kMs);
    KillTimer(main, 2);
    MessageBoxA(main, "No any COM port can be detect", "Error Message", MB_OK | MB_ICONHAND);
    MessageBeep(0);
    headless::close(main);
    MSG m;
    // WM_QUIT is taken while the trace is still open. main, p0 and p1 each post a quit, yet the
    // file has a single "quit 0".
    PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);
    trace_to_file(nullptr);
    // Control characters are written as escapes, so a text ending in CR LF stays on one line of
    // the file.
    EXPECT_EQ(read_lines(path), (std::vector<std::string>{
                                    "[   0.000] window \"Modem\" \"Zorv\"",
                                    "[   0.000] button 12 \"dl\" created",
                                    "[   0.000] button 0 \"com\" created",
                                    "[   0.000] pane 0 \"p0\" created",
                                    "[   0.000] pane 1 \"p1\" created",
                                    "[   0.000] pane 1 \"Detect ATI3\\r\\n\"",
                                    "[   0.000] title \"New title\"",
                                    "[   0.000] pane 0 \"\"",
                                    "[   0.000] button 12 disabled",
                                    "[   0.000] click 12 ignored (disabled)",
                                    "[   0.000] click 0",
                                    "[   0.000] button 0 checked",
                                    "[   0.000] timer 2 armed 300",
                                    "[   0.300] timer 2 fired",
                                    "[   0.300] timer 2 killed",
                                    "[   0.300] box \"Error Message\" \"No any COM port can be detect\" -> OK",
                                    "[   0.300] beep",
                                    "[   0.300] close \"Modem\"",
                                    "[   0.300] window \"Modem\" destroyed",
                                    "[   0.300] quit 0",
                                }));
}

// Run after run appended to one file: each under its own header, its lines
// stamped with the seconds since that header, not since the clock started.
TEST_F(User, EachRunInATraceCountsFromItsHeader)
{
    std::string path = ::testing::TempDir() + "user_trace_runs.txt";
    std::remove(path.c_str());
    trace_to_file(path.c_str());
    // The clock is moved before the header so that the two ways of counting differ: "one" comes at
    // 2.25 s on the clock but 0.250 s after its header.
    clock_advance_to(2 * kSec);
    trace_begin("first run");
    clock_advance_to(2250 * kMs);
    trace("one");
    // Opening the same path again must keep the first run's lines. The second header comes at 7 s,
    // so "three" at 8.5 s is stamped 1.500.
    trace_to_file(path.c_str());
    clock_advance_to(7 * kSec);
    trace_begin("second run");
    trace("two");
    clock_advance_to(8500 * kMs);
    trace("three");
    trace_to_file(nullptr);
    EXPECT_EQ(read_lines(path), (std::vector<std::string>{
                                    "==== first run",
                                    "[   0.250] one",
                                    "==== second run",
                                    "[   0.000] two",
                                    "[   1.500] three",
                                }));
}

}  // namespace
