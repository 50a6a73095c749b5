// command_text.h - what the commands write for a person: the modem's bytes
// made safe for a terminal, a box's lines as one line, the result in words.
#pragma once
#include <string>

#include "record.h"

namespace flashdl {
namespace cli {

// Control bytes (ESC among them) and every byte above ASCII as \xNN, CR and LF as
// \r and \n: bytes from the modem cannot move the cursor or retitle the
// terminal.
std::string printable(const std::string &s);

// A box's lines joined by spaces, made printable.
std::string one_line(const std::string &s);

// The one line of stdout without --json.
std::string in_words(const Record &r);

}  // namespace cli
}  // namespace flashdl
