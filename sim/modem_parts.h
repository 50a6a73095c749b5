// modem_parts.h - what the files of the simulated modem share among
// themselves, and nothing a user of the modem needs (that is modem.h).
//
// How the work is divided
// -----------------------
// Modem is one class; its member functions live in one file a job:
//   modem_setting.cpp   the model table and the port setting's options
//   modem_line.cpp      the connector: lines, byte and reply timing, the
//                       throttle buffer, garbling, the injected faults; every
//                       byte the host sends enters here (receive) and is
//                       handed on by state (process)
//   at_interpreter.cpp  AT command mode and the T0 boot monitor
//   loaders.cpp         the S-record and HEX loaders, programming and reboot,
//                       and the proof that a memory holds an image file
//   modem_log.cpp       the logger, the bounded record of what was heard,
//                       and the summary
// A byte goes: receive -> (throttle buffer) -> process -> command_byte or
// loader_byte; what the modem answers goes through emit into the output
// queue that take_output empties.
#pragma once
#include <cctype>
#include <string>

#include "modem.h"

namespace flashdl {

inline std::string upper(std::string s)
{
    for (auto &c : s) c = (char)toupper((unsigned char)c);
    return s;
}

// A command or reply as one log line: CR, LF and other controls escaped.
std::string printable(const std::string &s);

}  // namespace flashdl
