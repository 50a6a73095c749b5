// comm_port.h - an open COM port as the comm layer's files share it.
//
// How it works: CreateFileA (open.cpp) makes a Port over a Device and puts
// it in the kernel's handle table (kernel/handles.h); the port closes
// itself when CloseHandle asks. Every call on the port first services it
// (requests.cpp): the device is brought up to now and each request whose
// condition holds completes. The comm functions (comm_functions.cpp) keep
// the Win32 side of the port (its device control block, queue sizes, event
// mask) here and ask the device only for bytes, queue counts and lines.
// Which device a COM port is comes from mapping.cpp; faults on demand, in
// programs that link them, from a device around it (faults.h).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "comm_control.h"
#include "device.h"
#include "kernel/handles.h"

namespace flashdl {
namespace comm {

// The kernel's calls, as the ports use them.
using kernel::event_reset;
using kernel::event_signal;
using kernel::handle_add;
using kernel::handle_find;
using kernel::handle_get;
using kernel::Object;
using kernel::set_error;

constexpr ULONG_PTR kPending = 0x103;  // in Internal while a request is out
constexpr int kComSlots = 5;            // per-port tables are indexed by COM number, 1..4

struct Request {
    enum class Kind { read, write, wait } kind;
    OVERLAPPED *o;
    uint8_t *buf = nullptr;
    DWORD n = 0;
    uint64_t end = 0;  // write: queued_total once its last byte is out
    DWORD *mask = nullptr;
    const uint8_t *lag = nullptr;  // a lagging write's caller buffer, until all is taken
    DWORD taken = 0;
};

struct Port : Object {
    Port() : Object(Kind::port) {}
    // Ends its requests and closes its device (open.cpp).
    bool close() override;
    int com = 0;
    std::string name;  // "COM1"
    std::string device;  // what its mapping named, "/dev/ttyUSB0": for reasons
    std::string place() const { return name + " (" + device + ")"; }  // how a reason of its begins
    bool gone_told = false;  // its failure mid-run is told once
    std::unique_ptr<Device> dev;
    DCB dcb;
    DWORD in_size = 0, out_size = 0;
    DWORD mask = 0, history = 0;
    bool dtr = true, rts = true;
    uint64_t queued_total = 0;
    uint64_t discarded = 0;  // queued bytes that a purge threw away, never sent
    uint64_t left_told = 0;  // bytes published as having left the device
    bool lagging = false;  // writes lag (CommOp::write_lags): cbOutQue reads 0
    std::deque<Request> reads, writes, waits;  // at most one wait
};

// ---- requests.cpp

// Brings the port up to now and completes what can complete. False when the
// device is gone (its requests then fail with ERROR_BAD_COMMAND).
bool service(Port *p);
// The port behind h, serviced; null with the error set when the call fails
// before it starts (bad handle, a gone device, the device refusing op).
Port *enter(HANDLE h);
Port *enter(HANDLE h, CommOp op);
// The port behind h as it is, not serviced.
Port *port_of(HANDLE h);
// Completes a request's record: its status and count, its event signalled.
void finish(OVERLAPPED *o, DWORD status, DWORD n);
// Ends every request on the port with status (a wait with an empty mask).
void finish_all(Port *p, DWORD status);
// A request on the port still owns o.
bool in_use(Port *p, const OVERLAPPED *o);
// Has the device drop what it holds of the output (tx) and the input (rx),
// and counts as discarded the output bytes it really dropped: a network
// port keeps what its socket has taken, and those bytes still leave.
void purge_device(Port *p, bool tx, bool rx);

// ---- open.cpp

// Opens the device of the port being opened, as its mapping says: null with
// the Win32 error and the reason.
using DeviceOpen = std::function<std::unique_ptr<Device>(DWORD *err, OpenReason *why)>;
// A device that wraps every device a port opens (faults.h): `open` may
// refuse before the device is tried, and wraps what opens; `reset` puts it
// back as a fresh process has it, at comm_reset before the ports close.
struct DeviceLayer {
    std::function<std::unique_ptr<Device>(int com, const DeviceOpen &open, DWORD *err, OpenReason *why)> open;
    std::function<void()> reset;
};
void comm_set_device_layer(DeviceLayer layer);

// ---- mapping.cpp

// The mapping in force for com (1..4) and its value, or false (told on
// stderr once) when the value is bad or names a sim setting no endpoint
// factory takes. A sim mapping has its line afterwards: sim_line(com).
bool resolve_mapping(int com, PortMapping *m, std::string *value);
SimLine *sim_line(int com);
void mapping_reset();

}  // namespace comm
}  // namespace flashdl
