// Timers on the real clock: the machine-wide grid that every process at the
// system's pace shares. Nothing here waits; what is checked is when the
// timers are due.
#include <gtest/gtest.h>

#include <chrono>

#include "backend.h"
#include "clock.h"
#include "win32.h"

using namespace flashdl;

namespace {

// On the real clock, timers at the system's pace come due on one grid for
// every process; a timer re-armed from its own tick keeps it, a period that
// is not whole steps keeps its own length, and nothing comes due more than
// the allowed early margin before its period has passed.
TEST(Pace, TimersAtTheSystemsPaceComeDueOnTheMachinesGrid)
{
    const nsec g = 1234 * kPaceStep;  // some instant on the grid
    struct Case {
        const char *what;
        nsec now, period, due;
    } cases[] = {
        {"re-armed from its own tick, a little late", g + 2 * kMs, 100 * kMs, g + 100 * kMs},
        {"re-armed as late as the margin allows", g + kPaceEarly, 100 * kMs, g + 100 * kMs},
        {"re-armed later than that: the next step", g + kPaceEarly + 1, 100 * kMs, g + 200 * kMs},
        {"armed on the grid", g, 300 * kMs, g + 300 * kMs},
        {"armed between steps: the step after", g + 40 * kMs, 100 * kMs, g + 200 * kMs},
        {"a wait of seconds", g + 1 * kMs, 7000 * kMs, g + 7000 * kMs},
        {"a period of no whole steps", g + 3 * kMs, 150 * kMs, g + 153 * kMs},
        {"the shortest timer", g + 3 * kMs, 10 * kMs, g + 13 * kMs},
    };
    for (const Case &c : cases) {
        nsec due = pace_due(c.now, c.period);
        EXPECT_EQ(due, c.due) << c.what;
        EXPECT_GE(due + kPaceEarly, c.now + c.period) << c.what << ": too early";
    }
}

// The wiring: SetTimer on the real clock (this process never starts the
// virtual one) puts the tick's due time on the grid of the machine's
// monotonic clock, which another process reads the same.
TEST(Pace, SetTimerOnTheRealClockIsDueOnTheMachinesGrid)
{
    ASSERT_FALSE(clock_is_virtual());
    for (UINT ms : {100u, 300u, 7000u}) {
        UINT_PTR id = SetTimer(nullptr, 0, ms, nullptr);
        nsec now = clock_now();
        nsec origin = static_cast<nsec>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count()) -
                      clock_real_now();
        nsec due = 0;
        for (const user::TimerState &t : user::timers())
            if (t.id == id)
                due = t.due;
        ASSERT_NE(due, 0u) << ms;
        KillTimer(nullptr, id);
        nsec off_grid = (due + origin) % kPaceStep;
        // The origin is read a moment after the clock: a few microseconds.
        EXPECT_TRUE(off_grid < kMs || off_grid > kPaceStep - kMs) << ms << " ms: " << off_grid << " ns off";
        EXPECT_GE(due + kPaceEarly, now + ms * kMs) << ms;
        EXPECT_LE(due, now + ms * kMs + kPaceStep) << ms;
    }
}

}  // namespace
