#include "verdict.h"

#include "file_by_name.h"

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

// A file the script names, looked up; no name: nothing to compare with.
FileByName named(const std::string &folder, const std::string &name)
{
    if (!name.empty()) return file_by_name(folder, name);
    FileByName none;
    none.why = "no file was named to compare it with";
    return none;
}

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

std::string rehearsal_verdict(const Modem &m, const std::vector<std::string> &files, const std::string &folder)
{
    if (!m.model()) return "no modem attached: nothing was sent to one";
    std::string lost;
    if (m.bytes_lost())
        lost = "; " + std::to_string(m.bytes_lost()) + " bytes arrived while the modem's buffer was full and were lost";
    const long boot_at = last_attempt(m, Modem::Memory::BootRam), flash_at = last_attempt(m, Modem::Memory::Flash);
    const Modem::Image *boot = boot_at < 0 ? nullptr : &m.images()[boot_at];
    const Modem::Image *flash = flash_at < 0 ? nullptr : &m.images()[flash_at];
    bool two = m.model()->family == Family::SRecord;
    FileByName boot_file = named(folder, two && files.size() >= 2 ? files[0] : "");
    FileByName flash_file = named(folder, files.empty() ? "" : files.back());
    const std::string boot_name = boot_file.shown.empty() ? "the boot image" : boot_file.shown;
    const std::string flash_name = flash_file.shown.empty() ? "the firmware image" : flash_file.shown;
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
    const bool flash_compared = flash_file.result == FileByName::Result::found;
    if (flash_compared && !m.flash_holds_image(flash_file.path, &why))
        return no + flash_name + " was programmed, but the flash does not match the file: " + why + lost;
    const bool boot_compared = boot && boot_file.result == FileByName::Result::found;
    if (boot_compared && !m.boot_ram_holds_image(boot_file.path, &why))
        return no + boot_name + " went into boot RAM, but boot RAM does not match the file: " + why + lost;
    // What the loaders took; that the flash holds the images only a
    // comparison with the file can say.
    std::string taken = (boot ? whole(*boot, boot_name, "boot RAM") + ", " : "") + whole(*flash, flash_name, "flash");
    if (!flash_compared)
        return "the flash was not compared: " + flash_file.why + "; " + taken + ", every record received valid" + lost;
    std::string s = "the flash would hold the images: " + taken + ", every record valid; the flash matches " +
                    flash_name + " byte for byte";
    if (boot && !boot_compared) s += "; boot RAM was not compared: " + boot_file.why;
    return s + lost;
}

}  // namespace flashdl
