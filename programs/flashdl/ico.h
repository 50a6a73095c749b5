// ico.h - the program's icon file, read into pixels.
//
// An .ico holds one or more images, each a bitmap info header, a palette for
// 1, 4 or 8 bits a pixel, the colour rows bottom-up and an AND mask (a set
// bit is transparent). PNG-compressed entries are not read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace flashdl {

struct IconImage {
    int w = 0, h = 0;
    std::vector<uint32_t> argb;  // w*h pixels, 0xAARRGGBB, top row first
};

// The largest image of the file, preferring more colours at the same size.
// False with a one-line reason for anything malformed or out of bounds.
bool decode_ico(const uint8_t *data, size_t n, IconImage *out, std::string *why);

// The image at w x h by area averaging (colours weighted by their alpha, so
// transparent pixels lend no colour to the edges); integer enlargements keep
// the hard pixel edges of the original.
IconImage scale_icon(const IconImage &img, int w, int h);

// A PNG of the image (8-bit RGBA, stored deflate blocks).
std::vector<uint8_t> encode_png(const IconImage &img);

}  // namespace flashdl
