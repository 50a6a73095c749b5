// clock.h - the one source of time for everything under platform/.
//
// Two clocks behind one interface: the real monotonic clock, and a virtual
// clock that stands still until the headless backend moves it to the next
// deadline. The system never reads time itself: it gets it only through
// timers, which run on this clock.
#pragma once
#include <cstdint>

namespace flashdl {

using nsec = uint64_t;  // nanoseconds since the clock started

constexpr nsec kMs = 1000000ull;
constexpr nsec kSec = 1000000000ull;

nsec clock_now();
// The real monotonic clock, on the same scale, whatever clock_now runs on:
// for a bound on something outside the process (a device server on the
// network), which virtual time cannot move.
nsec clock_real_now();
void clock_use_virtual();        // from now on, time moves only when told
bool clock_is_virtual();
void clock_advance_to(nsec t);   // virtual clock only; never moves backwards

}  // namespace flashdl
