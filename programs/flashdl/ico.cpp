/*
 * Reads an icon file into ARGB pixels, resizes such an image and writes it out as a PNG. Decoding
 * picks one directory entry, then hands just that entry's bytes to the bitmap decoder, whose
 * offsets are relative to them. The three public functions share no state and meet only in
 * IconImage, whose argb must hold w*h pixels for scaling and encoding. The PNG is built without a
 * compression library, from stored blocks and checksums computed here.
 */
#include "ico.h"

#include <algorithm>

namespace flashdl {

namespace {

// Built byte by byte, so neither the host's byte order nor the alignment of `p` matters; the
// caller has checked the length.
uint32_t le16(const uint8_t *p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t *p) { return le16(p) | (le16(p + 2) << 16); }

// Returns false so that a check can report and leave in one statement; `why` may be null.
bool fail(std::string *why, const char *text)
{
    if (why)
        *why = text;
    return false;
}

// Nearly every check comes before `out` is touched, but a bad palette index is found while pixels
// are being written, so on false `out` may be partly filled.
bool decode_entry(const uint8_t *p, size_t n, IconImage *out, std::string *why)
{
    if (n < 40)
        return fail(why, "image shorter than its header");
    uint32_t header = le32(p);
    int32_t w = static_cast<int32_t>(le32(p + 4));
    int32_t h2 = static_cast<int32_t>(le32(p + 8));
    uint32_t bpp = le16(p + 14);
    uint32_t compression = le32(p + 16);
    uint32_t used = le32(p + 32);
    if (header < 40 || header > n)
        return fail(why, "bad header size");
    // The height field counts colour rows and mask rows together: 64 for a 32-pixel icon. The
    // limits also keep the size products below small.
    if (w <= 0 || w > 256 || h2 <= 0 || h2 > 512 || h2 % 2)
        return fail(why, "bad image size");
    if (compression != 0)
        return fail(why, "compressed images are not read");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        return fail(why, "unsupported bit depth");
    int h = h2 / 2;  // the colour rows and the mask rows
    // A count of 0 means the full palette, 16 colours at 4 bits. Deeper images have their colours
    // in the pixels, so no palette is skipped.
    size_t colours = bpp <= 8 ? (used ? used : 1u << bpp) : 0;
    if (colours > 256)
        return fail(why, "bad palette size");
    size_t palette = header;
    // Rows are padded to 4 bytes: 17 pixels at 4 bits are 68 bits, so 12 bytes, and their mask row
    // takes 4.
    size_t xor_stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
    size_t and_stride = ((static_cast<size_t>(w) + 31) / 32) * 4;
    size_t xor_at = palette + colours * 4;
    size_t and_at = xor_at + xor_stride * static_cast<size_t>(h);
    // Palette, colour rows and mask lie in that order, so this one test of the mask's end bounds
    // all the reads below.
    if (and_at + and_stride * static_cast<size_t>(h) > n)
        return fail(why, "image data past the end of the file");

    out->w = w;
    out->h = h;
    out->argb.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    for (int row = 0; row < h; row++) {
        // The file's rows run bottom-up; output row 0 is read from file row h-1.
        const uint8_t *src = p + xor_at + xor_stride * static_cast<size_t>(h - 1 - row);
        const uint8_t *mask = p + and_at + and_stride * static_cast<size_t>(h - 1 - row);
        for (int x = 0; x < w; x++) {
            uint32_t rgb = 0, alpha = 0xFF;
            if (bpp <= 8) {
                size_t bit = static_cast<size_t>(x) * bpp;
                // The leftmost pixel has the highest bits. At 4 bits, x = 3 starts at bit 12: byte
                // 1, shift 0, the low half.
                uint32_t idx = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                if (idx >= colours)
                    return fail(why, "pixel outside the palette");
                const uint8_t *q = p + palette + idx * 4;
                rgb = (static_cast<uint32_t>(q[2]) << 16) | (static_cast<uint32_t>(q[1]) << 8) | q[0];
            } else {
                const uint8_t *q = src + static_cast<size_t>(x) * (bpp / 8);
                rgb = (static_cast<uint32_t>(q[2]) << 16) | (static_cast<uint32_t>(q[1]) << 8) | q[0];
                if (bpp == 32)
                    alpha = q[3];
            }
            if (mask[x / 8] & (0x80 >> (x % 8)))
                alpha = 0;
            // Transparent pixels become plain 0, whatever colour the file gave them.
            out->argb[static_cast<size_t>(row) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                alpha ? (alpha << 24) | rgb : 0;
        }
    }
    return true;
}

}  // namespace

bool decode_ico(const uint8_t *data, size_t n, IconImage *out, std::string *why)
{
    if (!data || n < 6 || le16(data) != 0 || le16(data + 2) != 1)
        return fail(why, "not an icon file");
    size_t count = le16(data + 4);
    if (count == 0 || 6 + 16 * count > n)
        return fail(why, "bad image directory");
    // `count` is only a starting value: each score is at least 1024, so the first entry always
    // replaces it. Equal scores keep the earlier entry.
    size_t best = count;
    uint64_t best_score = 0;
    for (size_t i = 0; i < count; i++) {
        const uint8_t *e = data + 6 + 16 * i;
        // A width byte of 0 stands for 256.
        uint64_t size = e[0] ? e[0] : 256;
        uint64_t score = size * 1024 + le16(e + 6);  // size first, then bit depth
        if (score > best_score) {
            best = i;
            best_score = score;
        }
    }
    const uint8_t *e = data + 6 + 16 * best;
    size_t bytes = le32(e + 8), offset = le32(e + 12);
    // Testing the offset first keeps n - offset from wrapping, and no sum is formed that could
    // overflow.
    if (offset > n || bytes > n - offset)
        return fail(why, "image outside the file");
    return decode_entry(data + offset, bytes, out, why);
}

IconImage scale_icon(const IconImage &img, int w, int h)
{
    IconImage out;
    if (img.w <= 0 || img.h <= 0 || w <= 0 || h <= 0)
        return out;
    out.w = w;
    out.h = h;
    out.argb.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    // Source pixel edges in units of 1/(w*img.w): exact integer overlaps.
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint64_t sum[4] = {0, 0, 0, 0}, area = 0;
            // Scaling both grids by w makes the edges integers. From 3 pixels to 2, output 0 spans
            // 0 to 3, source 0 spans 0 to 2 and source 1 spans 2 to 4: overlaps 2 and 1.
            int64_t x0 = static_cast<int64_t>(x) * img.w, x1 = x0 + img.w;  // in 1/w source pixels
            int64_t y0 = static_cast<int64_t>(y) * img.h, y1 = y0 + img.h;  // in 1/h source pixels
            for (int64_t sy = y0 / h; sy < img.h && sy * h < y1; sy++) {
                int64_t oy = std::min(y1, (sy + 1) * h) - std::max(y0, sy * h);
                for (int64_t sx = x0 / w; sx < img.w && sx * w < x1; sx++) {
                    int64_t ox = std::min(x1, (sx + 1) * w) - std::max(x0, sx * w);
                    uint64_t a = static_cast<uint64_t>(ox * oy);
                    uint32_t c = img.argb[static_cast<size_t>(sy) * static_cast<size_t>(img.w) + static_cast<size_t>(sx)];
                    uint64_t alpha = c >> 24;
                    sum[0] += a * alpha;
                    sum[1] += a * alpha * ((c >> 16) & 0xFF);
                    sum[2] += a * alpha * ((c >> 8) & 0xFF);
                    sum[3] += a * alpha * (c & 0xFF);
                    area += a;
                }
            }
            // Without any alpha the pixel stays 0, and the colour divisions by sum[0] are avoided.
            if (!area || !sum[0])
                continue;
            // Alpha is averaged over the area, colour over the alpha. Half opaque white and half
            // clear gives alpha 128 and still pure white.
            uint32_t alpha = static_cast<uint32_t>((sum[0] + area / 2) / area);
            if (!alpha)
                continue;
            uint32_t r = static_cast<uint32_t>((sum[1] + sum[0] / 2) / sum[0]);
            uint32_t g = static_cast<uint32_t>((sum[2] + sum[0] / 2) / sum[0]);
            uint32_t b = static_cast<uint32_t>((sum[3] + sum[0] / 2) / sum[0]);
            out.argb[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                (alpha << 24) | (r << 16) | (g << 8) | b;
        }
    }
    return out;
}

namespace {

// The inversion on entry and exit lets a previous result be passed as `crc` to continue a sum.
uint32_t crc32(const uint8_t *p, size_t n, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void put32(std::vector<uint8_t> &v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(static_cast<uint8_t>(x >> s));
}

// The length counts the body alone, while the checksum covers the type and the body.
void chunk(std::vector<uint8_t> &png, const char *type, const std::vector<uint8_t> &body)
{
    put32(png, static_cast<uint32_t>(body.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    png.insert(png.end(), typed.begin(), typed.end());
    put32(png, crc32(typed.data(), typed.size()));
}

}  // namespace

std::vector<uint8_t> encode_png(const IconImage &img)
{
    std::vector<uint8_t> raw;
    for (int y = 0; y < img.h; y++) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < img.w; x++) {
            uint32_t c = img.argb[static_cast<size_t>(y) * static_cast<size_t>(img.w) + static_cast<size_t>(x)];
            raw.push_back(static_cast<uint8_t>(c >> 16));
            raw.push_back(static_cast<uint8_t>(c >> 8));
            raw.push_back(static_cast<uint8_t>(c));
            raw.push_back(static_cast<uint8_t>(c >> 24));
        }
    }
    // zlib stream of stored blocks, with its Adler-32.
    std::vector<uint8_t> z = {0x78, 0x01};
    // A stored block holds at most 65535 bytes: 70000 become 65535 and 4465, the second flagged
    // last. The at == 0 test gives empty data its one block.
    for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        size_t len = std::min<size_t>(65535, raw.size() - at);
        bool last = at + len >= raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<uint8_t>(len));
        z.push_back(static_cast<uint8_t>(len >> 8));
        z.push_back(static_cast<uint8_t>(~len));
        z.push_back(static_cast<uint8_t>(~len >> 8));
        z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + len));
        if (last)
            break;
    }
    // Adler-32 is taken over the raw rows, not the blocks, and is stored high byte first.
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put32(ihdr, static_cast<uint32_t>(img.w));
    put32(ihdr, static_cast<uint32_t>(img.h));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    return png;
}

}  // namespace flashdl
