// The record reader's verdict on whole texts, and the same texts in pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "image_records.h"

using namespace flashdl::images;

namespace {

// A record of its type with the checksum it needs: "S1" + count + body + sum.
std::string srec(const std::string &type, const std::string &body)
{
    // An S-record's count covers what follows it: the body's bytes and one for the checksum.
    // "0000424F4F54" is 6 bytes, so the count is 7. The sum starts from the count because the
    // checksum covers it too.
    unsigned count = static_cast<unsigned>(body.size() / 2 + 1), sum = count;
    for (size_t i = 0; i < body.size(); i += 2)
        sum += std::stoul(body.substr(i, 2), nullptr, 16);
    char tail[8];
    // The checksum is the ones' complement of the sum's low byte: for S1050000AABB the bytes add
    // up to 0x16A, and ~0x6A gives 95.
    std::snprintf(tail, sizeof tail, "%02X", ~sum & 0xFF);
    char head[8];
    std::snprintf(head, sizeof head, "%02X", count);
    return type + head + body + tail;
}

// ":" + length + address + type + data + sum.
std::string ihex(unsigned address, unsigned type, const std::string &data)
{
    char head[16];
    // Unlike an S-record's count, the length here covers the data bytes alone, without address,
    // type or checksum.
    std::snprintf(head, sizeof head, "%02X%04X%02X", static_cast<unsigned>(data.size() / 2), address, type);
    std::string body = head + data;
    unsigned sum = 0;
    for (size_t i = 0; i < body.size(); i += 2)
        sum += std::stoul(body.substr(i, 2), nullptr, 16);
    char tail[8];
    // The two's complement makes the record's bytes add up to 0 in the low byte: a sum of 0x0E
    // gives F2. The outer mask turns 0x100 into 00 when the low byte is already 0; without it
    // three digits would be printed.
    std::snprintf(tail, sizeof tail, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return ":" + body + tail;
}

struct Case {
    const char *name;
    Format format;
    std::string text;
    uint64_t line;     // 0: a good image
    const char *what;  // a part of the fault's words
};

const Format S = Format::s_record, H = Format::intel_hex;
// Whole records without line ends, so that each case can choose its own: LF, CR LF, CR or none.
const std::string kEnd = "S9030000FC", kData = "S1050000AABB95", kHexEnd = ":00000001FF";

const Case kCases[] = {
    {"an end record alone", S, kEnd, 0, ""},
    {"header, data, count and end, CR LF", S, srec("S0", "0000424F4F54") + "\r\n" + kData + "\r\nS5030001FB\r\n" + kEnd + "\r\n", 0, ""},
    {"lower case, no line end at the end", S, "s1050000aabb95\ns9030000fc", 0, ""},
    {"blank lines anywhere", S, "\n\n" + kData + "\n\n" + kEnd + "\n\n\r\n", 0, ""},
    {"a 32-bit address: no limit of ours", S, srec("S3", "FFFFFFF0AABBCCDD") + "\n" + srec("S7", "FFFFFFF0"), 0, ""},
    {"the longest record", S, srec("S2", "123456" + std::string(500, 'A')) + "\n" + kEnd, 0, ""},
    {"a bad checksum names its line", S, "S0030000FC\n" + kData + "\nS1050000AABB96\n" + kEnd, 3, "checksum 0x96 is wrong: the record's bytes want 0x95"},
    {"CR alone ends a line", S, kData + "\rS1050000AABB96\r" + kEnd, 2, "checksum"},
    {"CR CR LF is two line ends", S, kData + "\r\r\nS1050000AABB96\n" + kEnd, 3, "checksum"},
    {"text that is no record", S, kData + "\nhello\n" + kEnd, 2, "not an S-record: 'h'"},
    {"a HEX record in an S-record file", S, kHexEnd, 1, "not an S-record: ':'"},
    {"a character that is no hex digit", S, "S1050000AAGB95\n" + kEnd, 1, "column 11: 'G' is not a hex digit"},
    {"a control byte is shown by its value", S, "S1050000AA\x07" "B95\n" + kEnd, 1, "byte 0x07"},
    {"no record type after the S", S, "SX050000AABB95", 1, "no record type"},
    {"S4 is no type the loader takes", S, "S4030000FC\n" + kEnd, 1, "S4 is no record type"},
    {"a record cut short by its line end", S, "S1050000AA\n" + kEnd, 1, "cut short: its count says 5 bytes, the line has 3"},
    {"a record cut short in a byte", S, "S1050000AABB9\n" + kEnd, 1, "in the middle of a byte"},
    {"an S alone", S, "S\n" + kEnd, 1, "cut short after its S"},
    {"characters after the record", S, kData + "00\n" + kEnd, 1, "column 15: characters after the end of the record"},
    {"a line longer than any record", S, "S1" + std::string(600, '0'), 1, "characters after the end"},
    {"a count too small for the address", S, "S10200FD\n" + kEnd, 1, "count is at least 3"},
    {"a wrong data record count", S, kData + "\nS5030002FA\n" + kEnd, 2, "says 2 data records, 1 came before it"},
    {"a count record with data", S, "S504000100FA\n" + kEnd, 1, "holds its count only"},
    {"an end record with data", S, "S9040000AA51", 1, "holds its start address only"},
    {"no end record", S, kData + "\n", 2, "no end record (S7, S8 or S9)"},
    {"an empty file", S, "", 1, "no end record"},
    {"a record after the end record", S, kEnd + "\n\n" + kData + "\n", 3, "text after the end record"},
    {"text after the end record on its line", S, kEnd + " ", 1, "characters after the end"},

    {"data and end", H, ihex(0, 0, "01020304") + "\n" + kHexEnd + "\n", 0, ""},
    {"every address record", H, ihex(0, 4, "0000") + "\r\n" + ihex(0, 2, "1000") + "\r\n" + ihex(0, 5, "000000F0") + "\r\n" + kHexEnd, 0, ""},
    {"the top of 4 GiB: no limit of ours", H, ihex(0, 4, "FFFF") + "\n" + ihex(0xFFF0, 0, "01020304") + "\n" + kHexEnd, 0, ""},
    {"the longest HEX record", H, ihex(0, 0, std::string(510, 'e')) + "\n" + kHexEnd, 0, ""},
    {"a bad HEX checksum", H, ihex(0, 0, "0102") + "\n:0400000001020304F3\n" + kHexEnd, 2, "checksum 0xF3 is wrong: the record's bytes want 0xF2"},
    {"an S-record in a HEX file", H, kEnd, 1, "not an Intel HEX record: 'S'"},
    {"type 03 is none the loader takes", H, ":0400000300000000F9\n" + kHexEnd, 1, "record type 03"},
    {"an end record with data", H, ":01000001AA54", 1, "end record (type 01) holds 0 bytes, this one 1"},
    {"a segment record of one byte", H, ":0100000210ED\n" + kHexEnd, 1, "(type 02) holds 2 bytes"},
    {"a HEX record cut short", H, ":04000000010203\n" + kHexEnd, 1, "cut short: its count says 4 bytes of data, the line has 3"},
    {"a colon alone", H, ":\n" + kHexEnd, 1, "cut short before its count"},
    {"no HEX end record", H, ihex(0, 0, "01") + "\r\n", 2, "no end record (type 01)"},
};

// Lets GoogleTest name the case in a failure instead of printing its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Records : public testing::TestWithParam<Case> {};

TEST_P(Records, WholeAndInPiecesGiveOneVerdict)
{
    const Case &c = GetParam();
    RecordFault f;
    // The verdict on the whole text is checked against the table first, then serves as the measure
    // for the same text in pieces.
    bool good = check_records(c.text, c.format, &f);
    EXPECT_EQ(good, c.line == 0) << f.line << ": " << f.what;
    if (c.line) {
        EXPECT_EQ(f.line, c.line) << f.what;
        EXPECT_NE(f.what.find(c.what), std::string::npos) << f.what;
    }
    // A byte at a time, and in pieces of 7: the same.
    for (size_t piece : {size_t(1), size_t(7)}) {
        RecordDecoder d(c.format);
        // take()'s answer is left aside and the bytes keep coming after a fault, which also shows
        // that later pieces do not change it. An empty text makes no call at all, and finish()
        // alone must find the missing end record.
        for (size_t at = 0; at < c.text.size(); at += piece)
            d.take(c.text.data() + at, std::min(piece, c.text.size() - at));
        // finish() is asked only when no fault came up on the way; it judges what can be known
        // only at the end, such as a missing end record.
        EXPECT_EQ(!d.faulty() && d.finish(), good) << "pieces of " << piece;
        EXPECT_EQ(d.fault().line, f.line) << "pieces of " << piece;
        EXPECT_EQ(d.fault().what, f.what) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, Records, testing::ValuesIn(kCases), [](const testing::TestParamInfo<Case> &i) {
    std::string n;
    for (const char *p = i.param.name; *p; p++)
        n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    // The index keeps the names apart: "an end record with data" stands in the table twice, once
    // for each format, and GoogleTest refuses two tests of one name.
    return std::to_string(i.index) + "_" + n;
});

TEST(Records, TheFirstFaultStandsAndLaterBytesAreNotLookedAt)
{
    RecordDecoder d(Format::s_record);
    // The fault is in the first record and a good end record follows it in the same call, so the
    // later bytes could tempt the decoder to go on.
    std::string text = "S1050000AABB96\n" + kEnd;
    EXPECT_FALSE(d.take(text.data(), text.size()));
    std::string more = "garbage\n";
    EXPECT_FALSE(d.take(more.data(), more.size()));
    EXPECT_FALSE(d.finish());
    EXPECT_EQ(d.fault().line, 1u);
    EXPECT_NE(d.fault().what.find("checksum"), std::string::npos);
}

TEST(Records, FormatByTheNamesExtension)
{
    EXPECT_EQ(format_of("VRNT0FW.HEX"), Format::intel_hex);
    EXPECT_EQ(format_of("vrnt0fw.hex"), Format::intel_hex);
    EXPECT_EQ(format_of("BOOT2M01.S37"), Format::s_record);
    // The extension needs its dot and must match to the end: a bare "HEX" and ".HEXX" both fall
    // back to S-records, the answer for any name here that does not end in .HEX in either case.
    EXPECT_EQ(format_of("HEX"), Format::s_record);
    EXPECT_EQ(format_of("A.HEXX"), Format::s_record);
}

}  // namespace
