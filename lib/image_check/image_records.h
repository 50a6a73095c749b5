// image_records.h - the product's own judge of an image file's records:
// bytes in, a verdict out, no I/O.
//
// Principles of operation
// -----------------------
// Before a modem is touched, every image its script will send is read
// through once here, so that a bad file is found while the modem still
// answers, not half way into its loader. The verdict is the loaders' own
// (the simulator's reader is held to the same one by a differential fuzz
// target): every record well formed with its checksum right, the data
// record count of an S5/S6 record right, an end record, and after it only
// line ends. What the records say (addresses, how much) is the modem's
// business: no size or address limit is applied here.
//
// The decoder is fed the file in pieces of any size and keeps one record's
// text at a time, so a file of any length costs the same small memory.
// Lines are counted as an editor counts them: CR, LF and CR LF each end
// one. The first fault decides; later bytes are not looked at.
//
// Accepted: S-records (.S37; S0 header, S1/S2/S3 data, S5/S6 count, S7/S8/S9
// end) and Intel HEX (.HEX; 00 data, 01 end, 02 segment, 04 linear and 05
// start address); hex digits and the S in either case; blank lines.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace flashdl {
namespace images {

enum class Format { s_record, intel_hex };

// .HEX in any letter case is Intel HEX; any other name is S-records.
Format format_of(const std::string &file_name);

struct RecordFault {
    uint64_t line = 0;   // the line it is on (a missing end record: the line after the last)
    std::string what;    // what is wrong, in words
};

class RecordDecoder {
public:
    explicit RecordDecoder(Format format);

    // The next bytes of the file; false once a fault is found.
    bool take(const char *bytes, size_t n);
    // The file has ended; true when the whole of it was one good image.
    bool finish();

    bool faulty() const { return faulty_; }
    const RecordFault &fault() const { return fault_; }
    uint64_t data_records() const { return data_records_; }

private:
    bool fail(std::string what);
    bool end_of_line();
    bool judge(const std::string &text);
    bool judge_srecord(const uint8_t *b, size_t n, int type);
    bool judge_hex(const uint8_t *b, size_t n);

    Format format_;
    std::string text_;          // the current line, up to one character past the longest record
    uint64_t line_ = 1;
    bool after_cr_ = false;
    bool ended_ = false;        // the end record has been read
    bool faulty_ = false;
    RecordFault fault_;
    uint64_t data_records_ = 0;
};

// A whole file's text in one call: true when it is one good image; else
// the fault.
bool check_records(const std::string &text, Format format, RecordFault *fault);

}  // namespace images
}  // namespace flashdl
