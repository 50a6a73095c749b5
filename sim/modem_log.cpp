// modem_log.cpp - what the modem tells and remembers: the logger's lines,
// the bounded record of what it heard, and the summary.
#include <cstdio>

#include "escape.h"
#include "file_by_name.h"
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

// " and matches the image" when the file was found and the memory holds
// it, ", but does not match the file" when it does not, "" when no file
// was compared.
std::string Modem::compared(bool boot, const std::string &name, const std::string &folder) const
{
    if (name.empty()) return "";
    FileByName f = file_by_name(folder, name);
    if (f.result != FileByName::Result::found) return "";
    bool same = boot ? boot_ram_holds_image(f.path, nullptr) : flash_holds_image(f.path, nullptr);
    return same ? " and matches the image" : ", but does not match the file";
}

std::string Modem::summary(const std::vector<std::string> &files, const std::string &folder) const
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
    // Only the last image on each memory can still be compared with its
    // file; whether it matches, only a file found and compared can say.
    size_t last[2] = {images_.size(), images_.size()};
    for (size_t i = 0; i < images_.size(); i++)
        if (images_[i].length) last[images_[i].memory == Memory::BootRam] = i;
    bool two = model_ && model_->family == Family::SRecord;
    std::string named[2] = {files.empty() ? "" : files.back(), two && files.size() >= 2 ? files[0] : ""};
    for (size_t i = 0; i < images_.size(); i++) {
        const Image &img = images_[i];
        if (img.length == 0) continue;
        s += sep;
        sep = ", ";
        bool boot = img.memory == Memory::BootRam;
        s += boot ? "boot RAM " : "flash ";
        if (img.complete && img.programmed)
            s += std::string(boot ? "loaded" : "written") + (i == last[boot] ? compared(boot, named[boot], folder) : "");
        else if (!img.error.empty()) s += "rejected (" + img.error + ")";
        else if (img.complete) s += "arrived whole, programming not ended";
        else s += "incomplete";
    }
    if (lost_) s += ", " + std::to_string(lost_) + " bytes lost";
    return s;
}

}  // namespace flashdl
