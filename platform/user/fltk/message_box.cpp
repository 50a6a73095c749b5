// The message box of message_box.h: its stock pictures, its window and
// its modal loop.
#include "message_box.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <string>

#include "backend.h"
#include "fltk_backend.h"
#include "widgets.h"

namespace flashdl {
namespace user {
namespace fltk {

namespace {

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
        // The line style outlasts this call, so it is reset or later lines would be drawn thick as
        // well.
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

constexpr int kReasonFontSize = 11;

// The box's window. run_message_box fills in the layout fields before show() and then polls
// `answer`: 0 means still open, and the keys, the buttons and the close callback do no more than
// set it.
class BoxWindow : public Fl_Double_Window {
public:
    UINT type;
    std::string text;
    int text_x = 0, text_y = 0, text_w = 0, text_h = 0;
    std::string reasons;  // the ports' reasons, beneath a rule
    int reasons_y = 0, reasons_w = 0, reasons_h = 0;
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
        if (!reasons.empty()) {
            fl_color(kShadow);
            // The rule lies in the 16 pixel gap that the layout leaves above the reasons.
            fl_xyline(11, reasons_y - 6, w() - 12);
            fl_font(FL_HELVETICA, kReasonFontSize);
            fl_color(kText);
            fl_draw(reasons.c_str(), 11, reasons_y, reasons_w, reasons_h, FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_WRAP,
                    nullptr, 0);
        }
        draw_children();
    }

    // Keys are decided here and never reach the base class; an unused one returns 0. event_key()
    // names the key, not the character typed, so Y and N work with or without Shift. Escape gives
    // IDOK, and only where the box can be closed.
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

}  // namespace

int run_message_box(Fl_Window *owin, const char *text, const char *caption, UINT type,
                    const std::vector<std::string> &reasons, const std::function<void(nsec)> &wait)
{
    bool yes_no = (type & 0xF) == MB_YESNO;
    bool has_icon = (type & 0xF0) != 0;
    // Drawn with its line breaks; other control characters as in a caption.
    std::string body, line;
    // The terminator takes the same branch as a line break, so the last line is added even without
    // one. Each line is cleaned on its own: "a\r\nb" becomes "a\nb", where display_text on the
    // whole would give "a b". `text` must not be null.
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
    // Measured unwrapped first; only text wider than 420 is measured again with wrapping at 420,
    // which gives its real height.
    fl_measure(body.c_str(), tw, th, 0);
    if (tw > 420) {
        tw = 420;
        th = 0;
        fl_measure(body.c_str(), tw, th, 0);
    }
    const int bw = 75, bh = 23, gap = 6, margin = 11;
    int nbuttons = yes_no ? 2 : 1;
    // The text starts at 11 + 48 = 59 beside an icon, at 17 without one.
    int text_x = margin + (has_icon ? 32 + 16 : 6);
    int content_h = std::max(has_icon ? 32 : 0, th);
    // The wider of text and button row wins: two buttons need 2 * 75 + 6 + 22 = 178, a single one
    // 97, which the next line raises to 120.
    int w = std::max(text_x + tw + margin + 6, nbuttons * bw + (nbuttons - 1) * gap + 2 * margin);
    w = std::max(w, 120);
    std::string why;
    for (const auto &r : reasons)
        why += (why.empty() ? "" : "\n") + display_text(r);
    int rw = 0, rh = 0;
    if (!why.empty()) {
        fl_font(FL_HELVETICA, kReasonFontSize);
        // The reasons are measured twice, because their height depends on the final width. The
        // first pass, wrapped at 520, may widen the box; the second finds the height at that
        // width. With w = 178 and reasons 300 wide, w becomes 328 and rw 306.
        rw = 520;
        fl_measure(why.c_str(), rw, rh, 0);
        w = std::max(w, std::min(rw, 520) + 2 * margin + 6);
        rw = w - 2 * margin;
        rh = 0;
        fl_measure(why.c_str(), rw, rh, 0);
        // fl_measure replaced rw with the width it measured, so the full width is set again for
        // drawing.
        rw = w - 2 * margin;
        fl_font(FL_HELVETICA, kFontSize);
    }
    // Without reasons this is also the top of the buttons: content 32 high gives 59, h = 59 + 23 +
    // 11 = 93, and by = 93 - 11 - 23 = 59.
    int reasons_y = margin + content_h + 16;
    int h = reasons_y + (why.empty() ? 0 : rh + 16) + bh + margin;

    // Building a window changes FLTK's current group, so the caller's is kept here and put back
    // once the box is complete. The buttons are made after end() and so need the explicit add().
    Fl_Group *saved = Fl_Group::current();
    Fl_Group::current(nullptr);
    BoxWindow *box = new BoxWindow(w, h, type);
    box->end();
    box->copy_label(title.c_str());
    box->text = body;
    box->text_x = text_x;
    // Centres text shorter than the icon beside it: th = 14 gives 11 + (32 - 14) / 2 = 20.
    box->text_y = margin + (content_h - th) / 2;
    box->text_w = tw + 6;
    box->text_h = th;
    box->reasons = why;
    box->reasons_y = reasons_y;
    box->reasons_w = rw;
    box->reasons_h = rh;
    box->default_answer = yes_no ? IDYES : IDOK;
    box->can_close = !yes_no;  // Win32 greys the close box of a Yes/No box
    box->set_modal();
    // FLTK may run a window's callback for Escape as well as for the close box, hence the test for
    // FL_CLOSE. The box is not hidden here; the loop below sees the answer and ends it.
    box->callback([](Fl_Widget *wd, void *) {
        BoxWindow *b = static_cast<BoxWindow *>(wd);
        if (Fl::event() != FL_CLOSE || !b->can_close)
            return;
        b->answer = IDOK;
    });
    int by = h - margin - bh;
    // Centres the row: a Yes/No box 178 wide puts its buttons at x = 11 and x = 92.
    int bx = (w - (nbuttons * bw + (nbuttons - 1) * gap)) / 2;
    const char *names[2] = {yes_no ? "Yes" : "OK", "No"};
    int answers[2] = {yes_no ? IDYES : IDOK, IDNO};
    for (int i = 0; i < nbuttons; i++) {
        PushButton *b = new PushButton(bx + i * (bw + gap), by, bw, bh);
        b->text = names[i];
        b->is_default = i == 0;
        int a = answers[i];
        // Only records the answer, so the button is not destroyed while its own event is being
        // handled.
        b->on_click = [box, a] { box->answer = a; };
        box->add(b);
    }

    // Over the owner when it is on screen, else in the middle of the screen.
    if (owin && owin->shown())
        box->position(owin->x() + (owin->w() - w) / 2, owin->y() + (owin->h() - h) / 2);
    else
        box->position((Fl::w() - w) / 2, (Fl::h() - h) / 2);
    if (owin) {
        // Only a Top carries an icon image; any other owner leaves the box without one.
        if (Top *t = dynamic_cast<Top *>(owin))
            if (t->icon_image)
                box->icon(t->icon_image.get());
    }
    Fl_Group::current(saved);

    box->show();
    while (!box->answer && box->shown()) {
        // Timers and posted messages go on while the box is up.
        nsec next = user::pump();
        // pump() can run program code, so the answer is tested again before wait() may block until
        // the next deadline.
        if (box->answer)
            break;
        wait(next);
    }
    // A box hidden without an answer counts as its default, IDYES or IDOK. The value is read
    // before the box is given up for deletion.
    int answer = box->answer ? box->answer : box->default_answer;
    box->hide();
    // delete_widget defers the deletion to FLTK's event loop, so events still in progress do not
    // meet a freed window; the buttons go with it as its children.
    Fl::delete_widget(box);
    return answer;
}

}  // namespace fltk
}  // namespace user
}  // namespace flashdl
