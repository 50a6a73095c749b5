// image_writer.cpp - seeded images of exact sizes.
#include "image_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "catalogue/query.h"
#include "modem.h"

namespace flashdl {

// An xorshift generator with a multiply, keeping the top byte of each product. n sets only how
// many bytes are drawn, so a shorter image is a prefix of a longer one with the same seed.
std::vector<uint8_t> image_data(uint32_t n, uint64_t seed)
{
    std::vector<uint8_t> d(n);
    // The added constant gives seed 0 a nonzero start; xorshift would otherwise stay at zero for
    // good.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
    for (uint32_t i = 0; i < n; i++) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        d[i] = (uint8_t)((x * 0x2545F4914F6CDD1Dull) >> 56);
    }
    return d;
}

namespace {

const char kHex[] = "0123456789ABCDEF";

// Collects the file text in out. It holds the layout by reference, so the layout must outlive it.
struct Writer {
    const ImageLayout &l;
    std::string out;
    std::vector<uint8_t> rec;

    void byte(uint8_t b)
    {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    void eol() { out += l.crlf ? "\r\n" : "\n"; }
    // S-record: type digit, then address and data; count and checksum added.
    void srec(int type, uint32_t addr, int addr_len, const uint8_t *d, size_t n)
    {
        out += 'S';
        out += (char)('0' + type);
        unsigned sum = 0;
        // The count covers address, data and checksum: 4 + 32 + 1 = 37, written 25. It is one
        // byte, so the three together may not pass 255.
        uint8_t count = (uint8_t)(addr_len + n + 1);
        byte(count);
        sum += count;
        for (int i = addr_len - 1; i >= 0; i--) {
            uint8_t b = (uint8_t)(addr >> (8 * i));
            byte(b);
            sum += b;
        }
        for (size_t i = 0; i < n; i++) {
            byte(d[i]);
            sum += d[i];
        }
        // The complement of the low byte, so count, address, data and checksum add up to 0xFF in
        // their low byte.
        byte((uint8_t)~sum);
        eol();
    }
    // The address is only 16 bits wide; emit sends the upper half in a type 4 record of its own.
    void hex(int type, uint16_t addr, const uint8_t *d, size_t n)
    {
        out += ':';
        unsigned sum = (unsigned)n + (addr >> 8) + (addr & 0xFF) + type;
        byte((uint8_t)n);
        byte((uint8_t)(addr >> 8));
        byte((uint8_t)addr);
        byte((uint8_t)type);
        for (size_t i = 0; i < n; i++) {
            byte(d[i]);
            sum += d[i];
        }
        // Makes the bytes of the line add up to 0 modulo 256. The end record has a sum of 1, so
        // its checksum is FF; a sum of 0 gives 0x100, which the cast turns into 00.
        byte((uint8_t)(0x100 - (sum & 0xFF)));
        eol();
    }
};

// Line lengths, line end excluded.
size_t srec_line(const ImageLayout &l, size_t n) { return 6 + 2 * l.address_bytes + 2 * n; }
// The colon, then two digits each for length, two address bytes, type and checksum: 1 + 10 = 11.
size_t hex_line(size_t n) { return 11 + 2 * n; }

// How many 64 KiB regions the records start in, each of which costs a type 4 line. From base 0
// with 32-byte slots, record 2049 starts at 65536, so 2049 records touch two regions.
uint32_t regions(const ImageLayout &l, uint32_t records)
{
    if (records == 0) return 0;
    uint32_t last = l.base + (records - 1) * l.record_data;
    return (last >> 16) - (l.base >> 16) + 1;
}

// File size for K records holding D data bytes.
uint64_t file_size(const ImageLayout &l, uint32_t K, uint64_t D)
{
    // Must agree with what emit writes, line by line. The last line is counted with the usual line
    // end; write_image_exact allows for the byte the other one adds or saves.
    size_t e = l.crlf ? 2 : 1;
    if (l.format == ImageFormat::IntelHex)
        return (uint64_t)K * (hex_line(0) + e) + 2 * D + (uint64_t)regions(l, K) * (hex_line(2) + e) + hex_line(0) + e;
    // Type 2, count 2, address 4 and checksum 2 characters make 10, and each header byte takes two
    // more.
    uint64_t s = 10 + 2 * l.header.size() + e;                  // S0
    s += (uint64_t)K * (srec_line(l, 0) + e) + 2 * D;            // data
    if (l.count_record) s += (K > 0xFFFF ? 12 : 10) + e;         // S5 / S6
    s += 6 + 2 * l.address_bytes + e;                             // end
    return s;
}

bool check_layout(const ImageLayout &l, std::string *why)
{
    // 250 data bytes with a 4-byte address and the checksum give 255, the most the one-byte count
    // can hold.
    if (l.record_data < 1 || l.record_data > 250) {
        *why = "record length must be 1 to 250 data bytes";
        return false;
    }
    // 32 divides 65536 and passes; 250 leaves 36 and is refused.
    if (l.format == ImageFormat::IntelHex && 65536 % l.record_data) {
        *why = "HEX record length must divide 65536";
        return false;
    }
    if (l.format == ImageFormat::SRecord && (l.address_bytes < 2 || l.address_bytes > 4)) {
        *why = "S-record addresses are 2, 3 or 4 bytes";
        return false;
    }
    if (l.header.size() > 200) {
        *why = "header too long";
        return false;
    }
    return true;
}

// Records of the given lengths in consecutive slots.
bool emit(const ImageLayout &l, const std::vector<uint32_t> &lens, uint64_t seed, bool lf_last, std::string *content,
          std::string *why)
{
    uint64_t total = 0;
    for (uint32_t n : lens) total += n;
    // Records start record_data apart even when they are shorter, so the addresses reach further
    // than the data. Three records of 20 bytes in slots of 32 have a total of 60 but a span of 2 *
    // 32 + 20 = 84, and the limits below must use the span.
    uint64_t span = lens.empty() ? 0 : (uint64_t)(lens.size() - 1) * l.record_data + lens.back();
    if (l.base + span > l.memory_size) {
        char b[120];
        snprintf(b, sizeof b, "%llu bytes of data do not fit a memory of %u bytes", (unsigned long long)total,
                 l.memory_size - l.base);
        *why = b;
        return false;
    }
    uint64_t addr_limit = l.format == ImageFormat::IntelHex ? (1ull << 32) : (1ull << (8 * l.address_bytes));
    if (l.base + span > addr_limit) {
        *why = "addresses do not fit the record type";
        return false;
    }
    std::vector<uint8_t> data = image_data((uint32_t)total, seed);
    Writer w{l, {}, {}};
    w.out.reserve(total * 2 + lens.size() * 20 + 64);
    // Both tables are indexed by address_bytes: 2 gives S1 and S9, 4 gives S3 and S7. Entries 0
    // and 1 are fillers, as check_layout lets S-records have only 2 to 4.
    static const int data_type[5] = {0, 0, 1, 2, 3};
    static const int end_type[5] = {0, 0, 9, 8, 7};
    if (l.format == ImageFormat::SRecord)
        w.srec(0, 0, 2, (const uint8_t *)l.header.data(), l.header.size());
    size_t at = 0;
    // Matches no region, so the first HEX record gets a type 4 line even at address 0. regions
    // counts that line too.
    int32_t region = -1;
    for (size_t i = 0; i < lens.size(); i++) {
        uint32_t addr = l.base + (uint32_t)i * l.record_data;
        if (l.format == ImageFormat::SRecord) {
            w.srec(data_type[l.address_bytes], addr, l.address_bytes, &data[at], lens[i]);
        } else {
            if ((int32_t)(addr >> 16) != region) {
                region = (int32_t)(addr >> 16);
                uint8_t up[2] = {(uint8_t)(addr >> 24), (uint8_t)(addr >> 16)};
                w.hex(4, 0, up, 2);
            }
            w.hex(0, (uint16_t)addr, &data[at], lens[i]);
        }
        // Steps by the record's length, not by the slot: the data is packed while the addresses
        // may leave gaps.
        at += lens[i];
    }
    if (l.format == ImageFormat::SRecord) {
        uint32_t k = (uint32_t)lens.size();
        // The number of data records travels in the address field: two bytes up to 65535, three
        // beyond, as file_size reckons.
        if (l.count_record) w.srec(k > 0xFFFF ? 6 : 5, k, k > 0xFFFF ? 3 : 2, nullptr, 0);
        w.srec(end_type[l.address_bytes], l.base, l.address_bytes, nullptr, 0);
    } else {
        w.hex(1, 0, nullptr, 0);
    }
    if (lf_last && l.crlf) w.out.erase(w.out.size() - 2, 1);  // CR LF -> LF
    else if (lf_last) w.out.insert(w.out.size() - 1, 1, '\r');  // LF -> CR LF
    *content = std::move(w.out);
    return true;
}

}  // namespace

bool write_image(const ImageLayout &l, uint32_t data_bytes, uint64_t seed, std::string *content, std::string *why)
{
    std::string dummy;
    if (!why) why = &dummy;
    if (!check_layout(l, why)) return false;
    if (data_bytes == 0) {
        *why = "an image needs at least one data byte";
        return false;
    }
    // 100 bytes at 32 a record give three full records and one of 4.
    std::vector<uint32_t> lens(data_bytes / l.record_data, l.record_data);
    if (data_bytes % l.record_data) lens.push_back(data_bytes % l.record_data);
    return emit(l, lens, seed, false, content, why);
}

uint32_t data_limit(const ImageLayout &l)
{
    // An unsigned subtraction, so base must not lie above memory_size.
    uint64_t room = l.memory_size - l.base;
    // With 2-byte addresses, base 0 and 256 KiB of memory, the addresses end first, at 65536. HEX
    // and 4-byte addresses reach 32 bits and leave the memory as the limit.
    if (l.format == ImageFormat::SRecord && l.address_bytes < 4)
        room = std::min<uint64_t>(room, (1ull << (8 * l.address_bytes)) - l.base);
    return (uint32_t)room;
}

void exact_size_range(const ImageLayout &l, uint64_t *least, uint64_t *most)
{
    // Both ends are found by trying, with the text thrown away. With CR LF the first size tried
    // works, because the last line can drop its CR. With LF alone it would leave no data byte, so
    // the next size is the least.
    std::string c, why;
    *least = file_size(l, 1, 1) - 1;  // a shorter last line end saves a byte
    while (*least < file_size(l, 1, 1) + 2 && !write_image_exact(l, *least, 1, &c, &why)) ++*least;
    write_image(l, data_limit(l), 1, &c, &why);
    *most = c.size();
    if (write_image_exact(l, *most + 1, 1, &c, &why)) ++*most;  // LF files: a CR LF on the last line
}

// Tries record counts from 1 up, each with both ends for the last line, until the bytes left after
// the overhead are even in number and fit K records. The first fit wins, so the image has the
// fewest records that work.
bool write_image_exact(const ImageLayout &l, uint64_t F, uint64_t seed, std::string *content, std::string *why)
{
    std::string dummy;
    if (!why) why = &dummy;
    if (!check_layout(l, why)) return false;
    // Rounds down, so an exact-size image uses only whole slots of the memory.
    uint32_t max_records = (l.memory_size - l.base) / l.record_data;
    if (F + 1 < file_size(l, 1, 1)) {
        char b[120];
        snprintf(b, sizeof b, "%llu bytes are too few for a valid image", (unsigned long long)F);
        *why = b;
        return false;
    }
    for (uint32_t K = 1; K <= max_records + 1; K++) {
        // The overhead of K records without data. In the default layout it is 70 bytes for one
        // record and 86 for two. A file of 200 bytes leaves 65 data bytes for one record, too many
        // for 32, then 57 for two, which become 32 and 25.
        uint64_t fixed = file_size(l, K, 0);
        for (int odd = 0; odd <= 1; odd++) {
            // The other line end on the last line: a bare LF saves a byte,
            // a CR LF in an LF file adds one.
            uint64_t want = odd ? (l.crlf ? F + 1 : F - 1) : F;
            // A data byte takes two characters, so an odd remainder cannot be filled; the other
            // line end changes the parity.
            if (want < fixed || (want - fixed) % 2) continue;
            uint64_t D = (want - fixed) / 2;
            // No record may be empty. The overhead grows with K, so more records would only leave
            // less data.
            if (D < K) {
                char b[120];
                snprintf(b, sizeof b, "%llu bytes are too few for a valid image", (unsigned long long)F);
                *why = b;
                return false;
            }
            if (D > (uint64_t)K * l.record_data) break;  // needs more records
            if (K > max_records) break;
            std::vector<uint32_t> lens(K);
            if (D > (uint64_t)(K - 1) * l.record_data) {
                for (uint32_t i = 0; i + 1 < K; i++) lens[i] = l.record_data;
                lens[K - 1] = (uint32_t)(D - (uint64_t)(K - 1) * l.record_data);
            } else {
                // The extra record's overhead can leave too little to fill the earlier ones. In
                // the default layout 136 bytes leave 33 data bytes for one record but only 25 for
                // two, which are split 13 and 12.
                for (uint32_t i = 0; i < K; i++) lens[i] = (uint32_t)(D / K + (i < D % K ? 1 : 0));
            }
            if (!emit(l, lens, seed, odd == 1, content, why)) return false;
            // file_size and emit work out the length separately; this catches a change made to one
            // and not the other.
            if (content->size() != F) {
                *why = "internal: size " + std::to_string(content->size()) + " for " + std::to_string(F);
                return false;
            }
            return true;
        }
    }
    char b[160];
    snprintf(b, sizeof b, "%llu bytes of file need more data than the memory of %u bytes holds",
             (unsigned long long)F, l.memory_size - l.base);
    *why = b;
    return false;
}

static std::string base_name(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The model whose firmware image the catalogue names `upper_name` (in
// capitals), as the simulator knows it; null for none.
static const ModelInfo *firmware_model(const std::string &upper_name)
{
    for (int m = 0; m < MODEL_COUNT; m++) {
        int n = CatalogueImageCount(m);
        if (n == 0) continue;
        // Only the last of a model's catalogue rows is compared.
        std::string f = CatalogueImageFile(m, n - 1);
        for (auto &c : f) c = (char)toupper((unsigned char)c);
        if (f == upper_name) return find_model(CatalogueToken(m));
    }
    return nullptr;
}

ImageLayout layout_for_name(const std::string &name)
{
    std::string n = base_name(name);
    std::string u = n;
    for (auto &c : u) c = (char)toupper((unsigned char)c);
    ImageLayout l;
    l.format = format_for_name(n);
    // The name up to its first dot, in its own letter case; without a dot, the whole name.
    l.header = n.substr(0, n.find('.'));
    // Tested first, so a HEX name that begins with BOOT still gets kFlashT5.
    if (l.format == ImageFormat::IntelHex) {
        l.memory_size = kFlashT5;
    } else if (u.compare(0, 4, "BOOT") == 0) {
        l.memory_size = kBootRamSize;
    } else if (const ModelInfo *m = firmware_model(u)) {
        l.memory_size = m->flash_size;
    } else {
        l.memory_size = kFlash2M;
    }
    return l;
}

bool image_for_name(const std::string &name, uint64_t exact_file_bytes, uint64_t seed, std::string *content,
                    std::string *why)
{
    return write_image_exact(layout_for_name(name), exact_file_bytes, seed, content, why);
}

std::string corrupt_file(const std::string &name, uint64_t bytes)
{
    bool hex = format_for_name(name) == ImageFormat::IntelHex;
    // A line of n data bytes: S3 is 16 + 2n with CR LF, HEX 13 + 2n.
    const uint64_t base = hex ? 13 : 16;
    std::string out;
    // addr and v carry on from line to line, so the lines have rising addresses and differing
    // data.
    uint32_t addr = 0;
    uint8_t v = 0x5A;
    auto line = [&](uint32_t n, bool lf_only) {
        std::string s = hex ? ":" : "S3";
        unsigned sum = 0;
        auto put = [&](uint8_t b) {
            s += kHex[b >> 4];
            s += kHex[b & 15];
            sum += b;
        };
        if (hex) {
            put((uint8_t)n);
            put((uint8_t)(addr >> 8));
            put((uint8_t)addr);
            put(0);
        } else {
            put((uint8_t)(n + 5));
            for (int i = 3; i >= 0; i--) put((uint8_t)(addr >> (8 * i)));
        }
        for (uint32_t i = 0; i < n; i++) put(v = (uint8_t)(v * 29 + 7));
        uint8_t good = hex ? (uint8_t)(0x100 - (sum & 0xFF)) : (uint8_t)~sum;
        // One more than the right checksum, so it is wrong for every sum; FF wraps to 00.
        uint8_t bad = (uint8_t)(good + 1);
        s += kHex[bad >> 4];
        s += kHex[bad & 15];
        s += lf_only ? "\n" : "\r\n";
        out += s;
        addr += n;
    };
    while (bytes - out.size() >= base + 2 * 16 + base) line(16, false);
    uint64_t r = bytes - out.size();
    // The loop stops while at least the shortest line still fits, so one last line takes up the
    // rest. For S3 and 100 bytes, one line of 48 leaves 52: (52 - 16) / 2 = 18 data bytes. A rest
    // of 53 takes 19 and a bare LF.
    if (r >= base) {
        if ((r - base) % 2 == 0) line((uint32_t)((r - base) / 2), false);
        else line((uint32_t)((r - base + 1) / 2), true);
    }
    // Too short for a whole record: the start of one.
    std::string start = hex ? ":1000000000" : "S3150000000000";
    // Reached only for sizes below base. start has 14 characters for S3 and 11 for HEX, so with
    // the newline one pass fills even the longest such rest.
    while (out.size() < bytes) {
        uint64_t left = bytes - out.size();
        if (left == 1) out += '\n';
        else out += start.substr(0, std::min<uint64_t>(left - 1, start.size())) + "\n";
    }
    return out;
}

}  // namespace flashdl
