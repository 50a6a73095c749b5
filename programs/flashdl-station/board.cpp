/*
 * Keeps one tile a port and turns the events reported for it into counts, a list of failures and a
 * text of records. Calls about a port take the one mutex, find or make its tile by name and change
 * it: detecting() starts a modem's clock, step() and progress() move the tile along, and ended()
 * stops the clock and settles the counts. Readers take a copy with snapshot() and hand it to
 * totals_of() and to_json(), which work on that copy and so need no lock.
 */
#include "board.h"

#include <cmath>
#include <utility>

namespace station {

const char *state_name(TileState s)
{
    switch (s) {
    case TileState::waiting: return "waiting";
    case TileState::detecting: return "detecting";
    case TileState::running: return "running";
    case TileState::ok: return "ok";
    case TileState::failed: return "FAILED";
    }
    // The switch has no default, so a compiler can warn of a state without a name; this line
    // serves only a value outside the enum.
    return "waiting";
}

std::string streak_warning(int streak)
{
    // A streak of 2 gives "", a streak of 3 gives "3 failures in a row: ...".
    if (streak < kStreakWarning)
        return "";
    return std::to_string(streak) + " failures in a row: check its cable or fixture";
}

Board::Board(std::string started) : started_(std::move(started)) {}

// Takes no lock itself: the callers hold lock_, and std::mutex must not be locked twice by one
// thread. An unknown port is appended, so tiles stand in the order they were first named. The
// reference lasts only until the next push_back, so it must not be kept past the call.
Tile &Board::tile(const std::string &port)
{
    for (Tile &t : tiles_)
        if (t.port == port)
            return t;
    tiles_.push_back(Tile{});
    tiles_.back().port = port;
    tiles_.back().device = port;
    return tiles_.back();
}

void Board::add_port(const std::string &port, const std::string &device, const std::string &usb_serial)
{
    std::lock_guard<std::mutex> hold(lock_);
    Tile &t = tile(port);
    t.device = device;
    t.usb_serial = usb_serial;
}

void Board::detecting(const std::string &port, double now)
{
    std::lock_guard<std::mutex> hold(lock_);
    Tile &t = tile(port);
    // A new modem: nothing of the last one stays but the port's counts.
    t.state = TileState::detecting;
    t.queued = false;
    t.model.clear();
    t.model_name.clear();
    t.identification.clear();
    t.step = t.steps = 0;
    t.step_text.clear();
    t.bytes = t.total = 0;
    // From here until ended() sets it back to -1, snapshot() works out the tile's seconds from
    // this time.
    t.started = now;
    t.seconds = 0;
}

void Board::identified(const std::string &port, const std::string &model, const std::string &model_name,
                       const std::string &identification)
{
    std::lock_guard<std::mutex> hold(lock_);
    Tile &t = tile(port);
    t.model = model;
    t.model_name = model_name;
    t.identification = identification;
}

void Board::step(const std::string &port, int n, int of, const std::string &text)
{
    std::lock_guard<std::mutex> hold(lock_);
    Tile &t = tile(port);
    t.state = TileState::running;
    t.step = n;
    t.steps = of;
    t.step_text = text;
    // The byte counts belong to one step, so a new step must not show those of the step before.
    t.bytes = t.total = 0;
}

void Board::progress(const std::string &port, uint64_t bytes, uint64_t total)
{
    std::lock_guard<std::mutex> hold(lock_);
    Tile &t = tile(port);
    t.state = TileState::running;
    t.bytes = bytes;
    t.total = total;
}

void Board::ended(const std::string &port, const Ending &e, double now)
{
    std::lock_guard<std::mutex> hold(lock_);
    Tile &t = tile(port);
    t.state = e.success ? TileState::ok : TileState::failed;
    // An empty field means nothing new was learnt, so what identified() stored stays.
    if (!e.model.empty())
        t.model = e.model;
    if (!e.model_name.empty())
        t.model_name = e.model_name;
    if (!e.identification.empty())
        t.identification = e.identification;
    // Started at 12 and ended at 95.5 gives 83.5 s; an ending with no detecting() before it gives
    // 0. The -1 then freezes the figure, which snapshot() would otherwise go on raising.
    t.seconds = t.started >= 0 ? now - t.started : 0;
    t.started = -1;
    if (e.success) {
        t.ok++;
        // One success clears the streak but not the total: fail, fail, ok, fail leaves failed at 3
        // and streak at 1.
        t.streak = 0;
    } else {
        t.failed++;
        t.streak++;
        t.last_reason = e.reason;
        t.reason_place = e.place;
        t.last_words = e.last_words;
        // Model and seconds are read from the tile, so this must follow their updates above. The
        // newest goes in front, and the 21st failure pushes the oldest off the back.
        failures_.push_front(Failure{t.port, t.device, t.model, e.reason, e.last_words, e.at, t.seconds, e.place});
        if (failures_.size() > kFailuresKept)
            failures_.pop_back();
    }
    // Successes and failures alike leave a record, each ended by a newline so that records() can
    // return the text as it is.
    if (!e.record.empty())
        records_ += e.record + "\n";
}

void Board::not_started(const std::string &port, const std::string &record)
{
    std::lock_guard<std::mutex> hold(lock_);
    Tile &t = tile(port);
    t.state = TileState::waiting;
    t.queued = false;
    // The ok and failed counts and the streak are left alone, so the yield does not move.
    t.not_started++;
    if (!record.empty())
        records_ += record + "\n";
}

void Board::note(const std::string &text)
{
    std::lock_guard<std::mutex> hold(lock_);
    notes_.push_back(text);
    if (notes_.size() > kNotesKept)
        notes_.pop_front();
}

void Board::pin(const std::string &text)
{
    std::lock_guard<std::mutex> hold(lock_);
    pinned_.push_back(text);
}

void Board::waiting(const std::string &port)
{
    std::lock_guard<std::mutex> hold(lock_);
    Tile &t = tile(port);
    t.state = TileState::waiting;
    t.queued = false;
}

void Board::queued(const std::string &port)
{
    std::lock_guard<std::mutex> hold(lock_);
    Tile &t = tile(port);
    t.state = TileState::waiting;
    t.queued = true;
}

Snapshot Board::snapshot(double now) const
{
    Snapshot s;
    {
        std::lock_guard<std::mutex> hold(lock_);
        s.started = started_;
        s.tiles = tiles_;
        s.failures.assign(failures_.begin(), failures_.end());
        s.notes.assign(notes_.begin(), notes_.end());
        s.pinned = pinned_;
    }
    s.uptime = now;
    // Done on the copy, after the lock is released: a modem begun at 100 shows 30 s at 130, while
    // the board's own tile is unchanged. Tiles with no running clock keep the seconds they had.
    for (Tile &t : s.tiles)
        if (t.started >= 0)
            t.seconds = now - t.started;
    return s;
}

std::string Board::records() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return records_;
}

namespace {
// Milliseconds are all a person or a script needs of a time.
double ms(double seconds) { return std::round(seconds * 1000) / 1000; }
}  // namespace

Totals totals_of(const Snapshot &s)
{
    Totals n;
    n.ports = static_cast<int>(s.tiles.size());
    for (const Tile &t : s.tiles) {
        n.ok += t.ok;
        n.failed += t.failed;
        n.not_started += t.not_started;
        // The comparison adds 1 or 0. A queued tile is in the waiting state, so it does not count
        // as busy.
        n.busy += t.state == TileState::detecting || t.state == TileState::running;
    }
    return n;
}

nlohmann::ordered_json to_json(const Snapshot &s)
{
    using json = nlohmann::ordered_json;
    // An explicit array makes an empty board give [] where a default json value would give null;
    // the failures below need the same.
    json tiles = json::array();
    for (const Tile &t : s.tiles) {
        tiles.push_back({{"port", t.port},
                         {"device", t.device},
                         {"model", t.model},
                         {"model_name", t.model_name},
                         {"identification", t.identification},
                         {"usb_serial", t.usb_serial},
                         {"state", state_name(t.state)},
                         {"queued", t.queued},
                         {"step", t.step},
                         {"steps", t.steps},
                         {"step_text", t.step_text},
                         {"bytes", t.bytes},
                         {"total", t.total},
                         {"seconds", ms(t.seconds)},
                         {"ok", t.ok},
                         {"failed", t.failed},
                         {"not_started", t.not_started},
                         {"streak", t.streak},
                         {"warning", streak_warning(t.streak)},
                         {"last_reason", t.last_reason},
                         {"last_words", t.last_words}});
    }
    json failures = json::array();
    for (const Failure &f : s.failures)
        failures.push_back({{"port", f.port},
                            {"device", f.device},
                            {"model", f.model},
                            {"reason", f.reason},
                            {"last_words", f.last_words},
                            {"at", f.at},
                            {"seconds", ms(f.seconds)}});
    Totals n = totals_of(s);
    json totals = {{"ports", n.ports},   {"busy", n.busy},   {"ok", n.ok},
                   {"failed", n.failed}, {"done", n.done()}, {"not_started", n.not_started}};
    // Null tells "nothing has ended yet" from a true 0: 3 ok and 1 failed give 0.75, 0 ok and 2
    // failed give 0, no endings give null.
    totals["yield"] = n.has_yield() ? json(n.yield()) : json(nullptr);
    return {{"started", s.started}, {"uptime", ms(s.uptime)}, {"totals", totals}, {"tiles", tiles},
            {"failures", failures}};
}

}  // namespace station
