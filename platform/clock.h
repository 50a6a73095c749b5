// clock.h - the one source of time for everything under platform/.
//
// Two clocks behind one interface: the real monotonic clock, and a virtual
// clock that stands still until the headless backend moves it to the next
// deadline. The system never reads time itself: it gets it only through
// timers, which run on this clock.
#pragma once
#include <cstdint>
#include <ctime>

namespace flashdl {

using nsec = uint64_t;  // nanoseconds since the clock started

constexpr nsec kMs = 1000000ull;
constexpr nsec kSec = 1000000000ull;

// A span as the kernel's waits take it (ppoll, nanosleep), to the nanosecond.
inline struct timespec timespec_of(nsec span)
{
    return {static_cast<time_t>(span / kSec), static_cast<long>(span % kSec)};
}

nsec clock_now();
// The real monotonic clock, on the same scale, whatever clock_now runs on:
// for a bound on something outside the process (a device server on the
// network), which virtual time cannot move.
nsec clock_real_now();
void clock_use_virtual();        // from now on, time moves only when told
bool clock_is_virtual();
void clock_advance_to(nsec t);   // virtual clock only; never moves backwards

// One message's handling is a moment: the message loop opens one for each
// message it dispatches and closes it after, and a wait inside a handler
// starts a new one. A device may answer every call of one moment from what
// it found at the first of them, as a driver's status stands still between
// two of its interrupts. clock_moment() is that moment's number, 0 outside
// any message, where every call looks afresh.
uint64_t clock_moment();
void clock_moment_next();
class ClockMoment {
public:
    ClockMoment();
    ~ClockMoment();
    ClockMoment(const ClockMoment &) = delete;
    ClockMoment &operator=(const ClockMoment &) = delete;
};

// When a timer of PERIOD armed at NOW (clock_now's scale) comes due. On the
// virtual clock exactly a period on. On the real clock a period of whole
// kPaceStep comes due on that step's grid, counted from the machine's own
// monotonic origin and not the process's: every process at the system's
// pace then wakes at one instant, one timer interrupt for them all, and a
// machine that runs a process per modem pays about half the CPU for their
// waking that it pays for wakes strewn over the step. Windows' own timers
// come due on its clock interrupt likewise, and as there a timer may come
// due up to kPaceEarly before a period has passed, so that one re-armed
// from its own tick keeps the grid.
constexpr nsec kPaceStep = 100 * kMs;
constexpr nsec kPaceEarly = 15 * kMs;
nsec clock_timer_due(nsec now, nsec period);
// The rule itself, on the machine's monotonic scale (CLOCK_MONOTONIC).
nsec pace_due(nsec machine_now, nsec period);

}  // namespace flashdl
