// The parts of the real window that need no display: how a window text is
// drawn, and the icon file read into pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fltk_backend.h"
#include "ico.h"
#include "icon_data.h"

using flashdl::IconImage;
using flashdl::decode_ico;
using flashdl::user::fltk::display_text;

TEST(DisplayText, ControlCharactersAreNeverDrawn)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"AT&F\r\n", "AT&F"},                           // a command as stored: '&' stays, CR LF go
        {"\r\nVX_R2_2M_P\r\n\r\nOK\r\n", "VX_R2_2M_P OK"},  // a reply: one blank between its lines
        {"  STOP  ", "  STOP  "},                       // a label's own blanks stay
        {"a\tb\x7f" "c", "a b c"},
        {"\r\n", ""},
        {"", ""},
        {"@C#", "@C#"},                                 // no symbol or shortcut markup
        {"caf\xe9", "caf\xc3\xa9"},                     // 8-bit text read as Latin-1
        {"x\x85y", "x y"},                              // C1 controls as C0 ones
    };
    for (const Case &c : cases)
        EXPECT_EQ(display_text(c.in), c.out) << "input: " << c.in;
}

namespace {

// A 2x2 4-bit icon: top row palette 1, 2; bottom row 3 and a masked pixel.
std::vector<uint8_t> tiny_icon()
{
    std::vector<uint8_t> f = {0, 0, 1, 0, 1, 0, 2, 2, 16, 0, 1, 0, 4, 0, 0, 0, 0, 0, 22, 0, 0, 0};
    std::vector<uint8_t> bmp(40, 0);
    bmp[0] = 40, bmp[4] = 2, bmp[8] = 4, bmp[12] = 1, bmp[14] = 4;
    f.insert(f.end(), bmp.begin(), bmp.end());
    for (int i = 0; i < 16; i++) {
        uint8_t q[4] = {static_cast<uint8_t>(i * 16), static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 0};
        f.insert(f.end(), q, q + 4);  // blue, green, red, reserved
    }
    const uint8_t rows[] = {0x34, 0, 0, 0,    // bottom row first: 3, 4
                            0x12, 0, 0, 0,    // top row: 1, 2
                            0x40, 0, 0, 0,    // mask, bottom row: second pixel transparent
                            0x00, 0, 0, 0};
    f.insert(f.end(), rows, rows + sizeof rows);
    uint32_t size = static_cast<uint32_t>(f.size() - 22);
    std::memcpy(&f[14], &size, 4);
    return f;
}

uint32_t colour(int i) { return 0xFF000000u | (static_cast<uint32_t>(255 - i) << 16) | (i << 8) | (i * 16); }

}  // namespace

TEST(Icon, RowsBottomUpPaletteAndMask)
{
    std::vector<uint8_t> f = tiny_icon();
    IconImage img;
    std::string why;
    ASSERT_TRUE(decode_ico(f.data(), f.size(), &img, &why)) << why;
    ASSERT_EQ(img.w, 2);
    ASSERT_EQ(img.h, 2);
    EXPECT_EQ(img.argb, (std::vector<uint32_t>{colour(1), colour(2), colour(3), 0}));
}

TEST(Icon, TruncatedOrForeignFilesAreRefused)
{
    std::vector<uint8_t> f = tiny_icon();
    IconImage img;
    std::string why;
    for (size_t n : {size_t(0), size_t(5), size_t(21), size_t(40), f.size() - 1})
        EXPECT_FALSE(decode_ico(f.data(), n, &img, &why)) << n << " bytes";
    std::vector<uint8_t> wrong = f;
    wrong[2] = 2;  // a cursor file
    EXPECT_FALSE(decode_ico(wrong.data(), wrong.size(), &img, &why));
    wrong = f;
    wrong[18] = 0xF0;  // image offset far past the end
    EXPECT_FALSE(decode_ico(wrong.data(), wrong.size(), &img, &why));
}

TEST(Icon, TheProgramsIconIsA32PixelPictureWithTransparentParts)
{
    IconImage img;
    std::string why;
    ASSERT_TRUE(decode_ico(flashdl_icon_1, flashdl_icon_1_size, &img, &why)) << why;
    EXPECT_EQ(img.w, 32);
    EXPECT_EQ(img.h, 32);
    size_t clear = 0;
    for (uint32_t p : img.argb)
        clear += (p >> 24) == 0;
    EXPECT_GT(clear, 0u);
    EXPECT_LT(clear, img.argb.size());

    std::vector<uint8_t> png = flashdl::encode_png(img);
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x20\0\0\0\x20", 24), 0);
}
