#include "live_view.h"

#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "escape.h"

namespace station {

// The one escaping of outside text, so that the view and every other place show a byte alike.
std::string shown(const std::string &text) { return flashdl::escape_text(text); }

namespace {

// Every column but the port's and the state's has its width; those two share
// what the terminal leaves, and on a narrow one the bar shrinks and the
// seconds go before the state is cut to nothing.
constexpr size_t kModelWidth = 8, kSecondsWidth = 7;  // "%7.1f"
constexpr size_t kPortMin = 12, kStateMax = 58;
constexpr size_t kStateWant = 40;  // "step 4 of 7: Download VRNR2FW.S37..." whole

struct Layout {
    size_t port = kPortMin, state = kStateMax;
    size_t cells = 16;   // of the bar
    bool bytes = true;   // "117964/262144 B" after the percent
    bool seconds = true;
    size_t bar() const { return cells + 2 + 6 + (bytes ? 2 + 17 : 0); }  // "[...]  45%  117964/262144 B"
};

std::string cut(const std::string &s, size_t width)
{
    if (s.size() <= width)
        return s;
    return width < 3 ? s.substr(0, width) : s.substr(0, width - 3) + "...";
}

// A device's name differs from its neighbours' at its end (by-path sockets,
// by-id serials, ttyUSB numbers): that end is what a cut keeps.
std::string cut_front(const std::string &s, size_t width)
{
    if (s.size() <= width)
        return s;
    return width < 3 ? s.substr(s.size() - width) : "..." + s.substr(s.size() - (width - 3));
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

std::string reason_in_row(const Tile &t) { return without_place(t.last_reason, t.reason_place); }

// The latest failure whole, in three lines at most: a row has room for the
// start of its reason only, and the reason is what the operator acts on.
std::vector<std::string> last_failure_lines(const Snapshot &s, size_t width)
{
    constexpr size_t kLines = 3, kIndent = 2;
    if (s.failures.empty() || width < 20)
        return {};
    const Failure &f = s.failures.front();
    std::string time = f.at.size() >= 19 ? f.at.substr(11, 8) : f.at;  // of 2026-12-26T10:35:04Z
    std::string text = "last failure, " + shown(time) + ", " + shown(f.port) + ": " +
                       shown(without_place(f.reason, f.place));
    std::vector<std::string> lines;
    while (!text.empty()) {
        size_t room = width - (lines.empty() ? 0 : kIndent);
        std::string lead = lines.empty() ? "" : std::string(kIndent, ' ');
        if (text.size() <= room || lines.size() + 1 == kLines) {
            lines.push_back(lead + cut(text, room));
            break;
        }
        // At a space where there is one, else at the width.
        size_t at = text.rfind(' ', room);
        if (at == std::string::npos || at < room / 2)
            at = room;
        lines.push_back(lead + text.substr(0, at));
        text.erase(0, text[at] == ' ' ? at + 1 : at);
    }
    return lines;
}

std::string state_text(const Tile &t)
{
    switch (t.state) {
    case TileState::waiting: return t.queued ? "waiting its turn (--jobs)" : "waiting";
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
        return "FAILED" + (t.last_reason.empty() ? "" : ": " + shown(reason_in_row(t)));
    }
    return "";
}

bool has_bar(const Tile &t) { return t.total != 0 && t.state == TileState::running; }

// [#######---------]  45%  117964/262144 B, or "" with no image on its way.
std::string bar_text(const Tile &t, const Layout &l)
{
    if (!has_bar(t))
        return "";
    uint64_t bytes = std::min(t.bytes, t.total);
    size_t filled = static_cast<size_t>(bytes * l.cells / t.total);
    std::string s = "[" + std::string(filled, '#') + std::string(l.cells - filled, '-') + "]";
    s += format(" %4.0f%%", 100.0 * static_cast<double>(bytes) / static_cast<double>(t.total));
    if (l.bytes)
        s += "  " + std::to_string(bytes) + "/" + std::to_string(t.total) + " B";
    return s;
}

std::string place(const Tile &t)
{
    return t.device == t.port || t.device.empty() ? shown(t.port) : shown(t.port) + " " + shown(t.device);
}

// The port's place in WIDTH: whole, or else the port alone (the tile's key),
// its end kept.
std::string place_in(const Tile &t, size_t width)
{
    std::string whole = place(t);
    return whole.size() <= width ? whole : cut_front(shown(t.port), width);
}

std::string counts_text(const Tile &t) { return "ok " + std::to_string(t.ok) + " failed " + std::to_string(t.failed); }

Layout layout_for(const Snapshot &s, size_t width)
{
    size_t key = kPortMin, whole = kPortMin, counts = counts_text(Tile{}).size();
    for (const Tile &t : s.tiles) {
        key = std::max(key, shown(t.port).size());
        whole = std::max(whole, place(t).size());
        counts = std::max(counts, counts_text(t).size());
    }
    // From the richest row to the barest: the bar's bytes go first, then
    // half its cells, then the seconds; a port keeps enough of its name's
    // end to be told from its neighbours, and the state its step.
    const struct {
        size_t cells;
        bool bytes, seconds;
        size_t port_min, state_min;
    } tries[] = {{16, true, true, 24, 30}, {16, false, true, 20, 30}, {8, false, true, 16, 20}, {8, false, false, 16, 16}};
    Layout l;
    for (const auto &t : tries) {
        l.cells = t.cells;
        l.bytes = t.bytes;
        l.seconds = t.seconds;
        size_t fixed = kModelWidth + 1 + l.bar() + 1 + (l.seconds ? 2 + kSecondsWidth : 0) + 2 + counts;
        size_t left = width > fixed + 1 ? width - fixed - 1 : 0;  // for the port and the state
        l.port = std::min(key, t.port_min);
        l.state = t.state_min;
        if (left < l.port + l.state && &t != &tries[std::size(tries) - 1])
            continue;
        // What is left goes, in turn, to a step's text, the port's whole
        // name, the device beside it (all of it or none: a device cut short
        // says nothing) and the longest state.
        size_t spare = left - std::min(left, l.port + l.state);
        auto grow = [&spare](size_t &column, size_t to, bool whole_or_none) {
            size_t more = to > column ? to - column : 0;
            if (whole_or_none && more > spare)
                return;
            more = std::min(more, spare);
            column += more;
            spare -= more;
        };
        grow(l.state, kStateWant, false);
        grow(l.port, key, false);
        grow(l.port, whole, true);
        grow(l.state, kStateMax, false);
        return l;
    }
    return l;
}

// A row in LAYOUT's columns. A row with no bar lends its cells to the
// state, so that a reason is read as far as it can be.
std::string row_text(const std::string &place, const std::string &model, const std::string &state,
                     const std::string &bar, const std::string &seconds, const std::string &counts, const Layout &l)
{
    std::string row = padded(place, l.port) + " " + padded(model, kModelWidth) + " ";
    row += bar.empty() ? padded(state, l.state + 1 + l.bar()) : padded(state, l.state) + " " + padded(bar, l.bar());
    if (l.seconds)
        row += "  " + seconds;
    return row + "  " + counts;
}

}  // namespace

std::vector<ViewLine> rows(const Snapshot &s, int width)
{
    size_t w = static_cast<size_t>(std::max(width, 1));
    Layout l = layout_for(s, w);
    std::vector<ViewLine> out;
    auto add = [&](const std::string &text, LineLook look) { out.push_back({cut(text, w), look}); };
    add("flashdl-station  started " + shown(s.started) + format("  up %.0f s", s.uptime), LineLook::heading);
    add(row_text("PORT", "MODEL", padded("STATE", l.state), padded("IMAGE", l.bar()), "SECONDS", "COUNTS", l),
        LineLook::heading);
    for (const Tile &t : s.tiles) {
        std::string warning = streak_warning(t.streak), state = state_text(t);
        // While its next modem runs the warning comes first, whatever the width.
        if (!warning.empty() && t.state != TileState::failed)
            state = warning + "; " + state;
        std::string row = row_text(place_in(t, l.port), shown(t.model), state, bar_text(t, l),
                                   format("%7.1f", t.seconds), counts_text(t), l);
        LineLook look = !warning.empty() ? LineLook::warning
                        : t.state == TileState::ok ? LineLook::ok
                        : t.state == TileState::failed ? LineLook::failed
                                                       : LineLook::plain;
        add(row, look);
    }
    Totals n = totals_of(s);
    add("", LineLook::plain);
    for (const std::string &line : last_failure_lines(s, w))
        add(line, LineLook::failed);
    // The station's own words (a record that could not be written, a folder
    // not there yet): stderr is this terminal, which the view redraws.
    // The lines said before the view took the terminal, which it covered.
    for (const std::string &line : s.pinned)
        add(shown(line), LineLook::warning);
    for (const std::string &note : s.notes)
        add(shown(note), LineLook::warning);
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
    // A terminal that cannot move its cursor (TERM=dumb, a known type all
    // the same) would show nothing of the view for the whole run: the lines
    // are the view there.
    const char *cup = tigetstr(const_cast<char *>("cup"));
    if (cup == nullptr || cup == reinterpret_cast<char *>(-1)) {
        endwin();
        delscreen(screen);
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
