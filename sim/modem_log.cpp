// modem_log.cpp - what the modem tells and remembers: the logger's lines,
// the bounded record of what it heard, and the summary.
#include <cstdio>

#include "escape.h"
#include "modem_parts.h"

namespace flashdl {

std::string printable(const std::string &s) { return escape_text(s); }

void Modem::log(nsec t, const std::string &s) const
{
    if (log_) log_(t, s);
}

uint64_t text_digest(const std::string &text)
{
    uint64_t d = kDigestStart;
    for (unsigned char c : text) d = digest_add(d, c);
    return d;
}

void Modem::hear(uint8_t b)
{
    // Trimmed in halves, so a byte costs no shifting of the whole tail.
    if (dialogue_.size() >= 2 * kDialogueKept) dialogue_.erase(0, dialogue_.size() - kDialogueKept);
    dialogue_ += static_cast<char>(b);
}

void Modem::record(Command c)
{
    commands_heard_++;
    commands_.push_back(std::move(c));
    if (commands_.size() > kCommandsKept) commands_.pop_front();
}

std::string Modem::summary() const
{
    // A loader that is waiting and has had nothing yet is no image.
    uint64_t n = images_forgotten_;
    for (const auto &img : images_) n += img.length > 0;
    std::string s = "commands " + std::to_string(commands_heard_) + ", images " + std::to_string(n);
    const char *sep = ": ";
    if (images_forgotten_) {
        s += sep + std::to_string(images_forgotten_) + " earlier";
        sep = ", ";
    }
    for (const auto &img : images_) {
        if (img.length == 0) continue;
        s += sep;
        sep = ", ";
        bool boot = img.memory == Memory::BootRam;
        s += boot ? "boot RAM " : "flash ";
        if (img.complete && img.programmed) s += boot ? "loaded and matches the image" : "written and matches the image";
        else if (!img.error.empty()) s += "rejected (" + img.error + ")";
        else if (img.complete) s += "arrived whole, programming not ended";
        else s += "incomplete";
    }
    if (lost_) s += ", " + std::to_string(lost_) + " bytes lost";
    return s;
}

}  // namespace flashdl
