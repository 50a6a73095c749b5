// image_records.cpp - S-record and Intel HEX records judged a line at a time.
#include "image_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace flashdl {
namespace images {

namespace {

// A record is at most its lead-in and 260 bytes (HEX: count, address, type,
// 255 data bytes, checksum); a line longer than that cannot be one.
constexpr size_t kMostBytes = 260;
constexpr size_t kLongestLine = 2 + 2 * kMostBytes;

// A digit's value, or -1: a table, since every character of every image
// passes through here before any modem is touched.
struct HexDigits {
    int8_t value[256];
    constexpr HexDigits() : value()
    {
        for (int c = 0; c < 256; c++)
            value[c] = static_cast<int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                  : -1);
    }
};
constexpr HexDigits kHexDigits;

int hex_digit(char c) { return kHexDigits.value[static_cast<unsigned char>(c)]; }

// A character of the file as the operator can read it: 'G', or 0x07.
std::string shown(char c)
{
    char buf[16];
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F)
        std::snprintf(buf, sizeof buf, "'%c'", c);
    else
        std::snprintf(buf, sizeof buf, "byte 0x%02X", u);
    return buf;
}

std::string hex2(unsigned v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
    return buf;
}

std::string at_column(size_t index) { return "column " + std::to_string(index + 1) + ": "; }

}  // namespace

Format format_of(const std::string &file_name)
{
    size_t dot = file_name.rfind('.');
    if (dot == std::string::npos || file_name.size() - dot != 4)
        return Format::s_record;
    std::string ext;
    for (size_t i = dot + 1; i < file_name.size(); i++)
        ext += static_cast<char>(file_name[i] >= 'a' && file_name[i] <= 'z' ? file_name[i] - 'a' + 'A' : file_name[i]);
    return ext == "HEX" ? Format::intel_hex : Format::s_record;
}

RecordDecoder::RecordDecoder(Format format) : format_(format) { text_.reserve(kLongestLine + 1); }

bool RecordDecoder::fail(std::string what)
{
    if (!faulty_) {
        faulty_ = true;
        fault_.line = line_;
        fault_.what = std::move(what);
    }
    return false;
}

bool RecordDecoder::take(const char *bytes, size_t n)
{
    size_t i = 0;
    while (i < n && !faulty_) {
        char c = bytes[i];
        if (c == '\r' || c == '\n') {
            i++;
            bool second_of_crlf = c == '\n' && after_cr_;
            after_cr_ = c == '\r';
            if (second_of_crlf)
                continue;
            if (!end_of_line())
                return false;
            line_++;
            continue;
        }
        after_cr_ = false;
        if (ended_)
            return fail("text after the end record");
        // The rest of the line in this piece, taken in one go, up to one
        // character past the longest record.
        size_t room = kLongestLine + 1 - text_.size();
        size_t k = std::min(n - i, room);
        if (const void *cr = std::memchr(bytes + i, '\r', k))
            k = static_cast<const char *>(cr) - (bytes + i);
        if (const void *lf = std::memchr(bytes + i, '\n', k))
            k = static_cast<const char *>(lf) - (bytes + i);
        text_.append(bytes + i, k);
        i += k;
        // Too long for any record: the fault is somewhere in what is here.
        if (text_.size() > kLongestLine && judge(text_))
            return fail("the line is longer than any record");
    }
    return !faulty_;
}

bool RecordDecoder::end_of_line()
{
    if (text_.empty())
        return true;  // a blank line
    bool good = judge(text_);
    text_.clear();
    return good;
}

bool RecordDecoder::finish()
{
    if (faulty_ || !end_of_line())
        return false;
    if (!ended_)
        return fail(format_ == Format::s_record ? "no end record (S7, S8 or S9): the file ends before one"
                                                : "no end record (type 01): the file ends before one");
    return true;
}

bool RecordDecoder::judge(const std::string &t)
{
    bool srec = format_ == Format::s_record;
    if (srec ? t[0] != 'S' && t[0] != 's' : t[0] != ':')
        return fail(srec ? "not an S-record: " + shown(t[0]) + " where a record begins with S"
                         : "not an Intel HEX record: " + shown(t[0]) + " where a record begins with ':'");
    size_t at = 1;
    int type = -1;
    if (srec) {
        if (t.size() < 2)
            return fail("the record is cut short after its S");
        if (t[1] < '0' || t[1] > '9')
            return fail(at_column(1) + shown(t[1]) + " is no record type (S0 to S9)");
        type = t[1] - '0';
        at = 2;
    }
    uint8_t b[kMostBytes];
    size_t n = 0, need = 0;
    // A good record's bytes in a tight loop; at the first doubt the careful
    // loop below takes over from the same place and names the fault.
    size_t i = at;
    if (i + 1 < t.size()) {
        int hi = hex_digit(t[i]), lo = hex_digit(t[i + 1]);
        if ((hi | lo) >= 0) {
            b[n++] = static_cast<uint8_t>(hi << 4 | lo);
            need = (srec ? 1 : 5) + b[0];
            i += 2;
            size_t last = std::min(t.size(), at + 2 * need);  // past it: characters after the record
            const char *c = t.data();
            for (; i + 1 < last; i += 2) {
                hi = hex_digit(c[i]);
                lo = hex_digit(c[i + 1]);
                if ((hi | lo) < 0)
                    break;
                b[n++] = static_cast<uint8_t>(hi << 4 | lo);
            }
        }
    }
    for (; i < t.size(); i += 2) {
        if (need && n == need)
            return fail(at_column(i) + "characters after the end of the record (its count says " +
                        std::to_string(b[0]) + " bytes)");
        int hi = hex_digit(t[i]);
        if (hi < 0)
            return fail(at_column(i) + shown(t[i]) + " is not a hex digit");
        if (i + 1 == t.size())
            return fail("the record is cut short in the middle of a byte");
        int lo = hex_digit(t[i + 1]);
        if (lo < 0)
            return fail(at_column(i + 1) + shown(t[i + 1]) + " is not a hex digit");
        b[n++] = static_cast<uint8_t>(hi << 4 | lo);
        if (n == 1)
            need = (srec ? 1 : 5) + b[0];
    }
    if (n == 0)
        return fail("the record is cut short before its count");
    if (n < need)
        return fail("the record is cut short: its count says " + std::to_string(b[0]) + " bytes" +
                    (srec ? "" : " of data") + ", the line has " + std::to_string(srec ? n - 1 : n < 4 ? 0 : n - 4));
    return srec ? judge_srecord(b, n, type) : judge_hex(b, n);
}

// b: count, address, data, checksum.
bool RecordDecoder::judge_srecord(const uint8_t *b, size_t n, int type)
{
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < n; i++)
        sum += b[i];
    unsigned want = ~sum & 0xFF;
    if (b[n - 1] != want)
        return fail("checksum " + hex2(b[n - 1]) + " is wrong: the record's bytes want " + hex2(want));
    // Address bytes by record type; 0: no such type.
    static const size_t kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    size_t address = kAddressBytes[type];
    // Spelt out on a fault only: every record of every image comes here.
    auto name = [type] { return "S" + std::to_string(type); };
    if (!address)
        return fail(name() + " is no record type the loader takes");
    if (b[0] < address + 1)
        return fail("an " + name() + " record's count is at least " + std::to_string(address + 1) +
                    " (address and checksum), this one's is " + std::to_string(b[0]));
    size_t data = b[0] - address - 1;
    uint64_t value = 0;
    for (size_t i = 0; i < address; i++)
        value = value << 8 | b[1 + i];
    switch (type) {
    case 1:
    case 2:
    case 3:
        data_records_++;
        return true;
    case 5:
    case 6:
        if (data)
            return fail("an " + name() + " count record holds its count only, this one " + std::to_string(data) +
                        " bytes more");
        if (value != data_records_)
            return fail("the " + name() + " count record says " + std::to_string(value) + " data records, " +
                        std::to_string(data_records_) + " came before it");
        return true;
    case 7:
    case 8:
    case 9:
        if (data)
            return fail("an " + name() + " end record holds its start address only, this one " + std::to_string(data) +
                        " bytes more");
        ended_ = true;
        return true;
    default:  // S0, the header: any text
        return true;
    }
}

// b: count, address (2), type, data, checksum.
bool RecordDecoder::judge_hex(const uint8_t *b, size_t n)
{
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < n; i++)
        sum += b[i];
    unsigned want = (0x100 - (sum & 0xFF)) & 0xFF;
    if (b[n - 1] != want)
        return fail("checksum " + hex2(b[n - 1]) + " is wrong: the record's bytes want " + hex2(want));
    size_t data = b[0];
    struct Kind {
        int type;
        const char *name;
        int data;  // the bytes it holds; -1 for any number
    };
    static const Kind kKinds[] = {
        {0x00, "a data record (type 00)", -1},
        {0x01, "an end record (type 01)", 0},
        {0x02, "an extended segment address record (type 02)", 2},
        {0x04, "an extended linear address record (type 04)", 2},
        {0x05, "a start linear address record (type 05)", 4},
    };
    for (const Kind &k : kKinds) {
        if (k.type != b[3])
            continue;
        if (k.data >= 0 && data != static_cast<size_t>(k.data))
            return fail(std::string(k.name) + " holds " + std::to_string(k.data) + " bytes, this one " +
                        std::to_string(data));
        if (k.type == 0x00)
            data_records_++;
        if (k.type == 0x01)
            ended_ = true;
        return true;
    }
    return fail("record type " + hex2(b[3]).substr(2) + " is none the loader takes (00, 01, 02, 04, 05)");
}

bool check_records(const std::string &text, Format format, RecordFault *fault)
{
    RecordDecoder d(format);
    bool good = d.take(text.data(), text.size()) && d.finish();
    if (!good && fault)
        *fault = d.fault();
    return good;
}

}  // namespace images
}  // namespace flashdl
