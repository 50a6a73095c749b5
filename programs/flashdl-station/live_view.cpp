#include "live_view.h"

#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "escape.h"

namespace station {

// The one escaping of outside text, so that the view and every other place show a byte alike.
std::string shown(const std::string &text) { return flashdl::escape_text(text); }

namespace {

// The columns of a row, in characters; a row longer than the terminal is cut.
constexpr size_t kPortWidth = 22, kModelWidth = 8, kStateWidth = 58, kBarWidth = 16;

std::string cut(const std::string &s, size_t width)
{
    if (s.size() <= width)
        return s;
    return width < 3 ? s.substr(0, width) : s.substr(0, width - 3) + "...";
}

std::string padded(const std::string &s, size_t width)
{
    std::string c = cut(s, width);
    return c + std::string(width - c.size(), ' ');
}

std::string format(const char *fmt, double a, double b = 0, double c = 0)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

std::string state_text(const Tile &t)
{
    switch (t.state) {
    case TileState::waiting: return "waiting";
    case TileState::detecting: return "detecting";
    case TileState::running:
        if (t.steps <= 0)
            return "running";
        return "step " + std::to_string(t.step) + " of " + std::to_string(t.steps) +
               (t.step_text.empty() ? "" : ": " + shown(t.step_text));
    case TileState::ok: return "done";
    case TileState::failed:
        // A streak's warning says more than this modem's reason.
        if (!streak_warning(t.streak).empty())
            return "FAILED: " + streak_warning(t.streak);
        return "FAILED" + (t.last_reason.empty() ? "" : ": " + shown(t.last_reason));
    }
    return "";
}

// [#######---------]  45%  117964/262144 B, or blanks with no image on its way.
std::string bar_text(const Tile &t)
{
    const size_t width = kBarWidth + 2 + 5 + 2 + 17;
    if (t.total == 0 || t.state != TileState::running)
        return std::string(width, ' ');
    uint64_t bytes = std::min(t.bytes, t.total);
    size_t filled = static_cast<size_t>(bytes * kBarWidth / t.total);
    std::string s = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "]";
    s += format(" %4.0f%%", 100.0 * static_cast<double>(bytes) / static_cast<double>(t.total));
    s += "  " + std::to_string(bytes) + "/" + std::to_string(t.total) + " B";
    return padded(s, width);
}

std::string place(const Tile &t)
{
    return t.device == t.port || t.device.empty() ? shown(t.port) : shown(t.port) + " " + shown(t.device);
}

}  // namespace

std::vector<ViewLine> rows(const Snapshot &s, int width)
{
    size_t w = static_cast<size_t>(std::max(width, 1));
    std::vector<ViewLine> out;
    auto add = [&](const std::string &text, LineLook look) { out.push_back({cut(text, w), look}); };
    add("flashdl-station  started " + shown(s.started) + format("  up %.0f s", s.uptime), LineLook::heading);
    add(padded("PORT", kPortWidth) + " " + padded("MODEL", kModelWidth) + " " + padded("STATE", kStateWidth) + " " +
            padded("IMAGE", bar_text(Tile{}).size()) + "  SECONDS  COUNTS",
        LineLook::heading);
    for (const Tile &t : s.tiles) {
        std::string warning = streak_warning(t.streak), state = state_text(t);
        // While its next modem runs the warning comes first, whatever the width.
        if (!warning.empty() && t.state != TileState::failed)
            state = warning + "; " + state;
        std::string row = padded(place(t), kPortWidth) + " " + padded(shown(t.model), kModelWidth) + " " +
                          padded(state, kStateWidth) + " " + bar_text(t) + format("  %7.1f", t.seconds) +
                          "  ok " + std::to_string(t.ok) + " failed " + std::to_string(t.failed);
        LineLook look = !warning.empty() ? LineLook::warning
                        : t.state == TileState::ok ? LineLook::ok
                        : t.state == TileState::failed ? LineLook::failed
                                                       : LineLook::plain;
        add(row, look);
    }
    Totals n = totals_of(s);
    add("", LineLook::plain);
    add("ports " + std::to_string(n.ports) + "  busy " + std::to_string(n.busy) + "  ok " + std::to_string(n.ok) +
            "  failed " + std::to_string(n.failed) + "  yield " +
            (n.has_yield() ? format("%.1f %%", 100 * n.yield()) : std::string("-")),
        LineLook::heading);
    return out;
}

bool LiveView::wanted() { return isatty(STDOUT_FILENO) == 1; }

bool LiveView::start(const Board &board, std::function<double()> now)
{
    if (screen_)
        return true;
    // Keys from the terminal itself, never from stdin, which is not ours to
    // read (a script may pipe something there).
    FILE *keys = std::fopen("/dev/tty", "r");
    if (!keys)
        keys = std::fopen("/dev/null", "r");
    if (!keys)
        return false;
    // newterm, not initscr: an unknown terminal type is an answer, not an exit.
    SCREEN *screen = newterm(nullptr, stdout, keys);
    if (!screen) {
        std::fclose(keys);
        return false;
    }
    keys_ = keys;
    screen_ = screen;
    board_ = &board;
    now_ = std::move(now);
    cbreak();
    noecho();
    curs_set(0);
    nodelay(stdscr, TRUE);  // getch only to learn of a resize
    if (has_colors()) {
        start_color();
        use_default_colors();
        init_pair(1, COLOR_GREEN, -1);
        init_pair(2, COLOR_RED, -1);
        init_pair(3, COLOR_YELLOW, -1);
    }
    redraw();
    return true;
}

void LiveView::tick()
{
    if (screen_ && now_() - drawn_ >= kRedrawEvery)
        redraw();
}

void LiveView::redraw()
{
    if (!screen_)
        return;
    // A resize comes through getch; any key typed is taken and left alone.
    while (getch() != ERR) {
    }
    drawn_ = now_();
    std::vector<ViewLine> lines = rows(board_->snapshot(drawn_), COLS);
    erase();
    int height = std::max(LINES, 1);
    for (int y = 0; y < static_cast<int>(lines.size()) && y < height; y++) {
        // The totals stay in sight when the rows do not all fit.
        bool last = y == height - 1 && static_cast<int>(lines.size()) > height;
        const ViewLine &drawn = last ? lines.back() : lines[y];
        attr_t a = drawn.look == LineLook::heading ? A_BOLD : A_NORMAL;
        short pair = drawn.look == LineLook::ok ? 1 : drawn.look == LineLook::failed ? 2
                                                 : drawn.look == LineLook::warning ? 3 : 0;
        if (pair && has_colors())
            a |= COLOR_PAIR(pair);
        if (drawn.look == LineLook::failed || drawn.look == LineLook::warning)
            a |= A_BOLD;
        attrset(a);
        mvaddnstr(y, 0, drawn.text.c_str(), COLS);
    }
    attrset(A_NORMAL);
    refresh();
}

void LiveView::stop()
{
    if (!screen_)
        return;
    endwin();
    delscreen(static_cast<SCREEN *>(screen_));
    screen_ = nullptr;
    std::fclose(static_cast<FILE *>(keys_));
    keys_ = nullptr;
    std::fflush(stdout);
}

}  // namespace station
