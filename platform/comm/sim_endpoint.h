// sim_endpoint.h - what is plugged into the far end of a simulated line.
//
// Principles of operation
// -----------------------
// The sim device (platform/comm) owns the wire: it drains the host's output
// queue at the configured line rate, holds it while CTS is off under CTS
// flow control, and serialises the endpoint's output into the host's input
// queue at the same rate. The endpoint (the modem simulator in sim/, or a
// scripted endpoint in a test) owns everything behind the connector: what a
// byte means, when to answer, and the CTS and DSR lines.
//
// The line drives its endpoint strictly in time order, on the clock of
// platform/clock.h:
//   - advance(t) comes first at every time t the line looks at, with t never
//     decreasing; the endpoint runs its own activity (reply latency,
//     programming delays, reboots) up to t;
//   - receive(b, t) hands over a byte that has arrived whole at time t;
//   - take_output(t, &b) asks for the next byte the endpoint wants to send,
//     if one is ready at or before t; the line then spends one character time
//     on the wire before the host can read it;
//   - next_event() tells the line when the endpoint next changes by itself
//     (an output byte becomes ready, CTS or DSR changes), so the line can
//     step straight to it; kNever when nothing is pending.
// The endpoint never reads the clock and never sleeps, so the same endpoint
// runs in virtual time under tests and in real time on a pty.
//
// An endpoint lives for the whole process, per COM port: it survives every
// open and close of the port, so a test can look at what it received.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "clock.h"

namespace flashdl {

constexpr nsec kNever = ~0ull;

struct LineSettings {
    uint32_t baud = 115200;
    int data_bits = 8;  // 5 to 8
    int parity = 0;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int stop_bits = 0;  // 0 one, 1 one and a half, 2 two
    bool operator==(const LineSettings &o) const
    {
        return baud == o.baud && data_bits == o.data_bits && parity == o.parity && stop_bits == o.stop_bits;
    }
};

class SimEndpoint {
public:
    virtual ~SimEndpoint() = default;

    virtual void advance(nsec t) = 0;
    virtual void receive(uint8_t byte, nsec t) = 0;
    virtual bool take_output(nsec t, uint8_t *byte) = 0;
    virtual nsec next_event() const = 0;

    // The modem's lines as of the last advance().
    virtual bool cts() const = 0;
    virtual bool dsr() const = 0;

    // The host side: its lines, its line settings (bytes sent at settings the
    // modem does not use arrive garbled), and the port being opened/closed.
    virtual void host_lines(bool dtr, bool rts, nsec t) { (void)dtr, (void)rts, (void)t; }
    virtual void host_settings(const LineSettings &s, nsec t) { (void)s, (void)t; }
    virtual void host_open(nsec t) { (void)t; }
    virtual void host_close(nsec t) { (void)t; }
};

}  // namespace flashdl
