/*
 * Serves time from a real or a virtual source, picked by one process-wide flag, and numbers
 * message handling with a counter and a nesting depth. Nothing here waits; virtual time moves only
 * when a caller advances it. Real timer deadlines are shifted to the machine's scale, rounded
 * there and shifted back.
 */
#include "clock.h"

#include <chrono>

namespace flashdl {

namespace {
bool virtual_mode = false;
nsec virtual_now = 0;
const std::chrono::steady_clock::time_point real_start = std::chrono::steady_clock::now();
// Raised before a handler runs, so inside a message it is never the 0 that means outside.
uint64_t moment = 0;
int moment_depth = 0;  // messages dispatched inside one another
}  // namespace

uint64_t clock_moment() { return moment_depth > 0 ? moment : 0; }

void clock_moment_next() { moment++; }

// The end of a nested message's handling is a new moment for the one
// around it too: its loop may have waited.
ClockMoment::ClockMoment()
{
    moment_depth++;
    moment++;
}

ClockMoment::~ClockMoment()
{
    moment_depth--;
    moment++;
}

nsec clock_now() { return virtual_mode ? virtual_now : clock_real_now(); }

nsec clock_real_now()
{
    return static_cast<nsec>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - real_start)
                                 .count());
}

void clock_use_virtual()
{
    virtual_mode = true;
    virtual_now = 0;
}

bool clock_is_virtual() { return virtual_mode; }

void clock_advance_to(nsec t)
{
    if (virtual_mode && t > virtual_now)
        virtual_now = t;
}

nsec pace_due(nsec machine_now, nsec period)
{
    if (period == 0 || period % kPaceStep != 0)
        return machine_now + period;
    // For 100 ms armed at 1010 ms, earliest is 1095 and the result 1100; armed at 1016, 1101 gives
    // 1200.
    nsec earliest = machine_now + period - kPaceEarly;
    return (earliest + kPaceStep - 1) / kPaceStep * kPaceStep;
}

nsec clock_timer_due(nsec now, nsec period)
{
    if (virtual_mode)
        return now + period;
    nsec origin = static_cast<nsec>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(real_start.time_since_epoch()).count());
    return pace_due(now + origin, period) - origin;
}

}  // namespace flashdl
