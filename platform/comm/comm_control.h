// comm_control.h - how tests, the scenario runner and the tools steer the
// comm layer from outside the system: which device each COM port is, the
// simulated line's endpoint, and (kernel_control.h) the handle table's
// count. Faults on demand are a device of their own: faults.h.
//
// The system itself never includes this; it sees only win32.h.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "kernel/kernel_control.h"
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

// Forgets overrides, faults (when linked), reported reasons and the endpoint factory,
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

}  // namespace flashdl
