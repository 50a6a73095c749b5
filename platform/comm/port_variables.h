// port_variables.h - the variables that say which device each COM port is,
// and what a port is when its variable is unset.
//
// Only the ports asked for are touched: while no FLASHDL_COMn is set, COM1
// to COM4 are the first four serial ports, /dev/ttyS0 to /dev/ttyS3, as on
// a machine whose COM ports are its own; once any of them is set, every
// unset one is none, so mapping one adapter sends nothing to whatever else
// hangs on the machine's ports. The comm layer and the program's help both
// read this, so what the help says is what the ports are.
#pragma once
#include <functional>
#include <string>

namespace flashdl {

constexpr int kComPorts = 4;  // COM1 .. COM4

inline std::string port_variable(int com) { return "FLASHDL_COM" + std::to_string(com); }

// What COMn is while its variable is unset: `dev`/ttyS(n-1) when no port
// variable is set at all, none otherwise.
inline std::string port_default(int com, bool any_set, const std::string &dev = "/dev")
{
    return any_set ? "none" : dev + "/ttyS" + std::to_string(com - 1);
}

// The value in force for COMn: `given(com)` (null when unset), else the
// default by the rule above.
inline std::string port_value(int com, const std::function<const char *(int com)> &given,
                              const std::string &dev = "/dev")
{
    if (const char *v = given(com))
        return v;
    bool any_set = false;
    for (int c = 1; c <= kComPorts; c++)
        any_set |= given(c) != nullptr;
    return port_default(com, any_set, dev);
}

// The rule in words, for the help and the man page (no line end).
constexpr const char *kPortRule =
    "With no FLASHDL_COMn set, COM1 to COM4 are /dev/ttyS0 to /dev/ttyS3;\n"
    "once any is set, the ports left unset are none.";

}  // namespace flashdl
