// The Windows side of command_args.h: --port names a COM port by its number.
#include "command_args.h"

#include "win/com_name.h"

namespace flashdl {
namespace cli {

const char kCommandProgram[] = "flashdl-cli";

bool port_value_ok(const std::string &value, std::string *why)
{
    char device[FLASHDL_COM_DEVICE_SIZE];
    if (value != "none" && flashdl_com_device("COM1", value.c_str(), device) == FLASHDL_COM_DEVICE)
        return true;
    *why = "expected a COM port by its number, such as COM7 (Device Manager, Ports, lists them)";
    return false;
}

}  // namespace cli
}  // namespace flashdl
