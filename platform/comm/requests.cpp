// Overlapped requests: ReadFile, WriteFile, WaitCommEvent, and how they
// complete, GetOverlappedResult and CancelIo.
//
// Requests never wait. Each one is kept on its port until its condition
// holds when someone looks: at any call on the port, GetOverlappedResult
// included. Then it completes, stores its status and count in its record
// (Internal, InternalHigh) and signals the record's event. Reads complete in
// the order issued; a write completes when its last byte has left the output
// queue, sent or purged; the event wait completes on the first change of a
// line in the mask since the mask was set or the last wait completed.
#include <poll.h>
#include <stdint.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "comm_port.h"
#include "escape.h"
#include "reasons.h"
#include "run_events.h"
#include "trace.h"

namespace flashdl {
namespace comm {

namespace {

constexpr size_t kLagBuffer = 2048;  // CommOp::write_lags: what the line takes at once

bool dead(Port *p) { return p->dev->gone(); }

// The system says only that a call failed ("Wait COM port event error"):
// here is which device it was and what became of it, once a port.
void tell_gone(Port *p)
{
    if (p->gone_told)
        return;
    p->gone_told = true;
    std::string what;
    struct stat st;
    if (!p->dev->gone_reason().empty())
        what = p->dev->gone_reason();
    else if (!p->device.empty() && p->device[0] == '/' && stat(p->device.c_str(), &st) != 0)
        what = "the device went away during the run: " + p->device + " is no longer there (unplugged?)";
    else
        what = "the device hung up or failed with an I/O error during the run";
    std::string line = p->place() + ": " + what + "; " + p->dev->gone_advice() + ", then " + reason_retry();
    reason_say(p->name, line);
}

void start(OVERLAPPED *o)
{
    o->Internal = kPending;
    o->InternalHigh = 0;
    event_reset(o->hEvent);
}

void trace_rx(Port *p, const uint8_t *buf, DWORD n)
{
    if (!n || !trace_enabled())
        return;
    if (n <= 200)
        trace("rx %s %s", p->name.c_str(), trace_quote(buf, n).c_str());
    else
        trace("rx %s %s...", p->name.c_str(), trace_quote(buf, 200).c_str());
}

void trace_tx(Port *p, const void *buf, DWORD n)
{
    if (!n || !trace_enabled())
        return;
    if (n <= 64)
        trace("tx %s %s", p->name.c_str(), trace_quote(buf, n).c_str());
    else
        trace("tx %s %u bytes", p->name.c_str(), static_cast<unsigned>(n));
}

// ReadFile's and WriteFile's common start: the record must be free and the
// buffer there. Clears the caller's count and marks the record pending.
bool issue(Port *p, LPCVOID buf, DWORD n, LPDWORD count, OVERLAPPED *o)
{
    if (!o || (n && !buf) || in_use(p, o)) {
        set_error(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (count)
        *count = 0;
    start(o);
    return true;
}

// ReadFile's and WriteFile's common end: TRUE with the count when the
// request completed at once, its error when it failed, ERROR_IO_PENDING
// while it is out.
BOOL issued(Port *p, OVERLAPPED *o, LPDWORD count)
{
    if (in_use(p, o)) {
        set_error(ERROR_IO_PENDING);
        return FALSE;
    }
    if (o->Internal != 0) {
        set_error(static_cast<DWORD>(o->Internal));
        return FALSE;
    }
    if (count)
        *count = static_cast<DWORD>(o->InternalHigh);
    return TRUE;
}

// Real clock only: sleeps a little, at most until the line's next change.
void pause(Port *p)
{
    nsec now = clock_now(), d = p->dev->next_deadline();
    nsec wait = 10 * kMs;
    if (d != kNever && d > now && d - now < wait)
        wait = d - now;
    if (p->dev->fd() >= 0) {
        struct pollfd q = {p->dev->fd(), POLLIN | POLLOUT, 0};
        poll(&q, 1, static_cast<int>(wait / kMs) + 1);
        usleep(1000);
    } else {
        struct timespec ts = timespec_of(wait);
        nanosleep(&ts, nullptr);
    }
    clock_moment_next();  // the line has moved on meanwhile
}

}  // namespace

void finish(OVERLAPPED *o, DWORD status, DWORD n)
{
    o->Internal = status;
    o->InternalHigh = n;
    event_signal(o->hEvent);
}

void finish_all(Port *p, DWORD status)
{
    for (auto *q : {&p->reads, &p->writes, &p->waits}) {
        for (Request &r : *q) {
            if (r.kind == Request::Kind::wait && r.mask)
                *r.mask = 0;
            finish(r.o, status, 0);
        }
        q->clear();
    }
}

bool in_use(Port *p, const OVERLAPPED *o)
{
    for (auto *q : {&p->reads, &p->writes, &p->waits})
        for (const Request &r : *q)
            if (r.o == o)
                return true;
    return false;
}

bool service(Port *p)
{
    p->dev->update();
    if (std::string w = p->dev->take_warning(); !w.empty())
        reason_say(p->name, p->place() + ": " + w);
    if (dead(p)) {
        tell_gone(p);
        finish_all(p, ERROR_BAD_COMMAND);
        return false;
    }
    for (Request &w : p->writes) {
        if (!w.lag)
            continue;
        size_t queued = p->dev->out_queue();
        DWORD k = static_cast<DWORD>(std::min<size_t>(w.n - w.taken, queued < kLagBuffer ? kLagBuffer - queued : 0));
        p->dev->write(w.lag + w.taken, k);
        p->queued_total += k;
        w.taken += k;
        if (w.taken < w.n)
            break;
        w.lag = nullptr;
        w.end = p->queued_total;
    }
    uint64_t sent = p->queued_total - p->dev->out_queue();
    uint64_t left = sent - std::min(sent, p->discarded);
    if (left > p->left_told) {
        run_event(RUN_BYTES_LEFT, p->com, static_cast<int64_t>(left - p->left_told), nullptr, nullptr, nullptr, 0);
        p->left_told = left;
    }
    while (!p->writes.empty() && p->writes.front().end <= sent) {
        finish(p->writes.front().o, 0, p->writes.front().n);
        p->writes.pop_front();
    }
    while (!p->reads.empty()) {
        Request &r = p->reads.front();
        DWORD got = 0;
        if (r.n) {
            if (p->dev->in_queue() == 0)
                break;
            got = static_cast<DWORD>(p->dev->read(r.buf, r.n));
            if (got == 0)
                break;
            trace_rx(p, r.buf, got);
            run_event(RUN_BYTES_RECEIVED, p->com, 0, nullptr, nullptr, r.buf, got);
        }
        finish(r.o, 0, got);
        p->reads.pop_front();
    }
    p->history |= p->dev->take_events() & p->mask;
    if (!p->waits.empty() && p->history) {
        Request &w = p->waits.front();
        *w.mask = p->history;
        p->history = 0;
        finish(w.o, 0, 0);
        p->waits.clear();
    }
    if (dead(p)) {
        tell_gone(p);
        finish_all(p, ERROR_BAD_COMMAND);
        return false;
    }
    return true;
}

Port *port_of(HANDLE h) { return static_cast<Port *>(handle_get(h, Object::Kind::port)); }

Port *enter(HANDLE h)
{
    Port *p = port_of(h);
    if (!p)
        return nullptr;
    if (!service(p)) {
        set_error(ERROR_BAD_COMMAND);
        return nullptr;
    }
    return p;
}

Port *enter(HANDLE h, CommOp op)
{
    Port *p = enter(h);
    if (!p)
        return nullptr;
    if (DWORD e = p->dev->refuse(op)) {
        set_error(e);
        return nullptr;
    }
    return p;
}

void purge_device(Port *p, bool tx, bool rx)
{
    const size_t queued = p->dev->out_queue();
    p->dev->purge(tx, rx);
    if (tx)
        p->discarded += queued - std::min(queued, p->dev->out_queue());
}

}  // namespace comm
}  // namespace flashdl

using namespace flashdl;
using namespace flashdl::comm;

extern "C" BOOL WINAPI WriteFile(HANDLE h, LPCVOID buf, DWORD n, LPDWORD put, LPOVERLAPPED o)
{
    Port *p = enter(h, CommOp::write_file);
    if (!p || !issue(p, buf, n, put, o))
        return FALSE;
    trace_tx(p, buf, n);
    run_event(RUN_BYTES_HANDED, p->com, 0, nullptr, nullptr, buf, n);
    if (n && p->dev->quirk(CommOp::write_lags)) {
        p->lagging = true;
        p->writes.push_back(
            Request{Request::Kind::write, o, nullptr, n, UINT64_MAX, nullptr, static_cast<const uint8_t *>(buf)});
    } else {
        if (n > 1 && p->dev->quirk(CommOp::write_short))
            n /= 2;
        p->dev->write(static_cast<const uint8_t *>(buf), n);
        p->queued_total += n;
        p->writes.push_back(Request{Request::Kind::write, o, nullptr, n, p->queued_total, nullptr});
    }
    service(p);
    return issued(p, o, put);
}

extern "C" BOOL WINAPI ReadFile(HANDLE h, LPVOID buf, DWORD n, LPDWORD got, LPOVERLAPPED o)
{
    Port *p = enter(h, CommOp::read_file);
    if (!p || !issue(p, buf, n, got, o))
        return FALSE;
    bool defer = p->dev->quirk(CommOp::read_pends);
    p->reads.push_back(Request{Request::Kind::read, o, static_cast<uint8_t *>(buf), n, 0, nullptr});
    if (!defer)
        service(p);
    return issued(p, o, got);
}

extern "C" BOOL WINAPI WaitCommEvent(HANDLE h, LPDWORD mask, LPOVERLAPPED o)
{
    Port *p = enter(h, CommOp::wait_comm_event);
    if (!p)
        return FALSE;
    if (!mask || !o || !p->waits.empty() || !p->mask || in_use(p, o)) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    start(o);
    if (p->history) {
        *mask = p->history;
        p->history = 0;
        finish(o, 0, 0);
        return TRUE;
    }
    p->waits.push_back(Request{Request::Kind::wait, o, nullptr, 0, 0, mask});
    set_error(ERROR_IO_PENDING);
    return FALSE;
}

extern "C" BOOL WINAPI GetOverlappedResult(HANDLE h, LPOVERLAPPED o, LPDWORD n, BOOL wait)
{
    Port *p = port_of(h);
    if (!p)
        return FALSE;
    if (!o) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Before the look: a request still pending fails, and takes no bytes.
    if (DWORD e = p->dev->refuse(CommOp::get_overlapped_result)) {
        for (auto *q : {&p->reads, &p->writes, &p->waits})
            for (auto it = q->begin(); it != q->end(); ++it)
                if (it->o == o) {
                    finish(o, e, 0);
                    q->erase(it);
                    break;
                }
        set_error(e);
        return FALSE;
    }
    service(p);
    while (in_use(p, o)) {
        if (!wait || clock_is_virtual()) {
            // Nothing moves virtual time from inside a call: it cannot be waited for.
            set_error(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        pause(p);
        service(p);
    }
    if (o->Internal == kPending) {
        set_error(ERROR_INVALID_PARAMETER);  // issued on no request of this port
        return FALSE;
    }
    if (n)
        *n = static_cast<DWORD>(o->InternalHigh);
    if (o->Internal != 0) {
        set_error(static_cast<DWORD>(o->Internal));
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL WINAPI CancelIo(HANDLE h)
{
    Port *p = port_of(h);
    if (!p)
        return FALSE;
    service(p);
    bool writes = !p->writes.empty();
    finish_all(p, ERROR_OPERATION_ABORTED);
    if (writes)
        purge_device(p, true, false);  // the bytes still queued were theirs
    return TRUE;
}
