// The drawing helpers of look.h, and a window text as it is drawn.
#include "look.h"

#include "fltk_backend.h"

namespace flashdl {
namespace user {
namespace fltk {

// A control character only sets `gap`; the blank is written once a printable character follows, so
// "\r\na\r\nb\n" gives "a b".
std::string display_text(const std::string &text)
{
    std::string out;
    bool gap = false;  // control characters seen since the last printable one
    for (unsigned char c : text) {
        bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
        if (control) {
            gap = true;
            continue;
        }
        if (gap && !out.empty())
            out += ' ';
        gap = false;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // From 0xA0 up a character takes two UTF-8 bytes: 0xE9 gives 0xC0 | 3 = 0xC3, then
            // 0x80 | 0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void edges(int x, int y, int w, int h, Fl_Color top_left, Fl_Color bottom_right)
{
    if (w <= 0 || h <= 0)
        return;
    fl_color(top_left);
    hline(x, x + w - 2, y);
    vline(x, y, y + h - 2);
    // These lines run full length while the first pair stops a pixel short, so the top-right and
    // bottom-left corners take this colour.
    fl_color(bottom_right);
    hline(x, x + w - 1, y + h - 1);
    vline(x + w - 1, y, y + h - 1);
}

void draw_text(const std::string &s, int x, int y, int w, int h, Fl_Align align, bool enabled, Fl_Color color)
{
    if (s.empty())
        return;
    fl_push_clip(x, y, w, h);
    // The white copy goes down first, one pixel right and below, so that the grey text lies over
    // it.
    if (!enabled) {
        fl_color(kHighlight);
        fl_draw(s.c_str(), x + 1, y + 1, w, h, align, nullptr, 0);
        color = kShadow;
    }
    fl_color(color);
    fl_draw(s.c_str(), x, y, w, h, align, nullptr, 0);
    fl_pop_clip();
}

int text_width(const std::string &s)
{
    // Width 0 tells fl_measure not to wrap; the font must already be set.
    int w = 0, h = 0;
    fl_measure(s.c_str(), w, h, 0);
    return w;
}

}  // namespace fltk
}  // namespace user
}  // namespace flashdl
