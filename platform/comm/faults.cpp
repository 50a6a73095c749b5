// Faults on demand (faults.h), as a device around the device a port opens.
// Linking this file installs it: a static registration puts the layer in
// CreateFileA's way before main, so every port of the program is wrapped,
// those opened before a fault is asked for too.
#include "faults.h"

#include <map>

#include "comm_port.h"
#include "port_variables.h"
#include "kernel/handles.h"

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

bool valid(int com) { return com >= 1 && com <= kComPorts; }

// The next call of op on com fails? Then its error, else 0.
DWORD fault(int com, CommOp op)
{
    auto it = slots[com].faults.find(op);
    if (it == slots[com].faults.end() || !strikes(it->second))
        return 0;
    if (it->second.error)
        return it->second.error;
    return op == CommOp::open ? ERROR_ACCESS_DENIED : ERROR_BAD_COMMAND;
}

bool create_event_fails() { return strikes(create_event); }

// The device a port opened, as the faults of its COM slot make it.
class FaultyDevice : public Device {
public:
    FaultyDevice(int com, std::unique_ptr<Device> inner)
        : com_(com), plug_gen_(slots[com].plug_gen), inner_(std::move(inner))
    {
    }

    void update() override { inner_->update(); }
    bool gone() const override { return inner_->gone() || unplugged(); }
    std::string gone_reason() const override
    {
        return unplugged() ? "the device was unplugged during the run" : inner_->gone_reason();
    }
    std::string gone_advice() const override { return unplugged() ? Device::gone_advice() : inner_->gone_advice(); }
    std::string take_warning() override { return inner_->take_warning(); }

    LineSettings settings() const override { return inner_->settings(); }
    DWORD apply(const LineSettings &s, bool cts_flow) override { return inner_->apply(s, cts_flow); }
    void set_lines(bool dtr, bool rts) override { inner_->set_lines(dtr, rts); }
    void lines(bool *cts, bool *dsr) override { inner_->lines(cts, dsr); }
    DWORD take_events() override { return inner_->take_events(); }
    DWORD take_errors() override { return inner_->take_errors(); }
    void setup(DWORD in_queue, DWORD out_queue) override { inner_->setup(in_queue, out_queue); }

    size_t in_queue() override { return inner_->in_queue(); }
    size_t out_queue() override { return inner_->out_queue(); }
    size_t read(uint8_t *buf, size_t n) override { return inner_->read(buf, n); }
    void write(const uint8_t *buf, size_t n) override { inner_->write(buf, n); }
    void purge(bool tx, bool rx) override { inner_->purge(tx, rx); }
    void close() override { inner_->close(); }

    int fd() const override { return inner_->fd(); }
    nsec next_deadline() override { return inner_->next_deadline(); }

    DWORD refuse(CommOp op) override { return fault(com_, op); }
    bool quirk(CommOp op) override { return fault(com_, op) != 0; }
    void maxima(DWORD *max_rx, DWORD *max_tx) const override
    {
        *max_rx = slots[com_].max_rx;
        *max_tx = slots[com_].max_tx;
    }

private:
    // Unplugged since the port was opened (plugged back in or not).
    bool unplugged() const { return slots[com_].unplugged || slots[com_].plug_gen != plug_gen_; }

    int com_;
    unsigned plug_gen_;  // the COM slot's plug generation at the open
    std::unique_ptr<Device> inner_;
};

std::unique_ptr<Device> open_faulty(int com, const DeviceOpen &open, DWORD *err, OpenReason *why)
{
    if (DWORD e = fault(com, CommOp::open)) {
        *err = e;
        return nullptr;
    }
    if (slots[com].unplugged) {
        *err = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    std::unique_ptr<Device> dev = open(err, why);
    return dev ? std::make_unique<FaultyDevice>(com, std::move(dev)) : nullptr;
}

void forget_faults()
{
    for (Slot &s : slots)
        s = Slot();
    create_event = Fault();
}

const bool installed = [] {
    comm_set_device_layer(DeviceLayer{open_faulty, forget_faults});
    kernel::event_set_refusal(create_event_fails);
    return true;
}();

}  // namespace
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
