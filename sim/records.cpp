// records.cpp - the streaming S-record and Intel HEX reader.
#include "records.h"

#include <cctype>
#include <cstdio>

namespace flashdl {

// Decodes an image a byte at a time into a MemoryImage whose unwritten bytes read 0xFF. feed
// gathers hex digits into bytes_ until the record has its declared length; complete_record then
// has srecord or hexrecord check it and store its data. status_ leaves More once, for Done or
// Failed, after which feed and finish change nothing. reset must size the memory before put is
// used. read_image_text runs a reader over a whole text, and same_as compares two images.
void MemoryImage::reset(uint32_t memory_size)
{
    size = memory_size;
    data.assign(memory_size, 0xFF);
    written.assign(memory_size, 0);
    bytes_written = 0;
}

// The address is not checked here and must be below size; srecord and hexrecord test a whole
// record before storing it.
void MemoryImage::put(uint32_t address, uint8_t value)
{
    if (!written[address]) {
        written[address] = 1;
        bytes_written++;
    }
    data[address] = value;
}

// Walks to the larger of the two sizes and counts an address past either end as unwritten, so
// different sizes alone make no difference. It stops at the lowest address that differs; the
// wording takes o for the file.
bool MemoryImage::same_as(const MemoryImage &o, std::string *why) const
{
    char buf[160];
    uint32_t n = size > o.size ? size : o.size;
    for (uint32_t a = 0; a < n; a++) {
        bool w1 = a < size && written[a];
        bool w2 = a < o.size && o.written[a];
        if (w1 != w2) {
            snprintf(buf, sizeof buf, "address 0x%06X %s", a,
                     w1 ? "written but not in the file" : "in the file but not written");
            if (why) *why = buf;
            return false;
        }
        if (w1 && data[a] != o.data[a]) {
            snprintf(buf, sizeof buf, "address 0x%06X holds 0x%02X, the file has 0x%02X", a, data[a], o.data[a]);
            if (why) *why = buf;
            return false;
        }
    }
    return true;
}

RecordReader::RecordReader(ImageFormat format, uint32_t memory_size) : format_(format)
{
    image_.reset(memory_size);
}

RecordReader::Status RecordReader::fail(const std::string &why)
{
    error_line_ = line_;
    error_reason_ = why;
    error_ = "line " + std::to_string(line_) + ": " + why;
    status_ = Status::Failed;
    return status_;
}

static int hex_value(uint8_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

RecordReader::Status RecordReader::feed(uint8_t b)
{
    if (status_ != Status::More) return status_;

    if (b == '\r' || b == '\n') {
        if (in_record_) return fail("truncated record");
        want_eol_ = false;
        // CR LF counts as one line: the CR steps the number, the LF right after it does not. A
        // truncated record has failed before this, so its error names its own line.
        if (b == '\r' || !last_was_cr_) line_++;
        last_was_cr_ = b == '\r';
        return status_;
    }
    last_was_cr_ = false;
    if (want_eol_) return fail("characters after the end of the record");

    if (!in_record_) {
        if (format_ == ImageFormat::SRecord ? (b != 'S' && b != 's') : b != ':')
            return fail(format_ == ImageFormat::SRecord ? "not an S-record" : "not a HEX record");
        in_record_ = true;
        rec_type_ = -1;
        high_nibble_ = true;
        bytes_.clear();
        need_ = 0;
        return status_;
    }
    if (format_ == ImageFormat::SRecord && rec_type_ < 0) {
        if (b < '0' || b > '9') return fail("bad record type");
        rec_type_ = b - '0';
        return status_;
    }
    int v = hex_value(b);
    if (v < 0) return fail("bad hex digit");
    if (high_nibble_) {
        nibble_ = (uint8_t)v;
        high_nibble_ = false;
        return status_;
    }
    high_nibble_ = true;
    bytes_.push_back((uint8_t)(nibble_ << 4 | v));
    // In an S-record the length byte counts all that follows it, so 0x13 means 1 + 19 = 20 bytes.
    // In HEX it counts the data only; itself, two offset bytes, type and checksum make the 5.
    if (bytes_.size() == 1)
        need_ = format_ == ImageFormat::SRecord ? 1 + bytes_[0] : 5 + bytes_[0];
    if (bytes_.size() < need_) return status_;
    return complete_record();
}

RecordReader::Status RecordReader::complete_record()
{
    in_record_ = false;
    want_eol_ = true;
    return format_ == ImageFormat::SRecord ? srecord() : hexrecord();
}

RecordReader::Status RecordReader::srecord()
{
    unsigned sum = 0;
    for (uint8_t x : bytes_) sum += x;
    // The checksum byte is part of the sum, so a good record ends in 0xFF: S9030000FC gives 03 +
    // 00 + 00 + FC = FF.
    if ((sum & 0xFF) != 0xFF) return fail("bad checksum");

    // Address bytes per type; -1: no such record.
    static const int addr_len[10] = {2, 2, 3, 4, -1, 2, 3, 4, 3, 2};
    int al = addr_len[rec_type_];
    if (al < 0) return fail("unknown record type S" + std::to_string(rec_type_));
    size_t count = bytes_[0];
    // The count must cover address and checksum, or the subtraction below would wrap. S1 with
    // count 19 has 19 - 2 - 1 = 16 data bytes.
    if (count < (size_t)al + 1) return fail("record length too short");
    size_t data_len = count - al - 1;
    uint32_t value = 0;
    for (int i = 0; i < al; i++) value = value << 8 | bytes_[1 + i];

    switch (rec_type_) {
    case 0:
        return status_;
    case 1:
    case 2:
    case 3:
        // Added in 64 bits, since an S3 address near the top would wrap in 32. The test comes
        // before the first put, so a refused record stores nothing.
        if ((uint64_t)value + data_len > image_.size) return fail("address outside memory");
        for (size_t i = 0; i < data_len; i++) image_.put(value + (uint32_t)i, bytes_[1 + al + i]);
        data_records_++;
        return status_;
    case 5:
    case 6:
        if (data_len != 0) return fail("bad count record length");
        if (value != data_records_)
            return fail("count record says " + std::to_string(value) + ", " + std::to_string(data_records_) +
                        " data records were sent");
        return status_;
    default:  // 7, 8, 9
        if (data_len != 0) return fail("bad end record length");
        status_ = Status::Done;
        return status_;
    }
}

RecordReader::Status RecordReader::hexrecord()
{
    unsigned sum = 0;
    for (uint8_t x : bytes_) sum += x;
    if ((sum & 0xFF) != 0) return fail("bad checksum");
    size_t len = bytes_[0];
    uint32_t offset = (uint32_t)bytes_[1] << 8 | bytes_[2];
    int type = bytes_[3];
    const uint8_t *d = &bytes_[4];
    char buf[48];
    switch (type) {
    case 0:
        // Linear addresses run on past 64 KiB; segment offsets wrap within
        // their segment.
        for (size_t i = 0; i < len; i++) {
            // With offset 0xFFFF and two data bytes, the second goes to base + 0 when segmented
            // and to base + 0x10000 when linear. This loop tests every address before the next one
            // stores any.
            uint64_t a = (uint64_t)hex_base_ + (hex_segmented_ ? ((offset + i) & 0xFFFF) : offset + i);
            if (a >= image_.size) return fail("address outside memory");
        }
        for (size_t i = 0; i < len; i++)
            image_.put(hex_base_ + (hex_segmented_ ? ((offset + (uint32_t)i) & 0xFFFF) : offset + (uint32_t)i), d[i]);
        data_records_++;
        return status_;
    case 1:
        if (len != 0) return fail("bad end record length");
        status_ = Status::Done;
        return status_;
    case 2:
        if (len != 2) return fail("bad segment address record length");
        // 0x1000 gives base 0x10000 here, as 0x0001 does in a type 04 record. Base and wrapping
        // rule hold for the data records that follow, until another 02 or 04.
        hex_base_ = ((uint32_t)d[0] << 8 | d[1]) << 4;
        hex_segmented_ = true;
        return status_;
    case 4:
        if (len != 2) return fail("bad linear address record length");
        hex_base_ = ((uint32_t)d[0] << 8 | d[1]) << 16;
        hex_segmented_ = false;
        return status_;
    case 5:
        if (len != 4) return fail("bad start address record length");
        return status_;
    default:
        snprintf(buf, sizeof buf, "unsupported record type %02X", type);
        return fail(buf);
    }
}

RecordReader::Status RecordReader::finish()
{
    if (status_ != Status::More) return status_;
    if (in_record_) return fail("truncated record");
    return fail("missing end record");
}

// out is written only on success; out and why may both be null.
bool read_image_text(const std::string &text, ImageFormat format, uint32_t memory_size, MemoryImage *out,
                     std::string *why)
{
    RecordReader r(format, memory_size);
    size_t i = 0;
    for (; i < text.size() && r.status() == RecordReader::Status::More; i++) r.feed((uint8_t)text[i]);
    // finish turns More into Failed, so below here the status is either Done or Failed.
    if (r.status() == RecordReader::Status::More) r.finish();
    // After the end record only line ends may follow.
    for (; r.status() == RecordReader::Status::Done && i < text.size(); i++) {
        if (text[i] != '\r' && text[i] != '\n') {
            if (why) *why = "text after the end record";
            return false;
        }
    }
    if (r.status() != RecordReader::Status::Done) {
        if (why) *why = r.error();
        return false;
    }
    if (out) *out = r.image();
    return true;
}

// Only what follows the last dot counts: "a.hex.bak" and a name without a dot are taken as
// S-records.
ImageFormat format_for_name(const std::string &name)
{
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    for (auto &c : ext) c = (char)toupper((unsigned char)c);
    return ext == "HEX" ? ImageFormat::IntelHex : ImageFormat::SRecord;
}

}  // namespace flashdl
