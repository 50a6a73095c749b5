#include "verdict.h"

#include <fstream>

namespace flashdl {

namespace {

// The line the loader was reading when it gave up: the last one it took.
std::string last_line(const std::vector<uint8_t> &bytes)
{
    size_t end = bytes.size();
    while (end > 0 && (bytes[end - 1] == '\r' || bytes[end - 1] == '\n')) end--;
    size_t start = end;
    while (start > 0 && bytes[start - 1] != '\r' && bytes[start - 1] != '\n') start--;
    std::string s;
    for (size_t i = start; i < end; i++) {
        uint8_t c = bytes[i];
        s += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    const size_t kShown = 120;  // a whole record of 32 data bytes, and more
    if (s.size() > kShown) s = s.substr(0, kShown) + "...";
    return s;
}

const Modem::Image *last_attempt(const Modem &m, Modem::Memory memory)
{
    const Modem::Image *found = nullptr;
    for (const auto &img : m.images())
        if (img.memory == memory && !img.bytes.empty()) found = &img;
    return found;
}

bool readable(const std::string &path) { return !path.empty() && std::ifstream(path).good(); }

// Why an image did not go whole into its memory; empty when it did.
std::string fault(const Modem::Image &img, const std::string &name)
{
    if (img.complete && img.programmed) return "";
    if (img.error.compare(0, 5, "line ") == 0) {
        std::string where = img.error.substr(0, img.error.find(':'));
        std::string why = img.error.substr(where.size() + (where.size() < img.error.size() ? 2 : 0));
        return name + " has a bad record at " + where + " (" + why + "): \"" + last_line(img.bytes) + "\"";
    }
    if (!img.error.empty()) return name + " was lost (" + img.error + ")";
    return name + " stopped after " + std::to_string(img.records) + " records, before its end record";
}

std::string whole(const Modem::Image &img, const std::string &name, const char *memory)
{
    return name + " went whole into " + memory + " (" + std::to_string(img.records) + " records, " +
           std::to_string(img.data_bytes) + " bytes)";
}

}  // namespace

std::string rehearsal_verdict(const Modem &m, const std::vector<std::string> &files)
{
    if (!m.model()) return "no modem attached: nothing was sent to one";
    std::string lost;
    if (m.bytes_lost())
        lost = "; " + std::to_string(m.bytes_lost()) + " bytes arrived while the modem's buffer was full and were lost";
    const Modem::Image *boot = last_attempt(m, Modem::Memory::BootRam);
    const Modem::Image *flash = last_attempt(m, Modem::Memory::Flash);
    bool two = m.model()->family == Family::SRecord;
    std::string boot_file = two && files.size() >= 2 ? files[0] : "";
    std::string flash_file = files.empty() ? "" : files.back();
    std::string boot_name = boot_file.empty() ? "the boot image" : boot_file;
    std::string flash_name = flash_file.empty() ? "the firmware image" : flash_file;
    const char *no = "the flash would NOT hold the images: ";

    if (!boot && !flash) return "no image reached the modem: the flash was not touched" + lost;
    // A boot image that failed after the last firmware attempt is the news.
    if (boot && (!flash || boot > flash)) {
        std::string f = fault(*boot, boot_name);
        if (!f.empty()) return no + f + "; the flash was not touched" + lost;
        if (!flash) return no + whole(*boot, boot_name, "boot RAM") + ", but no firmware image followed" + lost;
    }
    std::string f = fault(*flash, flash_name);
    if (!f.empty()) return no + f + "; the flash was left as it was" + lost;

    std::string why;
    if (readable(flash_file) && !m.flash_holds_image(flash_file, &why))
        return no + flash_name + " was programmed, but the flash does not match the file: " + why + lost;
    std::string s = "the flash would hold the images: ";
    if (boot) {
        if (readable(boot_file) && !m.boot_ram_holds_image(boot_file, &why))
            return no + boot_name + " went into boot RAM, but boot RAM does not match the file: " + why + lost;
        s += whole(*boot, boot_name, "boot RAM") + ", ";
    }
    s += whole(*flash, flash_name, "flash") + ", every record valid";
    if (readable(flash_file)) s += "; the flash matches " + flash_file + " byte for byte";
    return s + lost;
}

}  // namespace flashdl
