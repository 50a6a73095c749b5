// device.h - what an open COM port is underneath: a real tty or a
// simulated line. The port layer (comm_port.h) keeps the Win32 side (the
// requests, the event mask, the device control block) and asks the device
// only for bytes, queue counts and lines, so both devices give the same
// answers to the system.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "clock.h"
#include "sim_endpoint.h"
#include "win32.h"

namespace flashdl {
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
};

// Opens a tty device path; null with the Win32 error in *err, the reason
// written to stderr (once per path) naming `com` ("COM1").
std::unique_ptr<Device> tty_open(const std::string &com, const std::string &path, DWORD *err);

// Opens the simulated line (sim_line.h); null with *err when it is open already.
class SimLine;
std::unique_ptr<Device> sim_open(SimLine *line, DWORD *err);

}  // namespace comm
}  // namespace flashdl
