// The desktop icons at the themes' sizes, made from the one 32x32 picture.
#include <gtest/gtest.h>

#include "ico.h"
#include "icon_data.h"

namespace flashdl {
namespace {

IconImage picture(int w, int h, std::initializer_list<uint32_t> px)
{
    IconImage i;
    i.w = w;
    i.h = h;
    i.argb.assign(px);
    return i;
}

TEST(IconScale, AveragesByAreaWithoutBleedingTransparency)
{
    const uint32_t red = 0xFFFF0000, blue = 0xFF0000FF, clear = 0x00000000;
    struct Case {
        const char *name;
        IconImage in;
        int w, h;
        std::vector<uint32_t> out;
    } cases[] = {
        // Whole enlargements keep hard pixel edges.
        {"double", picture(2, 1, {red, blue}), 4, 2, {red, red, blue, blue, red, red, blue, blue}},
        // Half: the mean of four; a transparent pixel lends no black.
        {"half, even", picture(2, 2, {red, red, blue, blue}), 1, 1, {0xFF800080}},
        {"half, one clear", picture(2, 2, {red, red, red, clear}), 1, 1, {0xBFFF0000}},
        {"all clear", picture(2, 2, {clear, clear, clear, clear}), 1, 1, {0}},
        // 3 -> 2: the middle pixel is split between both.
        {"two thirds", picture(3, 1, {red, blue, blue}), 2, 1, {0xFFAA0055, 0xFF0000FF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IconImage out = scale_icon(c.in, c.w, c.h);
        EXPECT_EQ(out.w, c.w);
        EXPECT_EQ(out.h, c.h);
        EXPECT_EQ(out.argb, c.out);
    }
    EXPECT_TRUE(scale_icon(picture(0, 0, {}), 16, 16).argb.empty());
}

TEST(IconScale, TheBuiltInPictureAtEverySizeKeepsItsOpaqueCentre)
{
    IconImage img;
    std::string why;
    ASSERT_TRUE(decode_ico(flashdl_icon_1, flashdl_icon_1_size, &img, &why)) << why;
    EXPECT_EQ(scale_icon(img, img.w, img.h).argb, img.argb) << "the own size is the picture itself";
    for (int size : {16, 22, 24, 48, 64, 128, 256}) {
        IconImage s = scale_icon(img, size, size);
        ASSERT_EQ(s.argb.size(), static_cast<size_t>(size * size));
        size_t opaque = 0;
        for (uint32_t p : s.argb) opaque += (p >> 24) == 0xFF;
        EXPECT_GT(opaque, s.argb.size() / 4) << size;
    }
}

}  // namespace
}  // namespace flashdl
