// COM ports: CreateFileA on "COM1".."COM4", the comm functions and
// overlapped ReadFile / WriteFile, over a tty or a simulated line.
//
// Requests never wait. Each one is kept on its port until its condition
// holds when someone looks: at any call on the port, GetOverlappedResult
// included. Then it completes, stores its status and count in its record
// (Internal, InternalHigh) and signals the record's event. Reads complete in
// the order issued; a write completes when its last byte has left the output
// queue, sent or purged; the event wait completes on the first change of a
// line in the mask since the mask was set or the last wait completed.
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "comm_control.h"
#include "device.h"
#include "handles.h"
#include "sim_line.h"
#include "trace.h"

namespace flashdl {
namespace comm {

namespace {

// finish() replaces this value, so a record that still holds it while on no queue of the port was
// never completed here. GetOverlappedResult relies on that to refuse it.
constexpr ULONG_PTR kPending = 0x103;  // in Internal while a request is out
// Queued output counts against this limit: with 548 bytes still queued, a lagging write may hand
// over 1500 more.
constexpr size_t kLagBuffer = 2048;    // CommOp::write_lags: what the line takes at once

// With times 2 and after 1, the first call passes, the next two fail and the fourth passes. A
// negative times is never counted down, so it lasts until replaced or reset; zero means no fault.
struct Fault {
    int times = 0;  // kAlways: every call
    DWORD error = 0;
    int after = 0;  // calls that pass first
};

// What is known about a COM number whether or not it is open. Closing a port leaves all of this in
// place; comm_reset() is what replaces it.
struct Slot {
    bool overridden = false;
    std::string value;                  // the override
    std::unique_ptr<SimLine> line;      // the endpoint and its wire
    std::map<CommOp, Fault> faults;
    bool unplugged = false;
    // A port copies this when it opens. Plugging the device back in clears unplugged but not the
    // count, so a handle from before the unplug stays dead and the port must be opened again.
    unsigned plug_gen = 0;              // bumped at every unplug
    DWORD max_rx = 0, max_tx = 0;
};

Slot slots[5];  // 1..4
// An open port's device was made from a raw pointer to its line, so a replaced line is parked here
// instead of destroyed. comm_reset() frees them once the handles are closed.
std::vector<std::unique_ptr<SimLine>> retired;  // lines still held by an open port
// Entries are "variable=value", so a second bad value for the same port is still reported.
std::set<std::string> bad_values_told;
EndpointFactory factory;

std::unique_ptr<SimEndpoint> make_endpoint(const std::string &setting, std::string *why)
{
    if (factory)
        return factory(setting, why);
    return sim_endpoint_create(setting, why);
}

// The next call of op on com fails? Then its error.
DWORD fault(int com, CommOp op)
{
    // Asking uses up a count, in after first and then in times, so each operation must ask once
    // and act on the answer.
    auto it = slots[com].faults.find(op);
    if (it == slots[com].faults.end() || it->second.times == 0)
        return 0;
    if (it->second.after > 0) {
        it->second.after--;
        return 0;
    }
    if (it->second.times > 0)
        it->second.times--;
    if (it->second.error)
        return it->second.error;
    // The answer for a failing call is never 0, even when no error was given. The switches
    // write_lags and read_pends depend on this: their callers only test for nonzero.
    return op == CommOp::open ? ERROR_ACCESS_DENIED : ERROR_BAD_COMMAND;
}

// The record, the buffers and the mask belong to the caller and are used through these pointers,
// so they must stay valid until finish() has run for the request.
struct Request {
    enum class Kind { read, write, wait } kind;
    OVERLAPPED *o;
    uint8_t *buf = nullptr;
    DWORD n = 0;
    // If 100 bytes were queued before a 20-byte write, end is 120. With 5 bytes left in the output
    // queue 115 are out, so the write is still pending.
    uint64_t end = 0;     // write: queued_total once its last byte is out
    DWORD *mask = nullptr;
    const uint8_t *lag = nullptr;  // a lagging write's caller buffer, until all is taken
    DWORD taken = 0;
};

struct Port : Object {
    Port() : Object(Kind::port) {}
    int com = 0;
    std::string name;  // "COM1"
    std::unique_ptr<Device> dev;
    unsigned plug_gen = 0;
    DCB dcb;
    DWORD in_size = 0, out_size = 0;
    // history collects changes of masked lines that no wait has reported yet, so a change between
    // two waits is not lost.
    DWORD mask = 0, history = 0;
    bool dtr = true, rts = true;
    // Only ever grows. A purge shortens the device's queue but not this total, which is why
    // discarded bytes count as gone in service().
    uint64_t queued_total = 0;
    // Set by the first lagging write and not cleared again while the port is open.
    bool lagging = false;  // writes lag (CommOp::write_lags): cbOutQue reads 0
    std::deque<Request> reads, writes, waits;  // at most one wait
};

// Plain pointers: the handle table owns the ports. port_close() must take a port off this list
// before the object goes away, or the loops over open ports would follow a dangling pointer.
std::vector<Port *> &open_ports()
{
    static std::vector<Port *> v;
    return v;
}

bool dead(Port *p)
{
    // Three ways to be gone: the device says so, the slot is unplugged now, or it was unplugged at
    // some time since this port opened.
    Slot &s = slots[p->com];
    return p->dev->gone() || s.unplugged || s.plug_gen != p->plug_gen;
}

void start(OVERLAPPED *o)
{
    // Must run before the request can complete, as it would otherwise wipe the result. Resetting
    // the event keeps a signal from the record's previous use from looking like this completion.
    o->Internal = kPending;
    o->InternalHigh = 0;
    event_reset(o->hEvent);
}

void finish(OVERLAPPED *o, DWORD status, DWORD n)
{
    // Status and count go in before the signal, so whoever wakes on the event finds them set. The
    // request is not taken off its queue here; that is the caller's part.
    o->Internal = status;
    o->InternalHigh = n;
    event_signal(o->hEvent);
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

void finish_all(Port *p, DWORD status)
{
    for (auto *q : {&p->reads, &p->writes, &p->waits}) {
        for (Request &r : *q) {
            // A wait that ends without a line change reports an empty mask, so the caller does not
            // read a stale value as an event.
            if (r.kind == Request::Kind::wait && r.mask)
                *r.mask = 0;
            finish(r.o, status, 0);
        }
        q->clear();
    }
}

// Brings the port up to now and completes what can complete. False when the
// device is gone (its requests then fail with 22).
bool service(Port *p)
{
    // The order matters below: lagging writes are fed before the sent count is taken, and the
    // device is checked again at the end.
    p->dev->update();
    if (dead(p)) {
        finish_all(p, ERROR_BAD_COMMAND);
        return false;
    }
    for (Request &w : p->writes) {
        if (!w.lag)
            continue;
        size_t queued = p->dev->out_queue();
        // Takes the smaller of what is left and the room in the queue. A 5000-byte write on an
        // empty queue hands over 2048 bytes now and 2952 in later passes, as the queue drains.
        DWORD k = static_cast<DWORD>(std::min<size_t>(w.n - w.taken, queued < kLagBuffer ? kLagBuffer - queued : 0));
        p->dev->write(w.lag + w.taken, k);
        p->queued_total += k;
        w.taken += k;
        // A lagging write behind this one has to wait, or its bytes would go out in the middle of
        // this one's.
        if (w.taken < w.n)
            break;
        w.lag = nullptr;
        // Until now end was UINT64_MAX, which no sent count reaches in practice. Only with the
        // last byte handed over is the real end known, and the caller's buffer is no longer read.
        w.end = p->queued_total;
    }
    // Everything handed over minus what is still queued. Only the front of writes is tested, so
    // writes complete in the order issued; a zero-length write also waits for the bytes queued
    // before it.
    uint64_t sent = p->queued_total - p->dev->out_queue();
    while (!p->writes.empty() && p->writes.front().end <= sent) {
        finish(p->writes.front().o, 0, p->writes.front().n);
        p->writes.pop_front();
    }
    while (!p->reads.empty()) {
        Request &r = p->reads.front();
        DWORD got = 0;
        // A read of zero bytes completes as soon as it reaches the front, without needing input.
        if (r.n) {
            if (p->dev->in_queue() == 0)
                break;
            // n is a maximum, not a goal: with 3 bytes waiting, a 10-byte read completes with 3.
            // Reads behind it get only what it leaves.
            got = static_cast<DWORD>(p->dev->read(r.buf, r.n));
            if (got == 0)
                break;
            trace_rx(p, r.buf, got);
        }
        finish(r.o, 0, got);
        p->reads.pop_front();
    }
    // Changes outside the mask are dropped here and do not show up if the mask is widened later.
    p->history |= p->dev->take_events() & p->mask;
    if (!p->waits.empty() && p->history) {
        Request &w = p->waits.front();
        *w.mask = p->history;
        // Clearing it makes the next wait need a new change instead of reporting this one twice.
        p->history = 0;
        finish(w.o, 0, 0);
        p->waits.clear();
    }
    // The device may turn out to be gone during the transfers above. Requests still queued then
    // fail now and do not stay pending until the next call.
    if (dead(p)) {
        finish_all(p, ERROR_BAD_COMMAND);
        return false;
    }
    return true;
}

// The port behind h, serviced; null with the error set when the call fails
// before it starts (bad handle, a gone device, a fault on demand of op).
Port *enter(HANDLE h)
{
    Port *p = static_cast<Port *>(handle_get(h, Object::Kind::port));
    if (!p)
        return nullptr;
    // Servicing comes first, so the call acts on the port's present state and requests that are
    // due complete before it does anything.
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
    // Asked only after the port proved alive, so a call on a gone device fails with
    // ERROR_BAD_COMMAND and uses up none of the fault's count.
    if (DWORD e = fault(p->com, op)) {
        set_error(e);
        return nullptr;
    }
    return p;
}

bool in_use(Port *p, const OVERLAPPED *o)
{
    // Requests are told apart by the address of their record. That is why a record already queued
    // is refused for a new request, and why absence from the queues means completed.
    for (auto *q : {&p->reads, &p->writes, &p->waits})
        for (const Request &r : *q)
            if (r.o == o)
                return true;
    return false;
}

LineSettings settings_of(const DCB &d)
{
    LineSettings s;
    s.baud = d.BaudRate;
    s.data_bits = d.ByteSize;
    s.parity = d.Parity;
    s.stop_bits = d.StopBits;
    return s;
}

void default_dcb(DCB *d, const LineSettings &s)
{
    memset(d, 0, sizeof *d);
    // Rate and framing come from the device as it was found. DTR and RTS are given as enabled,
    // which matches the set_lines(true, true) that CreateFileA does on opening.
    d->DCBlength = sizeof *d;
    d->BaudRate = s.baud;
    d->fBinary = 1;
    d->fDtrControl = DTR_CONTROL_ENABLE;
    d->fRtsControl = RTS_CONTROL_ENABLE;
    d->fTXContinueOnXoff = 1;
    d->XonLim = 2048;
    d->XoffLim = 512;
    d->ByteSize = static_cast<BYTE>(s.data_bits);
    d->Parity = static_cast<BYTE>(s.parity);
    d->StopBits = static_cast<BYTE>(s.stop_bits);
    d->XonChar = 0x11;
    d->XoffChar = 0x13;
}

// "COM1".."COM4", any case, also as "\\.\COM1"; 0 for any other name.
int com_number(LPCSTR name)
{
    if (!name)
        return 0;
    if (!strncmp(name, "\\\\.\\", 4))
        name += 4;
    // The length must be exact, so "COM10" and "COM1:" give 0, while "\\.\com3" gives 3.
    if (strlen(name) != 4 || strncasecmp(name, "COM", 3) || name[3] < '1' || name[3] > '4')
        return 0;
    return name[3] - '0';
}

std::string variable(int com) { return "FLASHDL_COM" + std::to_string(com); }

// The form of a value; a sim token is not tried here.
bool parse_value(const std::string &value, PortMapping *m, std::string *why)
{
    *m = PortMapping();
    if (value == "none")
        return true;
    if (!value.empty() && value[0] == '/') {
        m->kind = PortMapping::Kind::device;
        m->path = value;
        return true;
    }
    // A bare "sim:" with nothing after it is refused.
    if (value.compare(0, 4, "sim:") == 0 && value.size() > 4) {
        m->kind = PortMapping::Kind::sim;
        m->sim_setting = value.substr(4);
        return true;
    }
    *why = "expected none, a device path or sim:MODEL[,OPTION...]";
    return false;
}

// The mapping in force for com, or false (told on stderr once) when bad.
bool resolve(int com, PortMapping *m, std::string *value)
{
    // The override wins over the environment, which wins over the built-in default: COM1 is
    // /dev/ttyS0, COM4 is /dev/ttyS3.
    const char *env = getenv(variable(com).c_str());
    if (slots[com].overridden)
        *value = slots[com].value;
    else if (env)
        *value = env;
    else
        *value = "/dev/ttyS" + std::to_string(com - 1);
    std::string why;
    bool ok = parse_value(*value, m, &why);
    if (ok && m->kind == PortMapping::Kind::sim) {
        Slot &s = slots[com];
        // An unchanged setting keeps the line, so closing and reopening a port finds the same
        // endpoint with whatever state it has.
        if (!s.line || s.line->setting() != m->sim_setting) {
            std::unique_ptr<SimEndpoint> ep = make_endpoint(m->sim_setting, &why);
            if (!ep) {
                ok = false;
            } else {
                if (s.line)
                    retired.push_back(std::move(s.line));
                s.line = std::make_unique<SimLine>(std::move(ep), m->sim_setting);
            }
        }
    }
    // insert().second is true only for an entry not seen before, which limits the message to one
    // per port and value.
    if (!ok && bad_values_told.insert(variable(com) + "=" + *value).second)
        fprintf(stderr, "flashdl: %s=%s: %s\n", variable(com).c_str(), value->c_str(), why.c_str());
    return ok;
}

// Unlike enter(), neither services the port nor fails when the device is gone, so results of
// requests on a lost device can still be collected or cancelled.
Port *port_of(HANDLE h) { return static_cast<Port *>(handle_get(h, Object::Kind::port)); }

}  // namespace

bool port_close(HANDLE h)
{
    Port *p = static_cast<Port *>(handle_find(h));
    // A refused close has touched nothing: the port stays open with its requests pending.
    if (DWORD e = fault(p->com, CommOp::close_handle)) {
        set_error(e);
        return false;
    }
    // Only the device is brought up to now, not the queues. Whatever is still queued ends as
    // aborted, even a write whose last byte has just gone out.
    p->dev->update();
    finish_all(p, ERROR_OPERATION_ABORTED);
    p->dev->close();
    open_ports().erase(std::find(open_ports().begin(), open_ports().end(), p));
    trace("port %s closed", p->name.c_str());
    return true;
}

}  // namespace comm

// ---- comm_control.h

using namespace comm;

bool comm_parse_mapping(const std::string &value, PortMapping *out, std::string *why)
{
    PortMapping m;
    if (!parse_value(value, &m, why))
        return false;
    // A sim setting is tested by building an endpoint and throwing it away. On failure *out is
    // left as it was.
    if (m.kind == PortMapping::Kind::sim && !make_endpoint(m.sim_setting, why))
        return false;
    *out = m;
    return true;
}

void comm_map_port(int com, const std::string &mapping)
{
    if (com < 1 || com > 4)
        return;
    // Only stored here. The value is parsed at the next open or sim_port_endpoint(), and a port
    // already open keeps its device.
    slots[com].overridden = true;
    slots[com].value = mapping;
}

void comm_reset()
{
    // Faults go first: one on close_handle would otherwise make port_close() refuse during
    // handle_close_all().
    for (Slot &s : slots) {
        s.faults.clear();
        s.unplugged = false;
    }
    comm_fail_create_event(0);
    // Ports must be closed before the slots and retired lines are dropped below, since their
    // devices still refer to those lines.
    handle_close_all();
    for (Slot &s : slots)
        s = Slot();
    retired.clear();
    bad_values_told.clear();
    tty_forget_reasons();
    factory = nullptr;
}

// Used when a line is next built; a line that exists is kept as long as its setting stays the
// same.
void comm_set_endpoint_factory(EndpointFactory f) { factory = std::move(f); }

SimEndpoint *sim_port_endpoint(int com)
{
    if (com < 1 || com > 4)
        return nullptr;
    PortMapping m;
    std::string value;
    // resolve() builds the line if there is none yet, so the endpoint can be reached before the
    // port is opened. An open with the same setting then uses that same endpoint.
    if (!resolve(com, &m, &value) || m.kind != PortMapping::Kind::sim)
        return nullptr;
    return slots[com].line->endpoint();
}

void comm_fail(int com, CommOp op, int times, DWORD error, int after)
{
    // Replaces an earlier fault on op along with its remaining counts; times 0 switches it off.
    if (com >= 1 && com <= 4)
        slots[com].faults[op] = Fault{times, error, after};
}

void comm_unplug(int com, bool unplugged)
{
    if (com < 1 || com > 4)
        return;
    // Counts only the change from plugged to unplugged. Pending requests are not failed here but
    // when the port is next serviced.
    if (unplugged && !slots[com].unplugged)
        slots[com].plug_gen++;
    slots[com].unplugged = unplugged;
}

void comm_set_driver_maxima(int com, DWORD max_rx_queue, DWORD max_tx_queue)
{
    if (com >= 1 && com <= 4) {
        slots[com].max_rx = max_rx_queue;
        slots[com].max_tx = max_tx_queue;
    }
}

void comm_wait_fds(std::vector<int> *fds)
{
    fds->clear();
    for (Port *p : open_ports()) {
        // Devices without a descriptor are skipped; they can be followed through
        // comm_next_deadline() only.
        if (p->dev->fd() >= 0)
            fds->push_back(p->dev->fd());
    }
}

nsec comm_next_deadline()
{
    nsec t = kNever;
    for (Port *p : open_ports())
        t = std::min(t, p->dev->next_deadline());
    return t;
}

}  // namespace flashdl

// ---- Win32

using namespace flashdl;
using namespace flashdl::comm;

extern "C" HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                     DWORD disposition, DWORD flags, HANDLE templ)
{
    (void)access, (void)share, (void)sa, (void)flags, (void)templ;
    int com = com_number(name);
    if (!com || disposition != OPEN_EXISTING) {
        set_error(com ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string cname = "COM" + std::to_string(com);
    auto refuse = [&](DWORD e) {
        trace("port %s open failed (%u)", cname.c_str(), static_cast<unsigned>(e));
        set_error(e);
        return INVALID_HANDLE_VALUE;
    };
    // Asked before the mapping is looked at, so an open made to fail builds no line and opens no
    // device.
    if (DWORD e = fault(com, CommOp::open))
        return refuse(e);
    if (slots[com].unplugged)
        return refuse(ERROR_FILE_NOT_FOUND);
    PortMapping m;
    std::string value;
    if (!resolve(com, &m, &value) || m.kind == PortMapping::Kind::none)
        return refuse(ERROR_FILE_NOT_FOUND);
    DWORD err = 0;
    std::unique_ptr<Device> dev = m.kind == PortMapping::Kind::sim ? sim_open(slots[com].line.get(), &err)
                                                                    : tty_open(cname, m.path, &err);
    if (!dev)
        return refuse(err);
    auto p = std::make_unique<Port>();
    p->com = com;
    p->name = cname;
    p->dev = std::move(dev);
    // From here on an unplug makes this port dead for good; see dead().
    p->plug_gen = slots[com].plug_gen;
    default_dcb(&p->dcb, p->dev->settings());
    p->dev->set_lines(true, true);
    trace("port %s open %s", cname.c_str(), value.c_str());
    // The plain pointer is listed before ownership moves to the handle table, since p is empty
    // afterwards.
    open_ports().push_back(p.get());
    return handle_add(std::move(p));
}

extern "C" BOOL WINAPI GetCommProperties(HANDLE h, LPCOMMPROP prop)
{
    Port *p = enter(h, CommOp::get_comm_properties);
    if (!p)
        return FALSE;
    if (!prop || prop->wPacketLength < sizeof(WORD)) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Built whole and then cut to the caller's length. A 20-byte block gets the first 20 bytes,
    // and its wPacketLength then names the full size.
    COMMPROP c;
    memset(&c, 0, sizeof c);
    c.wPacketLength = sizeof(COMMPROP);
    c.wPacketVersion = 2;
    c.dwServiceMask = 1;         // serial communications
    c.dwMaxTxQueue = slots[p->com].max_tx;
    c.dwMaxRxQueue = slots[p->com].max_rx;
    c.dwMaxBaud = 0x10000000;    // any rate
    c.dwProvSubType = 1;         // RS-232
    c.dwProvCapabilities = 0x0003;  // DTR/DSR and RTS/CTS
    c.dwSettableParams = 0x001F;    // parity, baud, data bits, stop bits, handshaking
    c.dwSettableBaud = 0x10000000;
    c.wSettableData = 0x000F;       // 5 to 8
    c.wSettableStopParity = 0x1F07; // 1, 1.5, 2 stop bits; every parity
    // The sizes last asked for through SetupComm, 0 before that.
    c.dwCurrentTxQueue = p->out_size;
    c.dwCurrentRxQueue = p->in_size;
    // The caller's block may be shorter than the record: never write past it.
    memcpy(prop, &c, std::min<size_t>(prop->wPacketLength, sizeof c));
    return TRUE;
}

extern "C" BOOL WINAPI GetCommState(HANDLE h, LPDCB dcb)
{
    Port *p = enter(h, CommOp::get_comm_state);
    if (!p)
        return FALSE;
    if (!dcb) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *dcb = p->dcb;
    return TRUE;
}

extern "C" BOOL WINAPI SetCommState(HANDLE h, LPDCB dcb)
{
    Port *p = enter(h, CommOp::set_comm_state);
    if (!p)
        return FALSE;
    // Win32's rules: 5 to 8 data bits, one and a half stop bits only at 5,
    // two stop bits not at 5.
    if (!dcb || !dcb->BaudRate || dcb->ByteSize < 5 || dcb->ByteSize > 8 || dcb->Parity > SPACEPARITY ||
        dcb->StopBits > TWOSTOPBITS || (dcb->StopBits == ONE5STOPBITS && dcb->ByteSize != 5) ||
        (dcb->StopBits == TWOSTOPBITS && dcb->ByteSize == 5)) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The device goes first: if it refuses, the stored DCB and line states are unchanged and
    // GetCommState keeps reporting the settings in force.
    if (DWORD e = p->dev->apply(settings_of(*dcb), dcb->fOutxCtsFlow)) {
        set_error(p->dev->gone() ? ERROR_BAD_COMMAND : e);
        return FALSE;
    }
    p->dcb = *dcb;
    p->dcb.DCBlength = sizeof(DCB);
    // Every mode but DISABLE raises the line, handshake modes included.
    p->dtr = dcb->fDtrControl != DTR_CONTROL_DISABLE;
    p->rts = dcb->fRtsControl != RTS_CONTROL_DISABLE;
    p->dev->set_lines(p->dtr, p->rts);
    return TRUE;
}

extern "C" BOOL WINAPI SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue)
{
    Port *p = enter(h, CommOp::setup_comm);
    if (!p)
        return FALSE;
    p->in_size = inQueue;
    p->out_size = outQueue;
    p->dev->setup(inQueue, outQueue);
    return TRUE;
}

extern "C" BOOL WINAPI EscapeCommFunction(HANDLE h, DWORD func)
{
    Port *p = enter(h);
    if (!p)
        return FALSE;
    // Both states are kept on the port because set_lines() takes the pair. The DCB is not changed,
    // so GetCommState still shows the modes last set.
    switch (func) {
    case SETDTR: p->dtr = true; break;
    case CLRDTR: p->dtr = false; break;
    case SETRTS: p->rts = true; break;
    case CLRRTS: p->rts = false; break;
    default: set_error(ERROR_INVALID_PARAMETER); return FALSE;
    }
    p->dev->set_lines(p->dtr, p->rts);
    return TRUE;
}

extern "C" BOOL WINAPI SetCommMask(HANDLE h, DWORD mask)
{
    Port *p = enter(h, CommOp::set_comm_mask);
    if (!p)
        return FALSE;
    // A wait still out ends with an empty mask, as on Win32.
    for (Request &w : p->waits) {
        *w.mask = 0;
        finish(w.o, 0, 0);
    }
    p->waits.clear();
    // Other events are dropped without an error. A mask made only of those becomes 0, and
    // WaitCommEvent then refuses to wait.
    p->mask = mask & (EV_CTS | EV_DSR);
    p->history = 0;
    return TRUE;
}

extern "C" BOOL WINAPI WaitCommEvent(HANDLE h, LPDWORD mask, LPOVERLAPPED o)
{
    Port *p = enter(h, CommOp::wait_comm_event);
    if (!p)
        return FALSE;
    // All checks come before start(), which would overwrite the record of a request that is still
    // out.
    if (!mask || !o || !p->waits.empty() || !p->mask || in_use(p, o)) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    start(o);
    // A masked line has already changed since the last report, so the wait completes within the
    // call and nothing is queued.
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

extern "C" BOOL WINAPI GetCommModemStatus(HANDLE h, LPDWORD status)
{
    Port *p = enter(h);
    if (!p)
        return FALSE;
    bool cts, dsr;
    p->dev->lines(&cts, &dsr);
    if (status)
        *status = (cts ? MS_CTS_ON : 0) | (dsr ? MS_DSR_ON : 0);
    return TRUE;
}

extern "C" BOOL WINAPI ClearCommError(HANDLE h, LPDWORD errors, LPCOMSTAT stat)
{
    Port *p = enter(h, CommOp::clear_comm_error);
    if (!p)
        return FALSE;
    DWORD e = p->dev->take_errors();
    if (errors)
        *errors = e;
    if (stat) {
        bool cts, dsr;
        p->dev->lines(&cts, &dsr);
        memset(stat, 0, sizeof *stat);
        // Held whenever the line is off, queued output or not: callers use it
        // to see that no modem is there.
        stat->fCtsHold = p->dcb.fOutxCtsFlow && !cts;
        stat->fDsrHold = p->dcb.fOutxDsrFlow && !dsr;
        stat->cbInQue = static_cast<DWORD>(p->dev->in_queue());
        stat->cbOutQue = p->lagging ? 0 : static_cast<DWORD>(p->dev->out_queue());
    }
    // enter() found the device alive, but the queries above may have shown that it is gone. The
    // caller's record is filled in even then.
    if (p->dev->gone()) {
        set_error(ERROR_BAD_COMMAND);
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL WINAPI PurgeComm(HANDLE h, DWORD flags)
{
    Port *p = enter(h);
    if (!p)
        return FALSE;
    if (!flags || (flags & ~DWORD(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (flags & PURGE_TXABORT) {
        for (Request &r : p->writes)
            finish(r.o, ERROR_OPERATION_ABORTED, 0);
        p->writes.clear();
        p->dev->purge(true, false);  // what is queued belongs to those writes
    }
    // Ends the reads but leaves received bytes in the input queue; dropping those takes
    // PURGE_RXCLEAR.
    if (flags & PURGE_RXABORT) {
        for (Request &r : p->reads)
            finish(r.o, ERROR_OPERATION_ABORTED, 0);
        p->reads.clear();
    }
    // Clearing output without PURGE_TXABORT lets writes already handed over in full complete as
    // successes with their full count, because the shorter queue makes their bytes count as sent.
    p->dev->purge(flags & PURGE_TXCLEAR, flags & PURGE_RXCLEAR);
    service(p);  // writes whose bytes were discarded are done
    return TRUE;
}

extern "C" BOOL WINAPI WriteFile(HANDLE h, LPCVOID buf, DWORD n, LPDWORD put, LPOVERLAPPED o)
{
    Port *p = enter(h, CommOp::write_file);
    if (!p)
        return FALSE;
    if (!o || (n && !buf) || in_use(p, o)) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (put)
        *put = 0;
    start(o);
    if (n && trace_enabled()) {
        if (n <= 64)
            trace("tx %s %s", p->name.c_str(), trace_quote(buf, n).c_str());
        else
            trace("tx %s %u bytes", p->name.c_str(), static_cast<unsigned>(n));
    }
    // An empty write does not use up the write_lags count, having nothing to hold back.
    if (n && fault(p->com, CommOp::write_lags) != 0) {
        p->lagging = true;
        p->writes.push_back(Request{Request::Kind::write, o, nullptr, n, UINT64_MAX, nullptr,
                                    static_cast<const uint8_t *>(buf)});
    } else {
        p->dev->write(static_cast<const uint8_t *>(buf), n);
        p->queued_total += n;
        p->writes.push_back(Request{Request::Kind::write, o, nullptr, n, p->queued_total, nullptr});
    }
    // Lets a write that needs no waiting finish within the call. If the device is lost at this
    // point, the record holds the error and the call returns it directly.
    service(p);
    if (!in_use(p, o)) {
        if (o->Internal != 0) {
            set_error(static_cast<DWORD>(o->Internal));
            return FALSE;
        }
        if (put)
            *put = n;
        return TRUE;
    }
    set_error(ERROR_IO_PENDING);
    return FALSE;
}

extern "C" BOOL WINAPI ReadFile(HANDLE h, LPVOID buf, DWORD n, LPDWORD got, LPOVERLAPPED o)
{
    Port *p = enter(h, CommOp::read_file);
    if (!p)
        return FALSE;
    if (!o || (n && !buf) || in_use(p, o)) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (got)
        *got = 0;
    start(o);
    // The read stays pending even with input waiting, because service() is skipped below. The next
    // call that services the port can complete it.
    bool defer = fault(p->com, CommOp::read_pends) != 0;
    p->reads.push_back(Request{Request::Kind::read, o, static_cast<uint8_t *>(buf), n, 0, nullptr});
    if (!defer)
        service(p);
    if (!in_use(p, o)) {
        if (o->Internal != 0) {
            set_error(static_cast<DWORD>(o->Internal));
            return FALSE;
        }
        if (got)
            *got = static_cast<DWORD>(o->InternalHigh);
        return TRUE;
    }
    set_error(ERROR_IO_PENDING);
    return FALSE;
}

namespace {

// Real clock only: sleeps a little, at most until the line's next change.
void pause(Port *p)
{
    nsec now = clock_now(), d = p->dev->next_deadline();
    nsec wait = 10 * kMs;
    if (d != kNever && d > now && d - now < wait)
        wait = d - now;
    if (p->dev->fd() >= 0) {
        struct pollfd q = {p->dev->fd(), POLLIN | POLLOUT, 0};
        // poll() takes whole milliseconds, so the wait is rounded up: 2.5 ms becomes 3, and it
        // never becomes 0.
        poll(&q, 1, static_cast<int>(wait / kMs) + 1);
        // A tty that can take output makes poll() return at once, so without this the loop in
        // GetOverlappedResult would spin.
        usleep(1000);
    } else {
        struct timespec ts = {0, static_cast<long>(wait)};
        nanosleep(&ts, nullptr);
    }
}

}  // namespace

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
    if (DWORD e = fault(p->com, CommOp::get_overlapped_result)) {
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
    // The result can be ignored: on a dead port the requests were just finished with
    // ERROR_BAD_COMMAND, which is then read from the record below.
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
    // The count is stored for failed requests too, where finish() has set it to 0.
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
    // Requests that are due by now complete normally; only the rest are aborted.
    service(p);
    // Noted beforehand, because finish_all() empties the queue.
    bool writes = !p->writes.empty();
    finish_all(p, ERROR_OPERATION_ABORTED);
    if (writes)
        p->dev->purge(true, false);  // the bytes still queued were theirs
    return TRUE;
}
