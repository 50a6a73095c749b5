// The product's record reader and the simulator's held to the same verdict
// on any text: the same images good, and a bad one bad on the same line.
// The one difference allowed is the simulator's memory: an address outside
// it is the modem's business, which the product leaves alone, so there the
// product may only find a fault no earlier than that line.
// The product's reader, fed the text in pieces, must also decide as it
// does on the whole.
#include <string>

#include "image_records.h"
#include "input.h"
#include "records.h"

using flashdl::ImageFormat;
using flashdl::RecordReader;
namespace images = flashdl::images;
using Status = RecordReader::Status;

namespace {

constexpr uint32_t kMemory = 64 * 1024;

struct Verdict {
    bool good = false;
    uint64_t line = 0;
    bool outside_memory = false;
};

// As the simulator's whole-file reader decides, with the line of a fault
// after the end record, which that reader does not give.
Verdict simulator(const std::string &text, ImageFormat format)
{
    RecordReader r(format, kMemory);
    size_t i = 0;
    while (i < text.size() && r.status() == Status::More)
        r.feed(static_cast<uint8_t>(text[i++]));
    if (r.status() == Status::More)
        r.finish();
    Verdict v;
    if (r.status() == Status::Failed) {
        v.line = r.error_line();
        v.outside_memory = r.error_reason() == "address outside memory";
        return v;
    }
    uint64_t line = r.line();
    bool after_cr = false;
    for (; i < text.size(); i++) {
        char c = text[i];
        if (c != '\r' && c != '\n') {
            v.line = line;
            return v;
        }
        if (c == '\r' || !after_cr)
            line++;
        after_cr = c == '\r';
    }
    v.good = true;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    uint8_t setting = in.byte();
    bool hex = setting & 1;
    size_t piece = 1 + ((setting >> 1) & 15) * 37;
    const std::string text = in.rest();

    Verdict sim = simulator(text, hex ? ImageFormat::IntelHex : ImageFormat::SRecord);
    std::string why;
    FUZZ_CHECK(sim.good == flashdl::read_image_text(text, hex ? ImageFormat::IntelHex : ImageFormat::SRecord,
                                                    kMemory, nullptr, &why),
               "the simulator's two readers differ: " + why);

    images::Format format = hex ? images::Format::intel_hex : images::Format::s_record;
    images::RecordFault whole;
    bool good = images::check_records(text, format, &whole);
    FUZZ_CHECK(good || (whole.line > 0 && !whole.what.empty()), "a fault without its line or words");

    images::RecordDecoder d(format);
    for (size_t at = 0; at < text.size() && !d.faulty(); at += piece)
        d.take(text.data() + at, std::min(piece, text.size() - at));
    bool pieces = !d.faulty() && d.finish();
    FUZZ_CHECK(pieces == good && (good || (d.fault().line == whole.line && d.fault().what == whole.what)),
               "in pieces of " + std::to_string(piece) + ": " + d.fault().what + " / " + whole.what);

    if (sim.outside_memory) {
        FUZZ_CHECK(good || whole.line >= sim.line,
                   "line " + std::to_string(whole.line) + ": " + whole.what + ", before the simulator's line " +
                       std::to_string(sim.line));
        return 0;
    }
    FUZZ_CHECK(good == sim.good, good ? "the product takes what the simulator refuses at line " +
                                            std::to_string(sim.line)
                                      : "the product refuses what the simulator takes: line " +
                                            std::to_string(whole.line) + ": " + whole.what);
    FUZZ_CHECK(good || whole.line == sim.line, "line " + std::to_string(whole.line) + ": " + whole.what +
                                                   "; the simulator's line " + std::to_string(sim.line));
    return 0;
}
