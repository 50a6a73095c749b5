// The Linux side of command_args.h: --port takes what a FLASHDL_COMn takes.
#include "command_args.h"

#include "comm_control.h"

namespace flashdl {
namespace cli {

const char kCommandProgram[] = "flashdl";

bool port_value_ok(const std::string &value, std::string *why)
{
    PortMapping m;
    return comm_parse_mapping(value, &m, why);
}

}  // namespace cli
}  // namespace flashdl
