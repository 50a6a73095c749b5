// The FLTK backend: keeps a widget (widgets.h) for each of the core's
// windows, queues the operator's clicks and closes for idle(), waits in
// Fl::wait, and shows message boxes (message_box.h).
#include "fltk_backend.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Widget.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "clock.h"
#include "icon.h"
#include "message_box.h"
#include "output_waits.h"
#include "stop_signals.h"
#include "widgets.h"

namespace flashdl {
namespace user {
namespace fltk {

namespace {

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

int stop_control = -1;  // stop_on_signals(): the control to click, -1 for none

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
            fatal("DISPLAY is not set: the window needs an X server (a desktop, XWayland or Xvfb); "
                  "without one, --download and --detect work from the command line");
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
        if (w.kind == Kind::pane)
            wd->copy_tooltip(w.reason.empty() ? nullptr : w.reason.c_str());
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

    int message_box(HWND owner, const char *text, const char *caption, UINT type,
                    const std::vector<std::string> &reasons) override
    {
        Fl_Widget *ow = owner ? widget(owner) : nullptr;
        Fl_Window *owin = ow ? ow->window() ? ow->window() : ow->as_window() : nullptr;
        modal_++;
        bool yes_no = box_yes_no_;
        box_yes_no_ = (type & 0xF) == MB_YESNO;
        int answer = run_message_box(owin, text, caption, type, reasons, [this](nsec next) { wait_fltk(next); });
        box_yes_no_ = yes_no;
        modal_--;
        return answer;
    }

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
        take_signal();
        if (signal_ && !acted_)
            act_on_signal();
        return kForever;
    }

    void wait(nsec deadline) override { wait_fltk(deadline); }

private:
    std::map<HWND, Fl_Widget *> widgets_;
    std::deque<Action> actions_;
    int modal_ = 0;            // message boxes up
    bool box_yes_no_ = false;  // the innermost box up asks Yes or No
    int signal_ = 0;           // a stop signal taken and not yet acted on
    bool acted_ = false;
    bool watching_ = false;    // the signal pipe is one of FLTK's fds
    std::vector<int> output_fds_;  // the ports' descriptors FLTK watches for room

    void take_signal()
    {
        if (int sig = stop_signal_take())
            if (!signal_)
                signal_ = sig;
    }

    // Inside Fl::wait: the signal is only taken here, and a box up is
    // answered as its keys answer it; the program acts at idle().
    static void signal_ready(int, void *self)
    {
        Backend_ *b = static_cast<Backend_ *>(self);
        b->take_signal();
        if (b->signal_ && b->modal_)
            if (Fl_Window *box = Fl::modal()) {
                Fl::e_keysym = b->box_yes_no_ ? 'n' : FL_Escape;
                box->handle(FL_KEYBOARD);
            }
    }

    void act_on_signal()
    {
        acted_ = true;
        bool stopped = false;
        std::vector<HWND> tops = user::top_windows();
        if (!tops.empty()) {
            HWND main = tops.front();
            const WindowState *m = user::window(main);
            for (HWND c : m ? m->children : std::vector<HWND>()) {
                const WindowState *cs = user::window(c);
                if (cs && cs->kind == Kind::button && cs->id == stop_control && cs->enabled)
                    stopped = user::click(c);
            }
            if (user::window(main))
                user::close(main);
        } else {
            PostQuitMessage(0);  // no window yet, or none left: nothing to close
        }
        std::fprintf(stderr, "flashdl: %s: %s\n", stop_signal_name(signal_),
                     stopped ? "the run was stopped (STOP) and the window closed" : "the window closed");
        stop_signal_mark_told();
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            ::signal(sig, SIG_DFL);
    }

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

    // A port's output is pushed on when its descriptor can take more.
    static void output_ready(int fd, void *) { output_wait_ready(fd); }

    // FLTK watches exactly the descriptors that hold output now.
    void watch_output()
    {
        std::vector<struct pollfd> now;
        output_waits_poll_set(&now);
        for (int fd : output_fds_)
            if (std::none_of(now.begin(), now.end(), [fd](const pollfd &p) { return p.fd == fd; }))
                Fl::remove_fd(fd, FL_WRITE);
        output_fds_.clear();
        for (const pollfd &p : now) {
            Fl::add_fd(p.fd, FL_WRITE, output_ready, this);
            output_fds_.push_back(p.fd);
        }
    }

    // Blocks in FLTK until `deadline` or an event.
    void wait_fltk(nsec deadline)
    {
        watch_output();
        if (stop_control >= 0 && !watching_ && stop_signal_fd() >= 0) {
            Fl::add_fd(stop_signal_fd(), FL_READ, signal_ready, this);
            watching_ = true;
        }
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

}  // namespace

Backend *backend() { return &B(); }

void stop_on_signals(int stop_id)
{
    stop_control = stop_id;
    stop_signals_install();
}

}  // namespace fltk
}  // namespace user
}  // namespace flashdl
