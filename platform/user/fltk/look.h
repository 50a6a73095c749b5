// look.h - how the real window looks: the classic Win32 metrics and grey
// scheme, and the few drawing helpers every widget and the message box use.
#pragma once
#include <FL/Enumerations.H>
#include <FL/fl_draw.H>

#include <string>

#include "win32.h"

namespace flashdl {
namespace user {
namespace fltk {

// Classic Win32 metrics, in pixels.
constexpr int kSizingFrame = 4;  // SM_CXFRAME
constexpr int kDialogFrame = 3;  // SM_CXDLGFRAME
constexpr int kCaption = 19;     // SM_CYCAPTION, its bottom line included
constexpr int kCheckSize = 13;   // a check box's square
constexpr int kFontSize = 12;    // labels; DejaVu Sans stands in for the system font

// The classic grey scheme.
const Fl_Color kFace = fl_rgb_color(192, 192, 192);        // COLOR_3DFACE, COLOR_INACTIVEBORDER
const Fl_Color kShadow = fl_rgb_color(128, 128, 128);      // COLOR_BTNSHADOW
const Fl_Color kHighlight = fl_rgb_color(255, 255, 255);   // COLOR_3DHILIGHT
const Fl_Color kLight = fl_rgb_color(223, 223, 223);       // COLOR_3DLIGHT
const Fl_Color kDarkShadow = fl_rgb_color(0, 0, 0);        // COLOR_3DDKSHADOW
const Fl_Color kText = fl_rgb_color(0, 0, 0);
const Fl_Color kCaptionFace = fl_rgb_color(128, 128, 128); // COLOR_INACTIVECAPTION
const Fl_Color kCaptionText = fl_rgb_color(232, 232, 232);

struct Frame {
    int border;   // each side
    int caption;  // above the client area
};

inline Frame frame_of(DWORD style)
{
    Frame f{0, 0};
    if (style & WS_THICKFRAME)
        f.border = kSizingFrame;
    else if (style & WS_CAPTION)
        f.border = kDialogFrame;
    if ((style & WS_CAPTION) == WS_CAPTION)
        f.caption = kCaption;
    return f;
}

inline void hline(int x0, int x1, int y) { fl_line(x0, y, x1, y); }
inline void vline(int x, int y0, int y1) { fl_line(x, y0, x, y1); }

// A rectangle's edges: top and left in one colour, bottom and right in another.
void edges(int x, int y, int w, int h, Fl_Color top_left, Fl_Color bottom_right);

// Text drawn as given: no '@' symbols, no '&' underlines. Disabled text is
// engraved, grey on a white shadow.
void draw_text(const std::string &s, int x, int y, int w, int h, Fl_Align align, bool enabled, Fl_Color color = kText);

int text_width(const std::string &s);

}  // namespace fltk
}  // namespace user
}  // namespace flashdl
