// FLASHDL_COMn values: any text is read as none, a device path or a
// simulated modem, or refused with a reason; nothing is opened.
#include <string>

#include "comm_control.h"
#include "input.h"
#include "modem.h"

using namespace flashdl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    comm_set_endpoint_factory(modem_endpoint_create);
    fuzz::Input in(data, size);
    // The whole input is the value; no bytes are taken as settings.
    const std::string value = in.rest();
    PortMapping m;
    std::string why;
    bool ok = comm_parse_mapping(value, &m, &why);
    if (!ok) {
        FUZZ_CHECK(!why.empty(), "a refusal without a reason");
        // m was none before the call, so a refusal must leave it that way.
        FUZZ_CHECK(m.kind == PortMapping::Kind::none, "a refused value changed the mapping");
        return 0;
    }
    switch (m.kind) {
    case PortMapping::Kind::none:
        // Only the exact word may be accepted as none; an empty value may not.
        FUZZ_CHECK(value == "none", value);
        break;
    case PortMapping::Kind::device:
        FUZZ_CHECK(!value.empty() && value[0] == '/' && m.path == value, value);
        break;
    case PortMapping::Kind::rfc2217:
        // Prefix and address joined again must give the value, so nothing was trimmed or rewritten
        // on the way.
        FUZZ_CHECK("rfc2217://" + m.address == value && !m.address.empty(), value);
        break;
    case PortMapping::Kind::sim: {
        FUZZ_CHECK("sim:" + m.sim_setting == value, value);
        const ModelInfo *model = nullptr;
        ModemOptions opts;
        // What the mapping parser accepts, the modem's own parser must accept as well, with no
        // negative times.
        FUZZ_CHECK(parse_modem_setting(m.sim_setting, &model, &opts, &why), why);
        FUZZ_CHECK(opts.latency >= 0 && opts.flash_time >= 0, value);
        break;
    }
    }
    return 0;
}
