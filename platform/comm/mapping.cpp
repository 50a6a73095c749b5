// Which device each COM port is: FLASHDL_COMn, or an override set from
// outside, read at every open, so a test or the scenario runner can remap a
// port between runs. A port neither sets is what port_variables.h's rule
// makes it; an override counts as set. A sim mapping's line (endpoint and wire) is kept per
// COM port across opens and closes, so the far end remembers what it was
// sent; a line whose setting changes is retired, not freed, while an open
// port may still hold it.
#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "comm_port.h"
#include "port_variables.h"
#include "reasons.h"
#include "rfc2217.h"
#include "sim_line.h"

namespace flashdl {
namespace comm {

namespace {

struct Slot {
    bool overridden = false;
    std::string value;              // the override
    std::unique_ptr<SimLine> line;  // the endpoint and its wire
};

Slot slots[kComSlots];
std::vector<std::unique_ptr<SimLine>> retired;  // lines still held by an open port
EndpointFactory factory;

std::unique_ptr<SimEndpoint> make_endpoint(const std::string &setting, std::string *why)
{
    if (factory)
        return factory(setting, why);
    *why = "no simulated modem in this program (\"sim:" + setting + "\")";
    return nullptr;
}

const char *given(int com)
{
    if (slots[com].overridden)
        return slots[com].value.c_str();
    return getenv(port_variable(com).c_str());
}

// The form of a value; a sim token is not tried here.
bool parse_value(const std::string &value, PortMapping *m, std::string *why)
{
    *m = PortMapping();
    if (value == "none")
        return true;
    if (!value.empty() && value[0] == '/') {
        m->kind = PortMapping::Kind::device;
        m->path = value;
        return true;
    }
    if (value.compare(0, 4, "sim:") == 0 && value.size() > 4) {
        m->kind = PortMapping::Kind::sim;
        m->sim_setting = value.substr(4);
        return true;
    }
    if (value.compare(0, 10, "rfc2217://") == 0) {
        std::string host, port;
        if (!rfc2217_parse_address(value.substr(10), &host, &port, why))
            return false;
        m->kind = PortMapping::Kind::rfc2217;
        m->address = value.substr(10);
        return true;
    }
    const std::string whole = "a device path starts with /: give it whole, such as ";
    // A quoted ~ reaches us as it was typed; a device's bare name (ttyUSB0)
    // is the commonest slip of all.
    bool bare = !value.empty() && strcasecmp(value.c_str(), "none") != 0 &&
                value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-") ==
                    std::string::npos;
    if (value.compare(0, 2, "~/") == 0)
        *why = whole + "$HOME/" + value.substr(2);
    else if (value.find('/') != std::string::npos)
        *why = whole + "/dev/ttyUSB0 or $PWD/" + (value.compare(0, 2, "./") == 0 ? value.substr(2) : value);
    else if (bare)
        *why = whole + "/dev/" + value;
    else
        *why = "expected none, a device path, sim:MODEL[,OPTION...] or rfc2217://HOST:PORT";
    return false;
}

}  // namespace

bool resolve_mapping(int com, PortMapping *m, std::string *value)
{
    *value = port_value(com, given);
    std::string why;
    bool ok = parse_value(*value, m, &why);
    if (ok && m->kind == PortMapping::Kind::sim) {
        Slot &s = slots[com];
        if (!s.line || s.line->setting() != m->sim_setting) {
            std::unique_ptr<SimEndpoint> ep = make_endpoint(m->sim_setting, &why);
            if (!ep) {
                ok = false;
            } else {
                if (s.line)
                    retired.push_back(std::move(s.line));
                s.line = std::make_unique<SimLine>(std::move(ep), m->sim_setting);
            }
        }
    }
    if (!ok) {
        std::string line = port_variable(com) + "=" + *value + ": " + why;
        reason_tell("COM" + std::to_string(com), line, line);
    }
    return ok;
}

SimLine *sim_line(int com) { return slots[com].line.get(); }

void mapping_reset()
{
    for (Slot &s : slots)
        s = Slot();
    retired.clear();
    factory = nullptr;
}

}  // namespace comm

using namespace comm;

bool comm_parse_mapping(const std::string &value, PortMapping *out, std::string *why)
{
    PortMapping m;
    if (!parse_value(value, &m, why))
        return false;
    if (m.kind == PortMapping::Kind::sim && !make_endpoint(m.sim_setting, why))
        return false;
    *out = m;
    return true;
}

void comm_map_port(int com, const std::string &mapping)
{
    if (com < 1 || com > kComPorts)
        return;
    slots[com].overridden = true;
    slots[com].value = mapping;
}

void comm_set_endpoint_factory(EndpointFactory f) { factory = std::move(f); }

SimEndpoint *sim_port_endpoint(int com)
{
    if (com < 1 || com > kComPorts)
        return nullptr;
    PortMapping m;
    std::string value;
    if (!resolve_mapping(com, &m, &value) || m.kind != PortMapping::Kind::sim)
        return nullptr;
    return slots[com].line->endpoint();
}

}  // namespace flashdl
