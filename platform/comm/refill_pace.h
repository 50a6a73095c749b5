// refill_pace.h - when the output a tty device holds goes on to the kernel:
// in a few large writes, not one for every bit of room the kernel frees.
//
// Principles of operation
// -----------------------
// A write into a pty costs the kernel about the same whatever its size, and
// a pty frees its queue a buffer at a time and says it can take more at
// each: a firmware image handed over as room appears is well over a hundred
// writes, and with hundreds of modems at once those writes are most of what
// a download costs the machine. A serial port's own driver wakes a writer
// only when its queue is nearly empty, and so writes rarely.
//
// So while the kernel's queue is known to hold plenty, held bytes wait, and
// the next write then fills a large room. What the queue holds at least is
// reckoned from what it was given, drained at the fastest pace waited for:
//  - a write that found the queue full found it holding all it can, at
//    least the most that one write ever handed over;
//  - the far end must be seen to read at the line's pace: between two
//    writes that each found the queue full, it read just what was handed
//    over meanwhile. A far end faster than the line by half (a program
//    reading a pty at once) is never made to wait, and the queue is
//    reckoned to drain at that pace, the fastest waited for;
//  - the wait ends while the queue still holds what lasts a late look
//    (kLookLate) at that pace, and never lasts longer than kMostHold.
// Nothing here touches the bytes or their order, and a queue too small to
// be worth a wait of a tick (a UART's 4 KiB, whose driver batches by
// itself) never waits. No I/O and no clock: the device gives the times.
#pragma once
#include <cstddef>
#include <cstdint>

#include "clock.h"

namespace flashdl {
namespace comm {

class RefillPace {
public:
    static constexpr nsec kMostHold = 1000 * kMs;
    static constexpr nsec kLookLate = 150 * kMs;   // a tick and its jitter on a loaded machine
    static constexpr nsec kLeastHold = 100 * kMs;  // a shorter wait saves no write: a look comes each tick

    // The line's rate in bytes a second (0: unknown, never wait).
    void line_rate(double bytes_per_second) { line_ = bytes_per_second; }
    // A write offered `offered` bytes at `now` and the kernel took `taken`.
    void wrote(size_t offered, size_t taken, nsec now);
    // The output was purged: the kernel's queue is empty.
    void emptied();
    // Whether held bytes should wait at `now` rather than be written.
    bool hold(nsec now) const;

private:
    double fastest() const;    // the drain reckoned with, bytes a second
    double least_at(nsec now) const;

    double line_ = 0;
    double capacity_ = 0;      // the most one write ever handed over
    double least_ = 0;         // the queue holds at least this at least_at_
    nsec least_at_ = 0;
    bool full_known_ = false;  // a write found it full at full_at_, and since then
    nsec full_at_ = 0;         // the kernel took read_since_full_
    double read_since_full_ = 0;
    bool paced_ = false;       // the far end was seen to drain no faster than the line allows
};

}  // namespace comm
}  // namespace flashdl
