// device.h - what an open COM port is underneath: a real tty, a port on a
// serial device server or a simulated line. The port layer (comm_port.h)
// keeps the Win32 side (the requests, the event mask, the device control
// block) and asks the device only for bytes, queue counts and lines, so
// every device gives the same answers to the system.
//
// A device says why it cannot be used and does not tell anyone itself: its
// open returns the Win32 error and the reason, and CreateFileA hands the
// reason to the reasons (reasons.h). A device may wrap another with the
// same interface: the test faults (faults.h) are such a device, and the
// hooks below that only they use (refuse, quirk, maxima) are no-ops in
// every real device.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "clock.h"
#include "sim_endpoint.h"
#include "win32.h"

namespace flashdl {

// The calls on a port, by name: what a device may refuse (faults.h).
enum class CommOp {
    open,                 // CreateFileA refused (default error 5: in use)
    get_comm_properties,
    get_comm_state,
    set_comm_state,
    setup_comm,
    set_comm_mask,
    clear_comm_error,
    wait_comm_event,
    write_file,
    read_file,
    get_overlapped_result,  // the call fails; a request still pending fails with it
    close_handle,           // the port handle stays open
    read_pends,             // not a failure: the read pends though bytes are there,
                            // and completes at the next look
    write_lags,             // not a failure: as a driver that keeps a write's own
                            // buffer, a write takes its bytes from the caller's
                            // buffer only as the line drains (at most 2048 bytes
                            // queued on the line at once) and completes after its last byte has gone, while the
                            // status reports an empty output queue throughout
    write_short,            // not a failure: a write completes having taken half
                            // of its bytes, as under a write time-out
};

namespace comm {

constexpr DWORD kCeRxOver = 0x0001;  // an input byte was lost: the queue was full

// Takes the lines as they are now: the EV_CTS / EV_DSR bits of those that
// changed since they were last taken.
inline DWORD note_line_changes(bool cts_now, bool dsr_now, bool *cts, bool *dsr)
{
    DWORD ev = (cts_now != *cts ? EV_CTS : 0) | (dsr_now != *dsr ? EV_DSR : 0);
    *cts = cts_now;
    *dsr = dsr_now;
    return ev;
}

class Device {
public:
    virtual ~Device() = default;

    // Brings the device up to clock_now(): bytes move, lines change.
    virtual void update() = 0;
    // The device vanished; every further request fails with 22.
    virtual bool gone() const = 0;

    // The line settings as the device has them when it is opened.
    virtual LineSettings settings() const = 0;
    // 0, or the Win32 error why the device cannot run so.
    virtual DWORD apply(const LineSettings &s, bool cts_flow) = 0;
    virtual void set_lines(bool dtr, bool rts) = 0;
    virtual void lines(bool *cts, bool *dsr) = 0;
    // EV_CTS / EV_DSR for every line that changed since the last call.
    virtual DWORD take_events() = 0;
    // CE_ bits since the last call.
    virtual DWORD take_errors() { return 0; }
    virtual void setup(DWORD in_queue, DWORD out_queue) { (void)in_queue, (void)out_queue; }

    virtual size_t in_queue() = 0;   // bytes the host can read now
    virtual size_t out_queue() = 0;  // bytes handed over that have not left yet
    virtual size_t read(uint8_t *buf, size_t n) = 0;
    virtual void write(const uint8_t *buf, size_t n) = 0;
    virtual void purge(bool tx, bool rx) = 0;
    virtual void close() = 0;

    // What GetOverlappedResult's wait on the real clock sleeps on: the tty's
    // descriptor, the simulated line's next change.
    virtual int fd() const { return -1; }
    virtual nsec next_deadline() { return kNever; }

    // Why the device is gone, when it knows better than the port can tell
    // from outside; "" otherwise. And where the operator should look.
    virtual std::string gone_reason() const { return ""; }
    virtual std::string gone_advice() const { return "check the cable and the modem's power"; }
    // Something the operator should know that is no failure yet, once: "" for nothing new.
    virtual std::string take_warning() { return ""; }

    // The Win32 error that call `op` on the port fails with before it acts,
    // or 0: it goes on.
    virtual DWORD refuse(CommOp op) { (void)op; return 0; }
    // Whether this call behaves as some drivers do and the port must allow
    // for (CommOp::read_pends, CommOp::write_lags).
    virtual bool quirk(CommOp op) { (void)op; return false; }
    // What GetCommProperties reports as the largest queues (0: no limit).
    virtual void maxima(DWORD *max_rx, DWORD *max_tx) const { *max_rx = *max_tx = 0; }
};

// Why a device could not be opened, or a note on one that was: the text
// after "COM1 (DEVICE): ", and its kind, for the reasons: each kind of text
// is told on stderr once per device, so a port tried again and again says
// why once.
struct OpenReason {
    std::string text;
    std::string kind;
};

// Opens a tty device path; null with the Win32 error in *err and the reason
// in *why (which may hold a note also when it opens).
std::unique_ptr<Device> tty_open(const std::string &path, DWORD *err, OpenReason *why);

// Opens the simulated line (sim_line.h); null with *err when it is open already.
class SimLine;
std::unique_ptr<Device> sim_open(SimLine *line, DWORD *err);

}  // namespace comm
}  // namespace flashdl
