/*
 * Copies a byte string into printable ASCII in one pass.
 */
#include "escape.h"

#include <cstdio>

namespace flashdl {

std::string escape_text(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    // Unsigned, so that byte 0xE9 tests as above 0x7F and prints as \xE9, not as a negative int.
    for (unsigned char c : s) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace flashdl
