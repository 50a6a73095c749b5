#include "verdict.h"

#include <fstream>

namespace flashdl {

namespace {

// The line the loader was reading when it gave up, made printable.
std::string shown_line(const std::string &line)
{
    std::string s;
    for (char ch : line) {
        uint8_t c = static_cast<uint8_t>(ch);
        s += c >= 0x20 && c < 0x7F ? ch : '?';
    }
    const size_t kShown = 120;  // a whole record of 32 data bytes, and more
    if (s.size() > kShown) s = s.substr(0, kShown) + "...";
    return s;
}

// The position in m.images() of the last image on `memory` that had bytes,
// -1 for none. Positions, not addresses, tell which came later: the deque
// reuses its blocks once old images are dropped.
long last_attempt(const Modem &m, Modem::Memory memory)
{
    long found = -1;
    for (size_t i = 0; i < m.images().size(); i++)
        if (m.images()[i].memory == memory && m.images()[i].length > 0) found = (long)i;
    return found;
}

bool readable(const std::string &path) { return !path.empty() && std::ifstream(path).good(); }

// Why an image did not go whole into its memory; empty when it did.
std::string fault(const Modem::Image &img, const std::string &name)
{
    if (img.complete && img.programmed) return "";
    if (img.bad_line)
        return name + " has a bad record at line " + std::to_string(img.bad_line) + " (" + img.bad_reason + "): \"" +
               shown_line(img.last_line) + "\"";
    if (!img.error.empty()) return name + " was lost (" + img.error + ")";
    if (img.complete)
        return name + " arrived whole, but the modem stopped before programming it into " +
               (img.memory == Modem::Memory::Flash ? "flash" : "boot RAM") + " had ended";
    return name + " stopped after " + std::to_string(img.length) + " bytes (" + std::to_string(img.records) +
           " records, " + std::to_string(img.data_bytes) + " data bytes), before its end record";
}

std::string whole(const Modem::Image &img, const std::string &name, const char *memory)
{
    return name + " went whole into " + memory + " (" + std::to_string(img.records) + " records, " +
           std::to_string(img.data_bytes) + " data bytes)";
}

}  // namespace

std::string rehearsal_verdict(const Modem &m, const std::vector<std::string> &files)
{
    if (!m.model()) return "no modem attached: nothing was sent to one";
    std::string lost;
    if (m.bytes_lost())
        lost = "; " + std::to_string(m.bytes_lost()) + " bytes arrived while the modem's buffer was full and were lost";
    const long boot_at = last_attempt(m, Modem::Memory::BootRam), flash_at = last_attempt(m, Modem::Memory::Flash);
    const Modem::Image *boot = boot_at < 0 ? nullptr : &m.images()[boot_at];
    const Modem::Image *flash = flash_at < 0 ? nullptr : &m.images()[flash_at];
    bool two = m.model()->family == Family::SRecord;
    std::string boot_file = two && files.size() >= 2 ? files[0] : "";
    std::string flash_file = files.empty() ? "" : files.back();
    std::string boot_name = boot_file.empty() ? "the boot image" : boot_file;
    std::string flash_name = flash_file.empty() ? "the firmware image" : flash_file;
    const char *no = "the flash would NOT hold the images: ";

    if (!boot && !flash) return "no image reached the modem: the flash was not touched" + lost;
    // A boot image that failed after the last firmware attempt is the news.
    if (boot && (!flash || boot_at > flash_at)) {
        std::string f = fault(*boot, boot_name);
        if (!f.empty()) return no + f + "; the flash was not touched" + lost;
        if (!flash) return no + whole(*boot, boot_name, "boot RAM") + ", but no firmware image followed" + lost;
    }
    std::string f = fault(*flash, flash_name);
    // Programming begins by erasing the flash: once it began, no image is left.
    if (!f.empty()) return no + f + (flash->complete ? "; the flash holds no image" : "; the flash was left as it was") + lost;

    std::string why;
    const bool flash_readable = readable(flash_file);
    if (flash_readable && !m.flash_holds_image(flash_file, &why))
        return no + flash_name + " was programmed, but the flash does not match the file: " + why + lost;
    std::string s = "the flash would hold the images: ";
    if (boot) {
        if (readable(boot_file) && !m.boot_ram_holds_image(boot_file, &why))
            return no + boot_name + " went into boot RAM, but boot RAM does not match the file: " + why + lost;
        s += whole(*boot, boot_name, "boot RAM") + ", ";
    }
    s += whole(*flash, flash_name, "flash") + ", every record valid";
    if (flash_readable) s += "; the flash matches " + flash_file + " byte for byte";
    return s + lost;
}

}  // namespace flashdl
