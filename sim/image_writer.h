// image_writer.h - valid S-record and Intel HEX images for tests, the demo
// and benchmarks, made from a seed, of a chosen data size or of exactly a
// chosen file size.
//
// Data records sit in slots of record_data bytes from the base address, so a
// record never crosses a 64 KiB boundary (HEX needs that). An image of a
// data size fills the slots in order. An image of an exact file size takes
// the most data that fits: all records full but the last, or, where the
// record overheads do not add up, the data spread evenly over the slots;
// where the parity does not add up, the last line has the other line end
// (LF alone in a CR LF file, CR LF in an LF file).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "records.h"

namespace flashdl {

struct ImageLayout {
    ImageFormat format = ImageFormat::SRecord;
    int address_bytes = 4;        // S-records: 2 (S1/S9), 3 (S2/S8) or 4 (S3/S7)
    uint32_t base = 0;
    uint32_t memory_size = 256 * 1024;  // base + data must fit
    uint32_t record_data = 32;    // data bytes per record, 1 to 250 (HEX: a divisor of 65536)
    bool crlf = true;
    bool count_record = true;     // S5/S6 before the end record
    std::string header = "flashdl";  // S0 text
};

// The data bytes of an image: the same seed gives the same bytes.
std::vector<uint8_t> image_data(uint32_t n, uint64_t seed);

bool write_image(const ImageLayout &l, uint32_t data_bytes, uint64_t seed, std::string *content, std::string *why);
// The most data bytes an image of that layout holds: its memory from the
// base, or less where the record type's addresses end first.
uint32_t data_limit(const ImageLayout &l);
// The sizes write_image_exact can make, from *least to *most bytes.
void exact_size_range(const ImageLayout &l, uint64_t *least, uint64_t *most);
bool write_image_exact(const ImageLayout &l, uint64_t file_bytes, uint64_t seed, std::string *content,
                       std::string *why);

// The layout of a file the scripts name: BOOT*.S37 is a first-stage boot
// image into the 16 KiB boot RAM; a model's firmware image (by the
// catalogue's rows) into that model's flash, any other .S37 into 256 KiB;
// .HEX is the T0 firmware (256 KiB).
ImageLayout layout_for_name(const std::string &name);
bool image_for_name(const std::string &name, uint64_t exact_file_bytes, uint64_t seed, std::string *content,
                    std::string *why);

// Lines shaped like records of NAME's format, every checksum wrong, exactly
// BYTES bytes (0: empty).
std::string corrupt_file(const std::string &name, uint64_t bytes);

}  // namespace flashdl
