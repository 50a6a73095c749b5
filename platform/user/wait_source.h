// wait_source.h - things other than windows that can end an idle wait.
//
// The message loop polls PeekMessageA and never blocks, so PeekMessageA
// itself waits when nothing is queued: until the next timer or the next
// deadline of a wait source, or until a source's file descriptor is ready.
// The comm layer registers one source per open device: a tty gives its fd,
// a simulated line its next event on the clock. On the virtual clock the
// wait is a jump of the clock to the earliest deadline.
#pragma once
#include <vector>

#include "backend.h"

namespace flashdl {
namespace user {

class WaitSource {
public:
    virtual ~WaitSource() = default;
    // When this source next has something to do by itself; kForever if never.
    // Once woken at that time it must name a later one (or kForever), or the
    // loop would wake at the same instant again and again.
    virtual nsec next_deadline() const { return kForever; }
    // Descriptors whose readiness ends a wait (real clock only).
    virtual void add_fds(std::vector<WaitFd> &out) const { (void)out; }
    // Called after every wait, with the clock as it now stands.
    virtual void wake(nsec now) { (void)now; }
};

// Not owned; a source removes itself before it goes away.
void wait_source_add(WaitSource *s);
void wait_source_remove(WaitSource *s);

}  // namespace user
}  // namespace flashdl
