// The FLTK backend: widgets that mirror the core's windows, drawn in the
// plain grey of a classic Win32 utility, and the idle wait in Fl::wait.
#include "fltk_backend.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Widget.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "clock.h"
#include "icon.h"

namespace flashdl {
namespace user {
namespace fltk {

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
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {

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

Frame frame_of(DWORD style)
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

// ---------------------------------------------------------------- drawing

void hline(int x0, int x1, int y) { fl_line(x0, y, x1, y); }
void vline(int x, int y0, int y1) { fl_line(x, y0, x, y1); }

// A rectangle's edges: top and left in one colour, bottom and right in another.
void edges(int x, int y, int w, int h, Fl_Color top_left, Fl_Color bottom_right)
{
    if (w <= 0 || h <= 0)
        return;
    fl_color(top_left);
    hline(x, x + w - 2, y);
    vline(x, y, y + h - 2);
    fl_color(bottom_right);
    hline(x, x + w - 1, y + h - 1);
    vline(x + w - 1, y, y + h - 1);
}

// Text drawn as given: no '@' symbols, no '&' underlines. Disabled text is
// engraved, grey on a white shadow.
void draw_text(const std::string &s, int x, int y, int w, int h, Fl_Align align, bool enabled, Fl_Color color = kText)
{
    if (s.empty())
        return;
    fl_push_clip(x, y, w, h);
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
    int w = 0, h = 0;
    fl_measure(s.c_str(), w, h, 0);
    return w;
}

// ---------------------------------------------------------------- widgets

class Backend_;
Backend_ &B();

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

// ---------------------------------------------------------------- icons

// The stock pictures of message boxes, 32x32 at (x, y).
void draw_box_icon(UINT type, int x, int y)
{
    switch (type & 0xF0) {
    case MB_ICONHAND: {  // a red disc with a white cross
        fl_color(fl_rgb_color(128, 0, 0));
        fl_pie(x + 1, y + 1, 30, 30, 0, 360);
        fl_color(fl_rgb_color(255, 0, 0));
        fl_pie(x + 2, y + 2, 28, 28, 0, 360);
        fl_color(kHighlight);
        fl_line_style(FL_SOLID | FL_CAP_ROUND, 4);
        fl_line(x + 10, y + 10, x + 21, y + 21);
        fl_line(x + 21, y + 10, x + 10, y + 21);
        fl_line_style(0);
        break;
    }
    case MB_ICONEXCLAMATION: {  // a yellow triangle with a black mark
        fl_color(fl_rgb_color(255, 255, 0));
        fl_polygon(x + 16, y + 2, x + 30, y + 29, x + 2, y + 29);
        fl_color(kDarkShadow);
        fl_loop(x + 16, y + 2, x + 30, y + 29, x + 2, y + 29);
        fl_rectf(x + 15, y + 10, 3, 12);
        fl_rectf(x + 15, y + 24, 3, 3);
        break;
    }
    case 0x20:    // MB_ICONQUESTION
    case 0x40: {  // MB_ICONASTERISK
        fl_color(kHighlight);
        fl_pie(x + 2, y + 2, 28, 28, 0, 360);
        fl_color(kDarkShadow);
        fl_arc(x + 2, y + 2, 28, 28, 0, 360);
        fl_color(fl_rgb_color(0, 0, 255));
        fl_font(FL_HELVETICA_BOLD, 20);
        fl_draw((type & 0xF0) == 0x20 ? "?" : "i", x + 2, y + 2, 28, 28, FL_ALIGN_CENTER, nullptr, 0);
        break;
    }
    default:
        break;
    }
}

// ---------------------------------------------------------------- message box

class BoxWindow : public Fl_Double_Window {
public:
    UINT type;
    std::string text;
    int text_x = 0, text_y = 0, text_w = 0, text_h = 0;
    int answer = 0;
    int default_answer = IDOK;
    bool can_close = true;

    BoxWindow(int w, int h, UINT t) : Fl_Double_Window(w, h), type(t) {}

    void draw() override
    {
        fl_color(kFace);
        fl_rectf(0, 0, w(), h());
        draw_box_icon(type, 11, 11);
        fl_font(FL_HELVETICA, kFontSize);
        fl_color(kText);
        fl_draw(text.c_str(), text_x, text_y, text_w, text_h, FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_WRAP, nullptr,
                0);
        draw_children();
    }

    int handle(int e) override
    {
        if (e == FL_KEYBOARD || e == FL_SHORTCUT) {
            int k = Fl::event_key();
            if (k == FL_Enter || k == FL_KP_Enter || k == ' ') {
                answer = default_answer;
                return 1;
            }
            if ((type & 0xF) == MB_YESNO && (k == 'y' || k == 'n')) {
                answer = k == 'y' ? IDYES : IDNO;
                return 1;
            }
            if (k == FL_Escape && can_close) {
                answer = IDOK;
                return 1;
            }
            return 0;
        }
        return Fl_Double_Window::handle(e);
    }
};

// ---------------------------------------------------------------- backend

// FLTK's complaints that end the program (no display, no font).
void fatal(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::fputs("flashdl: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    std::exit(1);
}

struct Action {
    enum Kind { click, close } kind;
    HWND hwnd;
};

class Backend_ : public Backend {
public:
    Backend_()
    {
        Fl::visible_focus(0);
        Fl::scheme("none");
        Fl::background(192, 192, 192);
        Fl_Window::default_xclass("flashdl");
        Fl::fatal = fatal;
        const char *display = std::getenv("DISPLAY");
        if (!display || !*display)
            fatal("DISPLAY is not set: the window needs an X server (a desktop, XWayland or Xvfb)");
    }

    void created(const WindowState &w) override
    {
        Fl_Group *saved = Fl_Group::current();
        Fl_Group::current(nullptr);
        if (w.kind == Kind::top)
            create_top(w);
        else
            create_child(w);
        Fl_Group::current(saved);
    }

    void destroyed(HWND h) override
    {
        auto it = widgets_.find(h);
        if (it == widgets_.end())
            return;
        Fl_Widget *wd = it->second;
        widgets_.erase(it);
        actions_.erase(std::remove_if(actions_.begin(), actions_.end(), [&](const Action &a) { return a.hwnd == h; }),
                       actions_.end());
        if (Fl_Group *p = wd->parent()) {
            p->remove(wd);
            p->redraw();
        }
        // Later, outside whatever FLTK may be doing with it now.
        Fl::delete_widget(wd);
    }

    void shown(const WindowState &w) override
    {
        Fl_Widget *wd = widget(w.hwnd);
        if (!wd)
            return;
        if (w.kind == Kind::top) {
            if (w.visible)
                static_cast<Top *>(wd)->show();
            else
                wd->hide();
            return;
        }
        if (w.visible)
            wd->show();
        else
            wd->hide();
        if (wd->parent())
            wd->parent()->redraw();
    }

    void text_changed(const WindowState &w) override
    {
        Fl_Widget *wd = widget(w.hwnd);
        if (!wd)
            return;
        if (Mirror *m = mirror(wd, w.kind))
            m->text = display_text(w.text);
        if (w.kind == Kind::top)
            static_cast<Top *>(wd)->copy_label(display_text(w.text).c_str());
        wd->redraw();
    }

    void check_changed(const WindowState &w) override
    {
        if (auto *c = dynamic_cast<CheckBox *>(widget(w.hwnd))) {
            c->checked = w.check == BST_CHECKED;
            c->redraw();
        }
    }

    void enable_changed(const WindowState &w) override
    {
        Fl_Widget *wd = widget(w.hwnd);
        // A disabled top-level window still draws its controls as they are;
        // the core refuses their clicks.
        if (!wd || w.kind == Kind::top)
            return;
        if (w.enabled)
            wd->activate();
        else
            wd->deactivate();
        wd->redraw();
    }

    void paint(const WindowState &w) override
    {
        if (Fl_Widget *wd = widget(w.hwnd))
            wd->redraw();
    }

    int message_box(HWND owner, const char *text, const char *caption, UINT type) override;

    void beep(UINT type) override { fl_beep(type == MB_ICONHAND ? FL_BEEP_ERROR : FL_BEEP_DEFAULT); }

    nsec idle(nsec now) override
    {
        (void)now;
        // Each action may show a box or destroy windows; take them one by one.
        while (!actions_.empty()) {
            Action a = actions_.front();
            actions_.pop_front();
            if (a.kind == Action::click)
                user::click(a.hwnd);
            else
                user::close(a.hwnd);
        }
        return kForever;
    }

    void wait(nsec deadline) override { wait_fltk(deadline); }

private:
    std::map<HWND, Fl_Widget *> widgets_;
    std::deque<Action> actions_;
    int modal_ = 0;            // message boxes up

    Fl_Widget *widget(HWND h)
    {
        auto it = widgets_.find(h);
        return it == widgets_.end() ? nullptr : it->second;
    }

    static Mirror *mirror(Fl_Widget *wd, Kind k)
    {
        switch (k) {
        case Kind::top: return static_cast<Top *>(wd);
        case Kind::pane: return static_cast<Pane *>(wd);
        case Kind::button:
            if (auto *c = dynamic_cast<CheckBox *>(wd))
                return c;
            return static_cast<PushButton *>(wd);
        }
        return nullptr;
    }

    void queue(Action::Kind k, HWND h)
    {
        if (modal_)
            return;  // a box is up: the other windows take no input
        actions_.push_back(Action{k, h});
    }

    void create_top(const WindowState &w)
    {
        Frame f = frame_of(w.style);
        int cw = std::max(1, w.w - 2 * f.border), ch = std::max(1, w.h - 2 * f.border - f.caption);
        Top *t = new Top(cw, ch);
        t->hwnd = w.hwnd;
        t->text = display_text(w.text);
        t->copy_label(t->text.c_str());
        if (f.caption || f.border) {
            // Where Win32 puts the client area of a window whose outer corner
            // is at (x, y).
            t->position(w.x + f.border, w.y + f.border + f.caption);
        } else {
            t->border(0);
            t->position(w.x, w.y);
        }
        // A sizing frame resizes the face only: controls keep their places.
        if (w.style & WS_THICKFRAME)
            t->size_range(std::min(cw, 120), std::min(ch, 40));
        else
            t->size_range(cw, ch, cw, ch);
        t->resizable(nullptr);
        int iw = 0, ih = 0;
        const uint32_t *px = nullptr;
        if (w.icon && user_icon_image(w.icon, &iw, &ih, &px)) {
            t->icon_image = rgba_image(iw, ih, px);
            t->icon(t->icon_image.get());
        }
        HWND h = w.hwnd;
        t->callback([](Fl_Widget *, void *self) {
            // FLTK calls this for Escape too; only the close box closes.
            Top *top = static_cast<Top *>(self);
            if (Fl::event() == FL_CLOSE && top->on_close)
                top->on_close();
        }, t);
        t->on_close = [this, h] { queue(Action::close, h); };
        t->on_expose = [h] {
            user::invalidate(h);
            if (const WindowState *s = user::window(h))
                for (HWND c : s->children)
                    if (const WindowState *cs = user::window(c))
                        if (cs->kind == Kind::pane)
                            user::invalidate(c);
        };
        widgets_[h] = t;
        if (w.visible)
            t->show();
    }

    static std::unique_ptr<Fl_RGB_Image> rgba_image(int w, int h, const uint32_t *argb)
    {
        size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
        uchar *data = new uchar[n * 4];
        for (size_t i = 0; i < n; i++) {
            data[4 * i + 0] = static_cast<uchar>(argb[i] >> 16);
            data[4 * i + 1] = static_cast<uchar>(argb[i] >> 8);
            data[4 * i + 2] = static_cast<uchar>(argb[i]);
            data[4 * i + 3] = static_cast<uchar>(argb[i] >> 24);
        }
        auto img = std::make_unique<Fl_RGB_Image>(data, w, h, 4);
        img->alloc_array = 1;
        return img;
    }

    // Where a child's client coordinates start, in FLTK window coordinates.
    void client_origin(HWND parent, Fl_Group **group, int *ox, int *oy)
    {
        Fl_Widget *pw = widget(parent);
        const WindowState *ps = user::window(parent);
        *group = nullptr;
        *ox = *oy = 0;
        if (!pw || !ps)
            return;
        if (ps->kind == Kind::top) {
            *group = static_cast<Top *>(pw);
        } else if (ps->kind == Kind::pane) {
            Pane *p = static_cast<Pane *>(pw);
            *group = p;
            *ox = p->client_x();
            *oy = p->client_y();
        }
    }

    void create_child(const WindowState &w)
    {
        Fl_Group *g = nullptr;
        int ox = 0, oy = 0;
        client_origin(w.parent, &g, &ox, &oy);
        if (!g)
            return;  // a child of a button: Win32 draws nothing useful there either
        int x = ox + w.x, y = oy + w.y, cw = std::max(0, w.w), ch = std::max(0, w.h);
        HWND h = w.hwnd;
        Fl_Widget *wd = nullptr;
        if (w.kind == Kind::button) {
            if (w.button_style() == BS_AUTOCHECKBOX || w.button_style() == 2 /* BS_CHECKBOX */) {
                CheckBox *c = new CheckBox(x, y, cw, ch);
                c->hwnd = h;
                c->text = display_text(w.text);
                c->checked = w.check == BST_CHECKED;
                c->on_click = [this, h] { queue(Action::click, h); };
                wd = c;
            } else {
                PushButton *b = new PushButton(x, y, cw, ch);
                b->hwnd = h;
                b->text = display_text(w.text);
                b->is_default = w.button_style() == BS_DEFPUSHBUTTON;
                b->on_click = [this, h] { queue(Action::click, h); };
                wd = b;
            }
        } else {
            Pane *p = new Pane(x, y, cw, ch);
            p->hwnd = h;
            p->text = display_text(w.text);
            p->bordered = (w.style & WS_CAPTION) != 0 || (w.style & 0x00800000L /* WS_BORDER */) != 0;
            p->frame = Frame{p->bordered ? 1 : 0, (w.style & WS_CAPTION) == WS_CAPTION ? kCaption - 1 : 0};
            wd = p;
        }
        if (!w.visible)
            wd->hide();
        if (!w.enabled)
            wd->deactivate();
        g->add(wd);
        g->redraw();
        widgets_[h] = wd;
    }

    // Blocks in FLTK until `deadline` or an event.
    void wait_fltk(nsec deadline)
    {
        if (deadline == kForever) {
            Fl::wait();
        } else {
            nsec now = clock_now();
            // Rounded up, so that the deadline has passed when we wake.
            double s = deadline > now ? static_cast<double>(deadline - now + 50000) / 1e9 : 0.0;
            Fl::wait(s);
        }
    }
};

Backend_ *instance = nullptr;

Backend_ &B()
{
    if (!instance)
        instance = new Backend_;
    return *instance;
}

int Backend_::message_box(HWND owner, const char *text, const char *caption, UINT type)
{
    bool yes_no = (type & 0xF) == MB_YESNO;
    bool has_icon = (type & 0xF0) != 0;
    // Drawn with its line breaks; other control characters as in a caption.
    std::string body, line;
    for (const char *p = text;; p++) {
        if (*p == '\n' || !*p) {
            body += display_text(line);
            if (!*p)
                break;
            body += '\n';
            line.clear();
        } else {
            line += *p;
        }
    }
    std::string title = display_text(caption);

    // Lay out as Win32 does: icon on the left, the text beside it, the
    // buttons centred below.
    fl_font(FL_HELVETICA, kFontSize);
    int tw = 0, th = 0;
    fl_measure(body.c_str(), tw, th, 0);
    if (tw > 420) {
        tw = 420;
        th = 0;
        fl_measure(body.c_str(), tw, th, 0);
    }
    const int bw = 75, bh = 23, gap = 6, margin = 11;
    int nbuttons = yes_no ? 2 : 1;
    int text_x = margin + (has_icon ? 32 + 16 : 6);
    int content_h = std::max(has_icon ? 32 : 0, th);
    int w = std::max(text_x + tw + margin + 6, nbuttons * bw + (nbuttons - 1) * gap + 2 * margin);
    w = std::max(w, 120);
    int h = margin + content_h + 16 + bh + margin;

    Fl_Group *saved = Fl_Group::current();
    Fl_Group::current(nullptr);
    BoxWindow *box = new BoxWindow(w, h, type);
    box->end();
    box->copy_label(title.c_str());
    box->text = body;
    box->text_x = text_x;
    box->text_y = margin + (content_h - th) / 2;
    box->text_w = tw + 6;
    box->text_h = th;
    box->default_answer = yes_no ? IDYES : IDOK;
    box->can_close = !yes_no;  // Win32 greys the close box of a Yes/No box
    box->set_modal();
    box->callback([](Fl_Widget *wd, void *) {
        BoxWindow *b = static_cast<BoxWindow *>(wd);
        if (Fl::event() != FL_CLOSE || !b->can_close)
            return;
        b->answer = IDOK;
    });
    int by = h - margin - bh;
    int bx = (w - (nbuttons * bw + (nbuttons - 1) * gap)) / 2;
    const char *names[2] = {yes_no ? "Yes" : "OK", "No"};
    int answers[2] = {yes_no ? IDYES : IDOK, IDNO};
    for (int i = 0; i < nbuttons; i++) {
        PushButton *b = new PushButton(bx + i * (bw + gap), by, bw, bh);
        b->text = names[i];
        b->is_default = i == 0;
        int a = answers[i];
        b->on_click = [box, a] { box->answer = a; };
        box->add(b);
    }

    // Over the owner when it is on screen, else in the middle of the screen.
    Fl_Widget *ow = owner ? widget(owner) : nullptr;
    Fl_Window *owin = ow ? ow->window() ? ow->window() : ow->as_window() : nullptr;
    if (owin && owin->shown())
        box->position(owin->x() + (owin->w() - w) / 2, owin->y() + (owin->h() - h) / 2);
    else
        box->position((Fl::w() - w) / 2, (Fl::h() - h) / 2);
    if (owin) {
        if (Top *t = dynamic_cast<Top *>(owin))
            if (t->icon_image)
                box->icon(t->icon_image.get());
    }
    Fl_Group::current(saved);

    box->show();
    modal_++;
    while (!box->answer && box->shown()) {
        // Timers and posted messages go on while the box is up.
        nsec next = user::pump();
        if (box->answer)
            break;
        wait_fltk(next);
    }
    modal_--;
    int answer = box->answer ? box->answer : box->default_answer;
    box->hide();
    Fl::delete_widget(box);
    return answer;
}

}  // namespace

Backend *backend() { return &B(); }

}  // namespace fltk
}  // namespace user
}  // namespace flashdl
