// widgets.h - the FLTK widgets that mirror the core's windows: push
// buttons and check boxes for "button" children, a face of its own for any
// other child, and the top-level window. They draw and report; what a click
// or a close box means is the backend's to decide (on_click, on_close).
#pragma once
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Widget.H>

#include <functional>
#include <memory>
#include <string>

#include "look.h"

namespace flashdl {
namespace user {
namespace fltk {

// What a control knows of its window: its handle and displayed text.
struct Mirror {
    HWND hwnd = nullptr;
    std::string text;  // display_text of the window text
};

// A control that an operator presses and releases: it looks pressed while
// the mouse button is down inside it, and clicks when released there. It
// takes no keyboard focus: the window has no dialog navigation.
class Pressable : public Fl_Widget, public Mirror {
public:
    std::function<void()> on_click;

    Pressable(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}

    int handle(int e) override
    {
        switch (e) {
        case FL_ENTER:
        case FL_LEAVE:
            return 1;
        case FL_PUSH:
            if (Fl::event_button() != FL_LEFT_MOUSE)
                return 0;
            set_pressed(true);
            return 1;
        case FL_DRAG:
            set_pressed(Fl::event_inside(this));
            return 1;
        case FL_RELEASE:
            // A check box's check is the core's to change, through BM_SETCHECK.
            if (pressed_) {
                set_pressed(false);
                if (on_click)
                    on_click();
            }
            return 1;
        default:
            return 0;
        }
    }

protected:
    bool pressed_ = false;

private:
    void set_pressed(bool p)
    {
        if (p != pressed_) {
            pressed_ = p;
            redraw();
        }
    }
};

class PushButton : public Pressable {
public:
    bool is_default = false;

    PushButton(int x, int y, int w, int h) : Pressable(x, y, w, h) {}

    void draw() override
    {
        int X = x(), Y = y(), W = w(), H = h();
        fl_color(kFace);
        fl_rectf(X, Y, W, H);
        if (is_default) {
            fl_color(kDarkShadow);
            fl_rect(X, Y, W, H);
            X++, Y++, W -= 2, H -= 2;
        }
        if (pressed_) {
            fl_color(kDarkShadow);
            fl_rect(X, Y, W, H);
            fl_color(kShadow);
            fl_rect(X + 1, Y + 1, W - 2, H - 2);
        } else {
            edges(X, Y, W, H, kHighlight, kDarkShadow);
            edges(X + 1, Y + 1, W - 2, H - 2, kLight, kShadow);
        }
        int d = pressed_ ? 1 : 0;
        fl_font(FL_HELVETICA, kFontSize);
        draw_text(text, X + 2 + d, Y + 2 + d, W - 4, H - 4, FL_ALIGN_CENTER, active_r());
    }

};

class CheckBox : public Pressable {
public:
    bool checked = false;

    CheckBox(int x, int y, int w, int h) : Pressable(x, y, w, h) {}

    void draw() override
    {
        fl_color(kFace);
        fl_rectf(x(), y(), w(), h());
        int bx = x(), by = y() + (h() - kCheckSize) / 2;
        edges(bx, by, kCheckSize, kCheckSize, kShadow, kHighlight);
        edges(bx + 1, by + 1, kCheckSize - 2, kCheckSize - 2, kDarkShadow, kLight);
        fl_color(pressed_ || !active_r() ? kFace : kHighlight);
        fl_rectf(bx + 2, by + 2, kCheckSize - 4, kCheckSize - 4);
        if (checked) {
            // The classic 7x7 tick, three pixels thick.
            fl_color(active_r() ? kText : kShadow);
            int cx = bx + 3, cy = by + 3;
            for (int i = 0; i < 7; i++) {
                int top = cy + (i <= 2 ? 2 + i : 6 - i);
                vline(cx + i, top, top + 2);
            }
        }
        fl_font(FL_HELVETICA, kFontSize);
        int tx = bx + kCheckSize + 4;
        draw_text(text, tx, y(), x() + w() - tx, h(), FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP, active_r());
    }

};

// A child that is not a button: its own face, and, with WS_CAPTION, a thin
// border and a caption strip showing its text. Its children sit in its
// client area.
class Pane : public Fl_Group, public Mirror {
public:
    Frame frame{0, 0};
    bool bordered = false;

    Pane(int x, int y, int w, int h) : Fl_Group(x, y, w, h) { end(); }

    int client_x() const { return x() + frame.border; }
    int client_y() const { return y() + frame.border + frame.caption; }

    void draw() override
    {
        fl_push_clip(x(), y(), w(), h());
        fl_color(kShadow);  // the "MSG" class brush, COLOR_BTNSHADOW
        fl_rectf(x(), y(), w(), h());
        if (bordered) {
            fl_color(kDarkShadow);
            fl_rect(x(), y(), w(), h());
        }
        if (frame.caption) {
            int cx = x() + frame.border, cy = y() + frame.border;
            int cw = w() - 2 * frame.border, ch = frame.caption - 1;
            fl_color(kCaptionFace);
            fl_rectf(cx, cy, cw, ch);
            fl_color(kFace);
            hline(cx, cx + cw - 1, cy + ch);
            // The caption font, made smaller when a long line would not fit.
            int size = kFontSize;
            fl_font(FL_HELVETICA_BOLD, size);
            while (size > 9 && text_width(text) > cw - 4)
                fl_font(FL_HELVETICA_BOLD, --size);
            draw_text(text, cx + 2, cy, cw - 4, ch, FL_ALIGN_LEFT | FL_ALIGN_INSIDE, true, kCaptionText);
        }
        fl_pop_clip();
        draw_children();
    }
};

// A top-level window: the face of the class, the client area at the
// window's origin.
class Top : public Fl_Double_Window, public Mirror {
public:
    std::function<void()> on_close;
    std::function<void()> on_expose;
    std::unique_ptr<Fl_RGB_Image> icon_image;

    Top(int w, int h) : Fl_Double_Window(w, h) { end(); }

    void draw() override
    {
        fl_color(kFace);
        fl_rectf(0, 0, w(), h());
        draw_children();
    }

    void flush() override
    {
        // Uncovered by another window: the program gets WM_PAINT, as on Win32.
        if ((damage() & FL_DAMAGE_EXPOSE) && on_expose)
            on_expose();
        Fl_Double_Window::flush();
    }

    int handle(int e) override
    {
        // No dialog keys: Tab moves nothing (and Escape closes nothing, see
        // the callback).
        if (e == FL_SHORTCUT || e == FL_KEYBOARD)
            return 0;
        return Fl_Double_Window::handle(e);
    }
};

}  // namespace fltk
}  // namespace user
}  // namespace flashdl
