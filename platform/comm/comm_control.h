// comm_control.h - how tests, the scenario runner and the tools steer the
// comm layer from outside the system: which device each COM port is, the
// simulated line's endpoint, faults on demand, and the handle table's count.
//
// The system itself never includes this; it sees only win32.h.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "sim_endpoint.h"
#include "win32.h"

namespace flashdl {

// ---- which device a COM port is (mapping.cpp)

struct PortMapping {
    enum class Kind { none, device, sim, rfc2217 };
    Kind kind = Kind::none;
    std::string path;      // Kind::device
    std::string sim_setting;  // Kind::sim: "TOKEN[,OPTION...]", after "sim:"
    std::string address;   // Kind::rfc2217: "HOST:PORT", after "rfc2217://"
};

// Reads "none", an absolute device path, "sim:TOKEN[,OPTION...]" or
// "rfc2217://HOST:PORT" (a port on a serial device server); a sim
// value is tried on the endpoint factory. False with a one-line reason.
bool comm_parse_mapping(const std::string &value, PortMapping *out, std::string *why);

// Overrides FLASHDL_COMn (com 1..4) for this process.
void comm_map_port(int com, const std::string &mapping);

// Forgets overrides, faults, reported reasons and the endpoint factory,
// closes every handle and drops every endpoint: a fresh process, for test
// isolation.
void comm_reset();

// What makes endpoints for "sim:" mappings: the one way a simulated line
// gets its far end. A program that offers the modem simulator installs
// flashdl::modem_endpoint_create (sim/modem.h); tests install one that knows
// their scripted endpoints. Without one, and after comm_reset, every "sim:"
// mapping is refused with a reason.
using EndpointFactory = std::function<std::unique_ptr<SimEndpoint>(const std::string &setting, std::string *why)>;
void comm_set_endpoint_factory(EndpointFactory f);

// The persistent endpoint of a sim-mapped port, created on first open or on
// this call; null when the port is not mapped to sim or its value is bad.
SimEndpoint *sim_port_endpoint(int com);

// ---- faults on demand, per COM port (1..4), whatever device it is (faults.cpp)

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
};
constexpr int kAlways = -1;

// After `after` calls that pass, the next `times` calls (kAlways: all) of op
// on the port fail with `error` (0: ERROR_ACCESS_DENIED for open,
// ERROR_BAD_COMMAND for the rest).
void comm_fail(int com, CommOp op, int times = 1, DWORD error = 0, int after = 0);
// The same for CreateEventA, which then returns null.
void comm_fail_create_event(int times = 1, int after = 0);
// Unplugged: opens fail with 2, and every request on a handle opened
// before fails with 22 until it is closed. Plugging back in helps only new opens.
void comm_unplug(int com, bool unplugged = true);
// What GetCommProperties reports as the largest queues (0: no limit).
void comm_set_driver_maxima(int com, DWORD max_rx_queue, DWORD max_tx_queue);

// Handles alive now (ports, events, files): what a leak test counts.
size_t comm_handle_count();

// Events as objects: is it signalled; and take it (auto-reset clears).
bool comm_event_signalled(HANDLE h);
bool comm_event_take(HANDLE h);

}  // namespace flashdl
