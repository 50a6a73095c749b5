// live_view.h - the station's ports on its terminal: one row a port, redrawn
// in place, and under the rows the totals and the yield.
//
// Principles of operation
// -----------------------
// The view only reads the board: each redraw takes a snapshot and draws it
// whole, so it shows whatever feeds the board and never holds up the
// station's loop, which calls tick() after each wake (a redraw at most
// kRedrawEvery) and redraw() when it knows that something changed.
// What a row says is made by rows(), a function of the snapshot and the
// width with no terminal behind it, so that a test reads the words; the
// terminal itself is ncurses' (its terminfo knows how to move the cursor,
// clear a line and show colours on whatever the operator runs), and the
// colours only repeat what the words say.
// Every text from outside (device names, the modem's words, the model's
// texts) goes through shown() before it is drawn, so that no byte of it can
// move the cursor or retitle the terminal.
// stop() gives the terminal back as it was; the station calls it on every
// way out, SIGINT and SIGTERM among them (its signal handlers only wake its
// loop, so the loop's end is the way out), and the destructor calls it too.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "board.h"

namespace station {

// How a line of the view is drawn; the words say the same.
enum class LineLook { plain, heading, ok, failed, warning };

struct ViewLine {
    std::string text;  // already shown(), at most the width
    LineLook look = LineLook::plain;
};

// The view of SNAPSHOT on a terminal WIDTH columns wide: a heading, one row
// a port, then the totals and the yield.
std::vector<ViewLine> rows(const Snapshot &snapshot, int width);

// Text from outside, made safe to draw.
std::string shown(const std::string &text);

class LiveView {
public:
    static constexpr double kRedrawEvery = 0.2;  // seconds

    LiveView() = default;
    LiveView(const LiveView &) = delete;
    LiveView &operator=(const LiveView &) = delete;
    ~LiveView() { stop(); }

    // Whether the view would take stdout: it is a terminal.
    static bool wanted();
    // Takes the terminal of stdout; false (and nothing changed) when its
    // terminal type is unknown or cannot move the cursor, so that the
    // station keeps its lines.
    bool start(const Board &board, std::function<double()> now);
    void tick();    // a redraw when the last is kRedrawEvery old
    void redraw();  // a redraw now
    void stop();    // the terminal as it was; again is nothing
    bool running() const { return screen_ != nullptr; }

private:
    const Board *board_ = nullptr;
    std::function<double()> now_;
    double drawn_ = -1;
    void *screen_ = nullptr;  // ncurses' SCREEN
    void *keys_ = nullptr;    // its FILE of the terminal's keys
};

}  // namespace station
