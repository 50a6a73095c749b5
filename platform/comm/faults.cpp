// Faults on demand: what tests and the scenario runner make a COM port do
// that a working port would not (a refused call, an unplugged adapter, a
// driver with small queues, no event to be had). Every entry point asks
// here before it acts, whatever device the port is, so a fault looks the
// same on a tty and on a simulated line.
#include <map>

#include "comm_port.h"

namespace flashdl {
namespace comm {

namespace {

struct Fault {
    int times = 0;  // kAlways: every call
    DWORD error = 0;
    int after = 0;  // calls that pass first
};

struct Slot {
    std::map<CommOp, Fault> faults;
    bool unplugged = false;
    unsigned plug_gen = 0;  // bumped at every unplug: ports opened before are dead
    DWORD max_rx = 0, max_tx = 0;
};

Slot slots[kComSlots];

Fault create_event;

// Counts one call against a fault: true when this call is to fail.
bool strikes(Fault &f)
{
    if (f.times == 0)
        return false;
    if (f.after > 0) {
        f.after--;
        return false;
    }
    if (f.times > 0)
        f.times--;
    return true;
}

bool valid(int com) { return com >= 1 && com <= 4; }

}  // namespace

DWORD fault(int com, CommOp op)
{
    auto it = slots[com].faults.find(op);
    if (it == slots[com].faults.end() || !strikes(it->second))
        return 0;
    if (it->second.error)
        return it->second.error;
    return op == CommOp::open ? ERROR_ACCESS_DENIED : ERROR_BAD_COMMAND;
}

bool unplugged_since_open(const Port *p)
{
    const Slot &s = slots[p->com];
    return s.unplugged || s.plug_gen != p->plug_gen;
}

unsigned plug_generation(int com) { return slots[com].plug_gen; }

bool unplugged(int com) { return slots[com].unplugged; }

void driver_maxima(int com, DWORD *max_rx, DWORD *max_tx)
{
    *max_rx = slots[com].max_rx;
    *max_tx = slots[com].max_tx;
}

bool create_event_fails() { return strikes(create_event); }

void faults_reset()
{
    for (Slot &s : slots)
        s = Slot();
    create_event = Fault();
}

}  // namespace comm

using namespace comm;

void comm_fail(int com, CommOp op, int times, DWORD error, int after)
{
    if (valid(com))
        slots[com].faults[op] = Fault{times, error, after};
}

void comm_fail_create_event(int times, int after) { create_event = Fault{times, 0, after}; }

void comm_unplug(int com, bool unplugged)
{
    if (!valid(com))
        return;
    if (unplugged && !slots[com].unplugged)
        slots[com].plug_gen++;
    slots[com].unplugged = unplugged;
}

void comm_set_driver_maxima(int com, DWORD max_rx_queue, DWORD max_tx_queue)
{
    if (valid(com)) {
        slots[com].max_rx = max_rx_queue;
        slots[com].max_tx = max_tx_queue;
    }
}

}  // namespace flashdl
