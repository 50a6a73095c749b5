// The loaders' validation: every bad image is refused with a reason, and
// only a whole, valid one gets the success reply and reaches memory.
#include <gtest/gtest.h>

#include "wire.h"

namespace flashdl {
namespace {

// Builds S-record and HEX texts with right or deliberately spoiled checksums, feeds them to a
// simulated modem's loaders and checks both what is said and what is stored. The builder functions
// make the shared constants, the constants make up the table of cases, and the main test plays
// each row on a new modem after putting it into the matching load mode. Rows with an error must
// leave memory unwritten; the others must store their data exactly. Two more tests cover a missing
// end record on the wire, where the loader stays silent, and the same checks on text read from a
// string.
std::string hex2(unsigned v)
{
    char b[4];
    // The mask lets callers pass wider values, such as a shifted address or a complemented sum,
    // and keeps the text at two digits.
    snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// An S-record with the right count and checksum; `adjust` spoils the checksum.
std::string S(int type, uint32_t addr, const std::vector<uint8_t> &data, int adjust = 0)
{
    // Address bytes by record type: S1 carries 2, S2 3, S3 4; S5 and S6 hold a record count in
    // that field. The count below also covers the checksum byte, so S1 with 16 data bytes gives 2
    // + 16 + 1 = 19, written 13.
    static const int al[10] = {2, 2, 3, 4, 2, 2, 3, 4, 3, 2};
    unsigned count = al[type] + data.size() + 1, sum = count;
    std::string s = "S" + std::to_string(type) + hex2(count);
    for (int i = al[type] - 1; i >= 0; i--) {
        s += hex2(addr >> (8 * i));
        sum += (addr >> (8 * i)) & 0xFF;
    }
    for (uint8_t d : data) {
        s += hex2(d);
        sum += d;
    }
    // The checksum is the complement of the sum's low byte: S(9, 0, {}) sums to 3 and ends in FC;
    // an `adjust` of 1 makes that FD.
    return s + hex2(~sum + adjust) + "\r\n";
}

std::string H(int type, uint16_t addr, const std::vector<uint8_t> &data, int adjust = 0)
{
    unsigned sum = data.size() + (addr >> 8) + (addr & 0xFF) + type;
    std::string s = ":" + hex2(data.size()) + hex2(addr >> 8) + hex2(addr) + hex2(type);
    for (uint8_t d : data) {
        s += hex2(d);
        sum += d;
    }
    // Here the checksum is the two's complement: the empty end record sums to 1 and gives FF. A
    // sum whose low byte is zero gives 0x100, which hex2 cuts to 00.
    return s + hex2(0x100 - (sum & 0xFF) + adjust) + "\r\n";
}

std::vector<uint8_t> bytes(size_t n, uint8_t first = 1)
{
    std::vector<uint8_t> v(n);
    // The step of 7 is odd, so values repeat only after 256 bytes and a misplaced byte shows.
    // Starting at 9 instead of 1 changes the byte at every index.
    for (size_t i = 0; i < n; i++) v[i] = (uint8_t)(first + i * 7);
    return v;
}

std::string lower(std::string s)
{
    for (auto &c : s) c = (char)tolower((unsigned char)c);
    return s;
}

std::string replace(std::string s, const std::string &a, const std::string &b)
{
    // The search goes on behind the inserted text. Otherwise replacing CR LF with space, CR LF
    // would find its own result again and never end.
    for (size_t p = 0; (p = s.find(a, p)) != std::string::npos; p += b.size()) s.replace(p, a.size(), b);
    return s;
}

const std::string kHead = S(0, 0, {'b', 'o', 'o', 't'});
const std::string kS1 = S(1, 0x0100, bytes(16));
const std::string kEnd9 = S(9, 0, {});
// The S5 record says 1 for the single data record; the header is not counted. These constants are
// built from one another, so their order of definition matters.
const std::string kGoodS = kHead + kS1 + S(5, 1, {}) + kEnd9;
const std::string kHexData = H(0, 0x0010, bytes(16));
const std::string kEof = H(1, 0, {});

struct Case {
    const char *name;
    bool hex;              // the T0 HEX loader, else the S-record boot loader
    std::string text;
    const char *error;     // null: accepted
    uint32_t addr;         // accepted: where `data` must be
    std::vector<uint8_t> data;
};

std::vector<Case> cases()
{
    std::string bad_digit = kS1;
    // Index 12 lies behind the type, the count, four address digits and two data bytes: it is the
    // first digit of the third data byte.
    bad_digit[12] = 'G';
    // Cuts the checksum digits and the line end, then puts the line end back: the count still
    // promises 19 bytes but 18 follow.
    std::string truncated = kS1.substr(0, kS1.size() - 4) + "\r\n";
    // Limits are tried from both sides: 16 bytes at 0x3FF0 end at 0x3FFF and fit, 2 bytes at
    // 0x3FFF reach 0x4000 and are refused. HEX base records move the data after them: segment
    // 0x1000 times 16 plus 0x0010 gives 0x10010, linear 0x0003 shifted by 16 plus 0xFFF0 gives
    // 0x3FFF0. S10200FD has a right checksum, so its count is its one fault.
    return {
        {"good", false, kGoodS, nullptr, 0x0100, bytes(16)},
        {"S2 address", false, kHead + S(2, 0x001234, bytes(8)) + S(8, 0, {}), nullptr, 0x1234, bytes(8)},
        {"S3 address at the top", false, S(3, 0x3FF0, bytes(16)) + S(7, 0, {}), nullptr, 0x3FF0, bytes(16)},
        {"length 255", false, S(3, 0x0200, bytes(250)) + S(7, 0, {}), nullptr, 0x0200, bytes(250)},
        {"lower case", false, lower(kGoodS), nullptr, 0x0100, bytes(16)},
        {"LF line ends", false, replace(kGoodS, "\r\n", "\n"), nullptr, 0x0100, bytes(16)},
        {"CR line ends", false, replace(kGoodS, "\r\n", "\r"), nullptr, 0x0100, bytes(16)},
        {"blank lines", false, "\r\n\n" + kHead + "\r\n\r\n" + kS1 + "\n" + kEnd9, nullptr, 0x0100, bytes(16)},
        {"no line end after the end record", false, kHead + kS1 + "S9030000FC", nullptr, 0x0100, bytes(16)},
        {"later record wins", false, kS1 + S(1, 0x0100, bytes(16, 9)) + kEnd9, nullptr, 0x0100, bytes(16, 9)},
        {"bad checksum", false, kHead + S(1, 0x0100, bytes(16), 1) + kEnd9, "bad checksum", 0, {}},
        {"bad checksum in the end record", false, kHead + kS1 + S(9, 0, {}, 1), "bad checksum", 0, {}},
        {"bad hex digit", false, kHead + bad_digit + kEnd9, "bad hex digit", 0, {}},
        {"truncated record", false, kHead + truncated + kEnd9, "truncated record", 0, {}},
        {"address outside memory", false, S(1, 0x3FFF, bytes(2)) + kEnd9, "address outside memory", 0, {}},
        {"S3 beyond the memory", false, S(3, 0x10000, bytes(1)) + S(7, 0, {}), "address outside memory", 0, {}},
        {"S5 count mismatch", false, kHead + kS1 + S(5, 2, {}) + kEnd9, "count record says 2", 0, {}},
        {"S6 count mismatch", false, kS1 + kS1 + S(6, 1, {}) + kEnd9, "count record says 1", 0, {}},
        {"S4", false, kS1 + S(4, 0, bytes(2)) + kEnd9, "unknown record type S4", 0, {}},
        {"not a record", false, kHead + "hello\r\n" + kEnd9, "not an S-record", 0, {}},
        {"text after a record", false, kHead + replace(kS1, "\r\n", " \r\n") + kEnd9,
         "characters after the end of the record", 0, {}},
        {"count too short", false, "S10200FD\r\n" + kEnd9, "record length too short", 0, {}},

        {"HEX good", true, kHexData + kEof, nullptr, 0x0010, bytes(16)},
        {"HEX 02 segment", true, H(2, 0, {0x10, 0x00}) + kHexData + kEof, nullptr, 0x10010, bytes(16)},
        {"HEX 04 linear", true, H(4, 0, {0x00, 0x03}) + H(0, 0xFFF0, bytes(16)) + kEof, nullptr, 0x3FFF0,
         bytes(16)},
        {"HEX 05 start", true, kHexData + H(5, 0, {0, 0, 0x10, 0}) + kEof, nullptr, 0x0010, bytes(16)},
        {"HEX length 255", true, H(0, 0x0100, bytes(255)) + kEof, nullptr, 0x0100, bytes(255)},
        {"HEX lower case, LF", true, lower(replace(kHexData + kEof, "\r\n", "\n")), nullptr, 0x0010, bytes(16)},
        {"HEX bad checksum", true, H(0, 0x0010, bytes(16), 1) + kEof, "bad checksum", 0, {}},
        {"HEX bad hex digit", true, replace(kHexData, ":10", ":1X") + kEof, "bad hex digit", 0, {}},
        {"HEX truncated", true, kHexData.substr(0, 20) + "\r\n" + kEof, "truncated record", 0, {}},
        {"HEX outside memory", true, H(4, 0, {0x00, 0x04}) + kHexData + kEof, "address outside memory", 0, {}},
        {"HEX 03 not taken", true, H(3, 0, {0, 0, 0, 0}) + kHexData + kEof, "unsupported record type 03", 0, {}},
        {"HEX end with data", true, kHexData + H(1, 0, {0}), "bad end record length", 0, {}},
        {"HEX not a record", true, "S1130100" + kEof, "not a HEX record", 0, {}},
    };
}

TEST(Loader, ValidatesEveryRecord)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        Wire w(c.hex ? "VRNT0" : "VRNR2");
        if (c.hex) {
            w.ask("ATGBOOT5\r\n");
            ASSERT_EQ(w.ask("AT{A}\r"), "\r\nHEX>\r\n");
        } else {
            ASSERT_EQ(w.ask("AT**0\r\n"), "\r\n..\r\n");
        }
        size_t from = w.got.size();
        w.send(c.text);
        w.run_for(3 * kSec);
        std::string reply = w.got.substr(from);
        const Modem::Image &img = w.modem->images().back();
        const MemoryImage &mem = c.hex ? w.modem->flash() : w.modem->boot_ram();
        if (!c.error) {
            EXPECT_EQ(reply, c.hex ? "\r\nBoot>\r\n" : "\r\n..\r\n");
            EXPECT_TRUE(w.modem->images()[0].complete);
            // "later record wins" sends 32 data bytes to 16 addresses and expects 16 here: an
            // address written twice counts once.
            EXPECT_EQ(mem.bytes_written, c.data.size());
            for (size_t i = 0; i < c.data.size(); i++)
                ASSERT_EQ(mem.data[c.addr + i], c.data[i]) << "at " << c.addr + i;
        } else {
            EXPECT_EQ(reply.find(c.hex ? "Boot>" : ".."), std::string::npos) << reply;
            EXPECT_EQ(reply.compare(0, 17, "\r\nLOAD ERROR line"), 0) << reply;
            EXPECT_NE(reply.find(c.error), std::string::npos) << reply;
            EXPECT_FALSE(img.complete);
            // Holds even where good data records came before the fault, as with a bad end record:
            // nothing is stored until the whole image has passed.
            EXPECT_EQ(mem.bytes_written, 0u);
            // Back to commands, in the state the loader was started from.
            EXPECT_EQ(w.ask(c.hex ? "ATGM\r\n" : "AT\r"), c.hex ? "\r\nCode\r\n" : "\r\nOK\r\n");
        }
    }
}

TEST(Loader, MissingEndRecordNeverAnswers)
{
    for (bool hex : {false, true}) {
        Wire w(hex ? "VRXT0" : "QLM");
        if (hex) {
            w.ask("ATGBOOT5\r\n");
            w.ask("AT{A}\r");
        } else {
            w.ask("AT**0\r\n");
        }
        size_t from = w.got.size();
        w.send(hex ? kHexData : kHead + kS1);
        // A minute of silence shows that the loader neither gives up nor reports an error by
        // itself; it goes on waiting for more records.
        w.run_for(60 * kSec);
        EXPECT_EQ(w.got.substr(from), "");
        EXPECT_FALSE(w.modem->images().back().complete);
        EXPECT_NE(w.modem->summary().find("incomplete"), std::string::npos) << w.modem->summary();
    }
}

TEST(Loader, ReadsFilesAsStrictly)
{
    MemoryImage m;
    std::string why;
    EXPECT_TRUE(read_image_text(kGoodS, ImageFormat::SRecord, kBootRamSize, &m, &why)) << why;
    // Unlike on the wire, the end of the text is known here, so a missing end record is an error,
    // reported on the line after the last one.
    EXPECT_FALSE(read_image_text(kHead + kS1, ImageFormat::SRecord, kBootRamSize, &m, &why));
    EXPECT_EQ(why, "line 3: missing end record");
    EXPECT_FALSE(read_image_text(kGoodS + kS1, ImageFormat::SRecord, kBootRamSize, &m, &why));
    EXPECT_EQ(why, "text after the end record");
    EXPECT_FALSE(read_image_text(kHead + "S1", ImageFormat::SRecord, kBootRamSize, &m, &why));
    EXPECT_EQ(why, "line 2: truncated record");
}

}  // namespace
}  // namespace flashdl
