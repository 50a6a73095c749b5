// sim_line.h - the wire of a simulated COM port.
//
// The line lives as long as its port's mapping, across every open and close,
// with its endpoint. It has no thread: whoever looks at it (any call on an
// open port) first runs it up to clock_now(), event by event in time order,
// so it behaves the same on the real and on the virtual clock.
//
// Timing: a character takes (start + data + parity + stop) bit times, one
// and a half stop bits counted as such; times are kept in exact fractions of
// a nanosecond, so 20000 bytes at 115200 8N1 end 1736111111 ns after the
// first one started. A byte leaves the output queue when it goes onto the
// wire; it reaches the endpoint one character time later. Under CTS flow
// control no new byte goes onto the wire while CTS is off.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "sim_endpoint.h"
#include "win32.h"

namespace flashdl {
namespace comm {

class SimLine {
public:
    SimLine(std::unique_ptr<SimEndpoint> ep, std::string setting);

    SimEndpoint *endpoint() { return ep_.get(); }
    const std::string &setting() const { return setting_; }
    bool is_open() const { return open_; }

    void run_to(nsec now);
    void open(nsec now);
    void close(nsec now);

    const LineSettings &settings() const { return set_; }
    void configure(const LineSettings &s, bool cts_flow);
    void host_lines(bool dtr, bool rts);
    void set_rx_capacity(size_t n) { rx_cap_ = n ? n : 1; }

    bool cts() const { return cts_; }
    bool dsr() const { return dsr_; }
    DWORD take_events();
    DWORD take_errors();

    size_t in_queue() const { return rxq_.size(); }
    size_t out_queue() const { return txq_.size(); }
    size_t read(uint8_t *buf, size_t n);
    void write(const uint8_t *buf, size_t n);
    void purge(bool tx, bool rx);
    nsec next_deadline() const;

private:
    struct Wire {
        bool busy = false;
        uint8_t byte = 0;
        nsec done = 0;
        uint64_t rem = 0;  // carried fraction, in units of 1 / (2 * baud) ns
    };

    nsec next_time() const;
    void step(nsec t);
    void note_lines();
    void start(Wire &w, uint8_t byte, nsec t);
    void kick();

    std::unique_ptr<SimEndpoint> ep_;
    std::string setting_;
    bool open_ = false;
    nsec lt_ = 0;  // the line has run up to here
    LineSettings set_;
    bool cts_flow_ = false;
    bool dtr_ = false, rts_ = false;
    std::deque<uint8_t> txq_, rxq_;
    size_t rx_cap_ = 4096;
    Wire tx_, rx_;
    bool cts_ = false, dsr_ = false;
    DWORD events_ = 0, errors_ = 0;
};

}  // namespace comm
}  // namespace flashdl
