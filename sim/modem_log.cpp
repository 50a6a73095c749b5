// modem_log.cpp - what the modem tells: the logger's lines and the summary
// of what it heard and holds.
#include <cstdio>

#include "modem_parts.h"

namespace flashdl {

std::string printable(const std::string &s)
{
    std::string r;
    for (unsigned char c : s) {
        if (c == '\r') r += "\\r";
        else if (c == '\n') r += "\\n";
        else if (c < 32 || c > 126) {
            char b[8];
            snprintf(b, sizeof b, "\\x%02X", c);
            r += b;
        } else r += (char)c;
    }
    return r;
}

void Modem::log(nsec t, const std::string &s) const
{
    if (log_) log_(t, s);
}

std::string Modem::summary() const
{
    // A loader that is waiting and has had nothing yet is no image.
    size_t n = 0;
    for (const auto &img : images_) n += !img.bytes.empty();
    std::string s = "commands " + std::to_string(commands_.size()) + ", images " + std::to_string(n);
    const char *sep = ": ";
    for (const auto &img : images_) {
        if (img.bytes.empty()) continue;
        s += sep;
        sep = ", ";
        s += img.memory == Memory::BootRam ? "boot RAM " : "flash ";
        if (img.complete && img.programmed) s += "intact";
        else if (!img.error.empty()) s += "rejected (" + img.error + ")";
        else s += "incomplete";
    }
    if (lost_) s += ", " + std::to_string(lost_) + " bytes lost";
    return s;
}

}  // namespace flashdl
