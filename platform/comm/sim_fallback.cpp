// Built only while the modem simulator is not part of the build: no model
// token is known, so every "sim:" mapping is refused with a reason.
#include "sim_endpoint.h"

namespace flashdl {

std::unique_ptr<SimEndpoint> sim_endpoint_create(const std::string &setting, std::string *why)
{
    if (why)
        *why = "no simulated modem in this build (\"" + setting + "\")";
    return nullptr;
}

}  // namespace flashdl
