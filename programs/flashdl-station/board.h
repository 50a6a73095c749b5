// board.h - what a station shows of its ports: one tile a port, the totals
// and the yield, the last failures, and the records of this run.
//
// Principles of operation
// -----------------------
// The station's loop is the one writer: it tells the board what it learnt
// (a modem is being detected, a step began, bytes went out, a modem ended)
// and the board keeps the counts that follow from it (ok and failed since
// the start, the failure streak, the yield). Readers (the status page's
// server threads, a live view) take a snapshot: a copy made under the
// board's one lock, which every call holds only for as long as a copy or
// an assignment takes, so that no reader can hold up the writer and no
// reader sees half an update. What the snapshot means is said by its JSON
// (schema/flashdl-status.schema.json); the board itself knows nothing of HTTP or
// terminals.
//
// Times are seconds on the station's monotonic clock, given by the caller,
// so that a test can give its own; wall-clock times come in as text.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "record.h"

namespace station {

enum class TileState { waiting, detecting, running, ok, failed };
const char *state_name(TileState s);

struct Tile {
    std::string port;          // the tile's place: the streak's key
    std::string device;        // what the port was opened as
    std::string model;         // token, "" while unknown
    std::string model_name;    // the system's text, "" while unknown
    std::string identification;
    std::string usb_serial;    // the adapter's, "" where there is none
    TileState state = TileState::waiting;
    bool queued = false;       // waiting: a modem is there, its turn (--jobs) not yet come
    int step = 0, steps = 0;   // step N of M, 0 while none
    std::string step_text;
    uint64_t bytes = 0, total = 0;  // the image on its way
    double started = -1;       // when this modem began, -1 for none
    double seconds = 0;        // of the modem running, or of the last one
    int ok = 0, failed = 0;    // since the station started
    int not_started = 0;       // modems that waited their turn when the station stopped
    int streak = 0;            // failures in a row
    std::string last_reason;   // of the last failure
    std::string reason_place;  // its record's "COM1 (device)"
    std::string last_words;    // what the modem said last, of that failure
};

struct Failure {
    std::string port, device, model, reason, last_words;
    std::string at;            // wall-clock time, as given
    double seconds = 0;
    std::string place;         // the record's "COM1 (device)", with which the reason may begin
};

struct Snapshot {
    std::string started;       // the station's start, wall clock
    double uptime = 0;
    std::vector<Tile> tiles;
    std::vector<Failure> failures;  // the latest first
    std::vector<std::string> notes; // the station's own words while a view has its terminal, the latest last
    std::vector<std::string> pinned; // its words that hold for the whole run, said before the view began
};

// How a modem ended, as the station learnt it.
struct Ending {
    bool success = false;
    std::string reason;        // the record's outcome
    std::string place;         // the record's "COM1 (device)", with which an outcome may begin
    std::string last_words;
    std::string model, model_name, identification;
    std::string at;            // wall clock
    std::string record;        // its JSON line, "" for none
};

using flashdl::cli::without_place;  // record.h: the rule flashdl's own lines follow too

// The warning a tile gives from this streak on.
constexpr int kStreakWarning = 3;
std::string streak_warning(int streak);  // "" below kStreakWarning

class Board {
public:
    // Failures kept for the list; the tiles keep their own last one.
    static constexpr size_t kFailuresKept = 20;
    static constexpr size_t kNotesKept = 3;

    explicit Board(std::string started = "");

    // A port shown before anything happens on it (waiting); ports not
    // added come with their first event.
    void add_port(const std::string &port, const std::string &device, const std::string &usb_serial = "");
    void detecting(const std::string &port, double now);
    void identified(const std::string &port, const std::string &model, const std::string &model_name,
                    const std::string &identification);
    void step(const std::string &port, int n, int of, const std::string &text);
    void progress(const std::string &port, uint64_t bytes, uint64_t total);
    void ended(const std::string &port, const Ending &e, double now);
    // A modem that waited its turn (--jobs) when the station stopped: no
    // failure of the modem's nor the port's, but its record is the run's.
    void not_started(const std::string &port, const std::string &record);
    // A line the station said on stderr while a live view had the
    // terminal, for the view to show (the last kNotesKept).
    void note(const std::string &text);
    // A line the station said before a live view took the terminal that
    // holds for the whole run (where the status page is, that other
    // machines reach it): the view shows it throughout, never pushed out.
    void pin(const std::string &text);
    // The modem went: the port waits for the next.
    void waiting(const std::string &port);
    // A modem is there and waits its turn.
    void queued(const std::string &port);

    Snapshot snapshot(double now) const;
    // The records of this run, one JSON line each, as --results has them.
    std::string records() const;

private:
    Tile &tile(const std::string &port);  // the lock held

    mutable std::mutex lock_;
    std::string started_;
    std::vector<Tile> tiles_;
    std::deque<Failure> failures_;
    std::deque<std::string> notes_;
    std::vector<std::string> pinned_;
    std::string records_;
};

// The counts under the tiles, the same on the page and on a terminal.
struct Totals {
    int ports = 0, busy = 0, ok = 0, failed = 0;
    int not_started = 0;  // neither ok nor failed: no part of the yield
    int done() const { return ok + failed; }
    // No yield before the first modem ends: 0 % would say all failed.
    bool has_yield() const { return done() > 0; }
    double yield() const { return done() ? static_cast<double>(ok) / done() : 0; }
};
Totals totals_of(const Snapshot &s);

// The snapshot as /status gives it.
nlohmann::ordered_json to_json(const Snapshot &s);

}  // namespace station
