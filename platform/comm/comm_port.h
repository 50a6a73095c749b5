// comm_port.h - an open COM port as the comm layer's files share it.
//
// How it works: CreateFileA (open.cpp) makes a Port over a Device and puts
// it in the handle table. Every call on the port first services it
// (requests.cpp): the device is brought up to now and each request whose
// condition holds completes. The comm functions (comm_functions.cpp) keep
// the Win32 side of the port (its device control block, queue sizes, event
// mask) here and ask the device only for bytes, queue counts and lines.
// Which device a COM port is comes from mapping.cpp; faults on demand from
// faults.cpp.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "comm_control.h"
#include "device.h"
#include "handles.h"

namespace flashdl {
namespace comm {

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
    int com = 0;
    std::string name;  // "COM1"
    std::string device;  // what its mapping named, "/dev/ttyUSB0": for reasons
    bool gone_told = false;  // its failure mid-run is told once
    std::unique_ptr<Device> dev;
    unsigned plug_gen = 0;  // the COM slot's plug generation at the open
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
// before it starts (bad handle, a gone device, a fault on demand of op).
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

// ---- faults.cpp

// The next call of op on com fails? Then its error, else 0.
DWORD fault(int com, CommOp op);
// The port's device was unplugged since the port was opened.
bool unplugged_since_open(const Port *p);
// The plug generation a port opened now belongs to; whether COMn is unplugged.
unsigned plug_generation(int com);
bool unplugged(int com);
// What GetCommProperties reports as the largest queues.
void driver_maxima(int com, DWORD *max_rx, DWORD *max_tx);
// CreateEventA is to fail now.
bool create_event_fails();
void faults_reset();

// ---- mapping.cpp

// The mapping in force for com (1..4) and its value, or false (told on
// stderr once) when the value is bad or names a sim setting no endpoint
// factory takes. A sim mapping has its line afterwards: sim_line(com).
bool resolve_mapping(int com, PortMapping *m, std::string *value);
SimLine *sim_line(int com);
void mapping_reset();

}  // namespace comm
}  // namespace flashdl
