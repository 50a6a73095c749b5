// records.h - the two image formats the modems' loaders take, read a byte
// at a time, exactly as strictly as the loaders read them.
//
// A loader sees its image as a stream: it cannot look ahead, and it must
// decide the moment the last character of the end record arrives (files
// need not end in a line end). So the reader is fed one byte at a time and
// says when the image is complete and valid, or why it is not.
//
// Accepted: upper and lower case hex digits (and record letter), CR, LF or
// CR LF line ends, blank lines. Everything else on a line is an error.
// Motorola S-records: S0 header, S1/S2/S3 data (16/24/32-bit addresses),
// S5/S6 data record counts (checked), S7/S8/S9 end. Intel HEX: 00 data,
// 01 end of file, 02 extended segment address, 04 extended linear address,
// 05 start linear address.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace flashdl {

enum class ImageFormat { SRecord, IntelHex };

// One memory as the loader fills it: every address a record wrote, and the
// value it wrote there (a later record at the same address wins).
struct MemoryImage {
    uint32_t size = 0;
    std::vector<uint8_t> data;
    std::vector<uint8_t> written;
    uint32_t bytes_written = 0;  // distinct addresses

    void reset(uint32_t memory_size);
    void put(uint32_t address, uint8_t value);
    // True when both wrote exactly the same addresses with the same values.
    bool same_as(const MemoryImage &o, std::string *why) const;
};

class RecordReader {
public:
    enum class Status { More, Done, Failed };

    RecordReader(ImageFormat format, uint32_t memory_size);

    Status feed(uint8_t byte);
    // The input has ended (a file): a record cut short or no end record yet
    // is a failure.
    Status finish();

    Status status() const { return status_; }
    const std::string &error() const { return error_; }  // "line N: reason"
    uint32_t error_line() const { return error_line_; }    // N of that; 0 before a failure
    const std::string &error_reason() const { return error_reason_; }
    const MemoryImage &image() const { return image_; }
    uint32_t data_records() const { return data_records_; }
    uint32_t line() const { return line_; }

private:
    Status fail(const std::string &why);
    Status complete_record();
    Status srecord();
    Status hexrecord();

    ImageFormat format_;
    MemoryImage image_;
    Status status_ = Status::More;
    std::string error_;
    uint32_t error_line_ = 0;
    std::string error_reason_;
    uint32_t line_ = 1;
    bool last_was_cr_ = false;

    bool in_record_ = false;   // a record has started on this line
    bool want_eol_ = false;    // the record is whole; only a line end may follow
    int rec_type_ = -1;        // S-record digit, or -1 while it is awaited
    bool high_nibble_ = true;
    uint8_t nibble_ = 0;
    std::vector<uint8_t> bytes_;
    size_t need_ = 0;          // bytes the record declares, 0 until its length is read

    uint32_t data_records_ = 0;
    uint32_t hex_base_ = 0;
    bool hex_segmented_ = false;
};

// Reads a whole file's text; false with a reason when it is not one valid
// image inside a memory of that size.
bool read_image_text(const std::string &text, ImageFormat format, uint32_t memory_size, MemoryImage *out,
                     std::string *why);

// .HEX (any case) is Intel HEX; everything else is S-records.
ImageFormat format_for_name(const std::string &name);

}  // namespace flashdl
