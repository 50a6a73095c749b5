// The simulator's S-record and HEX loaders fed any text. The streaming
// reader and the whole-file reader must agree, a decision once taken must
// stand, and what was accepted must lie inside the memory.
#include <string>

#include "input.h"
#include "records.h"

using flashdl::ImageFormat;
using flashdl::MemoryImage;
using flashdl::RecordReader;
using Status = RecordReader::Status;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    uint8_t setting = in.byte();
    ImageFormat format = setting & 1 ? ImageFormat::IntelHex : ImageFormat::SRecord;
    // Small memories put the "outside memory" checks within reach, and keep
    // each case cheap: every check below walks the whole memory.
    static const uint32_t kSizes[4] = {64, 1024, 4096, 16 * 1024};
    uint32_t memory = kSizes[(setting >> 1) & 3];
    const std::string text = in.rest();

    RecordReader r(format, memory);
    size_t used = 0;
    while (used < text.size() && r.status() == Status::More)
        r.feed(static_cast<uint8_t>(text[used++]));
    Status decided = r.status();
    if (decided == Status::More)
        decided = r.finish();
    FUZZ_CHECK(decided != Status::More, "finish() left the image undecided");
    FUZZ_CHECK(r.feed('S') == decided && r.feed(':') == decided && r.finish() == decided,
               "a decided image changed its mind");
    if (decided == Status::Failed)
        FUZZ_CHECK(r.error().compare(0, 5, "line ") == 0, r.error());

    const MemoryImage &m = r.image();
    FUZZ_CHECK(m.size == memory && m.data.size() == memory && m.written.size() == memory, "memory resized");
    uint32_t marked = 0;
    for (uint32_t a = 0; a < memory; a++)
        marked += m.written[a] != 0;
    FUZZ_CHECK(marked == m.bytes_written, "written bytes miscounted");

    bool only_line_ends = true;
    for (size_t i = used; i < text.size(); i++)
        only_line_ends = only_line_ends && (text[i] == '\r' || text[i] == '\n');
    MemoryImage whole;
    std::string why;
    bool ok = flashdl::read_image_text(text, format, memory, &whole, &why);
    FUZZ_CHECK(ok == (decided == Status::Done && only_line_ends), why);
    if (ok) {
        FUZZ_CHECK(whole.same_as(m, &why), why);
        FUZZ_CHECK(m.same_as(whole, &why), why);
    } else {
        FUZZ_CHECK(!why.empty(), "a refusal without a reason");
    }
    return 0;
}
