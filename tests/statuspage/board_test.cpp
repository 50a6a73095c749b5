// The board: a port's counts, streak and warning follow from its endings;
// the failures list keeps the latest; a snapshot is whole.
#include "board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace station {
namespace {

// The time is fixed because these tests don't depend on it. The record is empty by default, and an
// empty record adds no line to records().
Ending ended_as(bool success, const std::string &reason = "", const std::string &record = "")
{
    Ending e;
    e.success = success;
    e.reason = reason;
    e.record = record;
    e.at = "2026-12-25T18:00:00Z";
    return e;
}

// The reference points into the snapshot passed in. A temporary snapshot is fine for reading a
// field or copying the tile within the same expression, but a reference that is kept needs a named
// snapshot. The size check is an EXPECT because an ASSERT can't be used in a function that returns
// a value; at(0) then throws if there is no tile.
const Tile &only_tile(const Snapshot &s)
{
    EXPECT_EQ(s.tiles.size(), 1u);
    return s.tiles.at(0);
}

TEST(Board, CountsStreakAndWarningFollowTheEndings)
{
    // Each string is played on a new board. The streak counts failures since the last ok, and the
    // warning starts at three: "xxx" warns, "xx" does not, and "xxxox" is back to a streak of 1.
    // In "xxnx" the n neither counts nor resets, so the third x gives the warning.
    struct Case {
        const char *endings;  // o = ok, x = failed, n = not started (the station stopped first), in order
        int ok, failed, streak;
        const char *warning;
        int not_started = 0;
    } cases[] = {
        {"", 0, 0, 0, ""},
        {"o", 1, 0, 0, ""},
        {"xx", 0, 2, 2, ""},
        {"xxx", 0, 3, 3, "3 failures in a row: check its cable or fixture"},
        {"oxxxx", 1, 4, 4, "4 failures in a row: check its cable or fixture"},
        {"xxxo", 1, 3, 0, ""},
        {"xxxox", 1, 4, 1, ""},
        // A modem never started is neither the port's failure nor a break in its streak.
        {"xxn", 0, 2, 2, "", 1},
        {"nnn", 0, 0, 0, "", 3},
        {"xxnx", 0, 3, 3, "3 failures in a row: check its cable or fixture", 1},
    };
    for (const Case &c : cases) {
        Board b;
        b.add_port("COMA", "/dev/ttyUSB0");
        double t = 0;
        for (const char *e = c.endings; *e; e++) {
            if (*e == 'n') {
                // No detecting() comes before it, since this modem never ran, and the clock t does
                // not move. Its record is the only kind in this test that is not empty.
                b.not_started("COMA", "{\"outcome\":\"not started\"}");
                continue;
            }
            // Each modem runs for one second, and the next starts one second after it has ended.
            b.detecting("COMA", t);
            b.ended("COMA", ended_as(*e == 'o', "reason"), t + 1);
            t += 2;
        }
        Snapshot snap = b.snapshot(t);
        // The snapshot is named because the tile refers into it down to the end of the loop.
        const Tile &tile = only_tile(snap);
        EXPECT_EQ(tile.ok, c.ok) << c.endings;
        EXPECT_EQ(tile.failed, c.failed) << c.endings;
        EXPECT_EQ(tile.streak, c.streak) << c.endings;
        EXPECT_EQ(streak_warning(tile.streak), c.warning) << c.endings;
        EXPECT_EQ(to_json(b.snapshot(t))["tiles"][0]["warning"], c.warning) << c.endings;
        EXPECT_EQ(tile.not_started, c.not_started) << c.endings;
        // done() is the ok and the failed only: "xxnx" has done 3 and not_started 1, so a modem
        // that was never started does not lower the yield.
        Totals n = totals_of(snap);
        EXPECT_EQ(n.done(), c.ok + c.failed) << c.endings;
        EXPECT_EQ(n.not_started, c.not_started) << c.endings;
        // /status says them too, apart from done and the yield.
        nlohmann::ordered_json j = to_json(snap);
        EXPECT_EQ(j["tiles"][0]["not_started"], c.not_started) << c.endings;
        EXPECT_EQ(j["totals"]["not_started"], c.not_started) << c.endings;
        // This holds as long as no case has more failures than Board::kFailuresKept; the longest
        // here has 4.
        EXPECT_EQ(snap.failures.size(), static_cast<size_t>(c.failed)) << c.endings;
        // Its record is still one of the run's.
        std::string records = b.records();
        EXPECT_EQ(static_cast<int>(std::count(records.begin(), records.end(), '\n')), c.not_started) << c.endings;
    }
}

// A modem waiting its turn (--jobs) is told from an empty port: its tile
// is waiting and queued until it starts, and when its modem goes.
TEST(Board, AModemWaitingItsTurnIsQueuedUntilItStarts)
{
    Board b;
    b.add_port("COMA", "/dev/ttyUSB0");
    // Read through to_json because that is where the page gets it. The tile comes back as a copy,
    // so the temporary JSON may go.
    auto tile = [&] { return to_json(b.snapshot(0))["tiles"][0]; };
    EXPECT_EQ(tile()["queued"], false);
    // Being queued is a mark beside the state, not a state of its own: the state stays "waiting".
    b.queued("COMA");
    EXPECT_EQ(tile()["state"], "waiting");
    EXPECT_EQ(tile()["queued"], true);
    b.detecting("COMA", 0);
    EXPECT_EQ(tile()["queued"], false);
    b.queued("COMA");
    // The modem was taken away while it was queued, so the port is simply empty again.
    b.waiting("COMA");
    EXPECT_EQ(tile()["queued"], false);
    b.queued("COMA");
    // The third way out of the queue, after starting and being taken away: the station stopped
    // before this modem's turn.
    b.not_started("COMA", "");
    EXPECT_EQ(tile()["queued"], false);
    EXPECT_EQ(tile()["not_started"], 1);
}

TEST(Board, AStreakIsThePortsNotTheStations)
{
    // No add_port here: an ending for a port the board hasn't met makes its tile. The endings of A
    // and B alternate, so a streak kept for the whole station would go back to 0 at each ok of B.
    Board b;
    for (int i = 0; i < 3; i++) {
        b.ended("A", ended_as(false, "no answer"), i);
        b.ended("B", ended_as(true), i);
    }
    Snapshot s = b.snapshot(3);
    ASSERT_EQ(s.tiles.size(), 2u);
    EXPECT_EQ(s.tiles[0].streak, 3);
    EXPECT_EQ(s.tiles[1].streak, 0);
}

TEST(Board, TotalsAndYieldHaveNoYieldBeforeTheFirstEnd)
{
    Board b;
    b.add_port("A", "/dev/a");
    b.add_port("B", "/dev/b");
    auto totals = to_json(b.snapshot(0))["totals"];
    // With nothing done there is no ratio to give, and null keeps that apart from a yield of 0.
    EXPECT_TRUE(totals["yield"].is_null());
    EXPECT_EQ(totals["ports"], 2);
    b.detecting("A", 0);
    b.detecting("B", 0);
    EXPECT_EQ(to_json(b.snapshot(0))["totals"]["busy"], 2);
    b.ended("A", ended_as(true), 1);
    b.detecting("A", 2);
    b.ended("A", ended_as(true), 3);
    b.ended("B", ended_as(false, "no answer"), 3);
    totals = to_json(b.snapshot(4))["totals"];
    EXPECT_EQ(totals["ok"], 2);
    EXPECT_EQ(totals["failed"], 1);
    EXPECT_EQ(totals["done"], 3);
    EXPECT_EQ(totals["busy"], 0);
    // Two ok out of three done. The ports count once per modem, not once each: A has ended two.
    EXPECT_DOUBLE_EQ(totals["yield"].get<double>(), 2.0 / 3);
}

TEST(Board, TheFailuresListKeepsTheLatestFirstAndIsBounded)
{
    Board b;
    // Five more than are kept, so reasons 0 to 4 must have dropped out.
    size_t n = Board::kFailuresKept + 5;
    for (size_t i = 0; i < n; i++)
        b.ended("A", ended_as(false, "reason " + std::to_string(i)), i);
    Snapshot s = b.snapshot(n);
    // An ASSERT, since front() and back() below may not be called on an empty list.
    ASSERT_EQ(s.failures.size(), Board::kFailuresKept);
    // With N endings numbered from 0, the newest is N - 1 and comes first; the oldest one kept is
    // N - kFailuresKept, which is 5.
    EXPECT_EQ(s.failures.front().reason, "reason " + std::to_string(n - 1));
    EXPECT_EQ(s.failures.back().reason, "reason " + std::to_string(n - Board::kFailuresKept));
    // Only the list is bounded; the port's count still holds every failure.
    EXPECT_EQ(only_tile(s).failed, static_cast<int>(n));
}

// Fills in every field that belongs to one modem, ends it with a failure, and lets the next one
// start. What belongs to the modem must be cleared, and what belongs to the port must stay.
TEST(Board, ANewModemStartsCleanButThePortKeepsItsCountsAndLastFailure)
{
    Board b;
    b.detecting("A", 0);
    b.identified("A", "VRNR2", "VRN-R2", "ID text");
    b.step("A", 3, 9, "Download VRNR2FW.S37...");
    b.progress("A", 512, 2048);
    Tile t = only_tile(b.snapshot(1));
    EXPECT_EQ(t.state, TileState::running);
    EXPECT_EQ(t.step, 3);
    EXPECT_EQ(t.bytes, 512u);
    Ending e = ended_as(false, "Time out");
    // Set separately from the reason, since ended_as() does not take it.
    e.last_words = "LOAD ERROR";
    b.ended("A", e, 2);
    b.waiting("A");
    // It is this second start that is checked: the tile read next must show none of the first
    // modem's model, step or bytes.
    b.detecting("A", 5);
    t = only_tile(b.snapshot(6));
    EXPECT_EQ(t.state, TileState::detecting);
    EXPECT_EQ(t.model, "");
    EXPECT_EQ(t.identification, "");
    EXPECT_EQ(t.step, 0);
    EXPECT_EQ(t.bytes, 0u);
    EXPECT_EQ(t.total, 0u);
    EXPECT_EQ(t.failed, 1);
    EXPECT_EQ(t.last_reason, "Time out");
    EXPECT_EQ(t.last_words, "LOAD ERROR");
}

// While a modem runs the seconds come from the snapshot's time: 12.5 - 10 = 2.5. Its end fixes
// them at 14 - 10 = 4, whatever later time a snapshot is asked for.
TEST(Board, SecondsRunWhileAModemRunsAndStayWhenItEnds)
{
    Board b;
    b.detecting("A", 10);
    EXPECT_DOUBLE_EQ(only_tile(b.snapshot(12.5)).seconds, 2.5);
    b.ended("A", ended_as(true), 14);
    EXPECT_DOUBLE_EQ(only_tile(b.snapshot(100)).seconds, 4);
}

TEST(Board, RecordsAreJsonLinesInTheOrderTheModemsEnded)
{
    Board b;
    b.ended("A", ended_as(true, "", R"({"device":"A"})"), 1);
    // B left no record, so it adds nothing, not even an empty line, which would not be valid JSON.
    b.ended("B", ended_as(false, "x", ""), 2);
    b.ended("C", ended_as(false, "y", R"({"device":"C"})"), 3);
    EXPECT_EQ(b.records(), "{\"device\":\"A\"}\n{\"device\":\"C\"}\n");
}

// One thread ends 20000 modems, ok and failed in turn, while this one keeps taking snapshots. A
// snapshot made halfway through an update could show counts that go back, or a failure added to a
// streak that the ok before it should have cleared.
TEST(Board, AReaderNeverSeesHalfAnUpdate)
{
    Board b;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; i++) {
            b.detecting("A", i);
            b.ended("A", ended_as(i % 2 == 0, "r"), i);
        }
        done = true;
    });
    int last = 0;
    while (!done) {
        Snapshot s = b.snapshot(0);
        // The writer may not have made the tile yet.
        if (s.tiles.empty())
            continue;
        const Tile &t = s.tiles[0];
        int seen = t.ok + t.failed;
        EXPECT_GE(seen, last);
        // Whole endings only: the failures since the last ok.
        EXPECT_LE(t.streak, 1);
        last = seen;
    }
    // Joined before the final count, so that all the endings are in and the thread no longer uses
    // the board.
    writer.join();
    EXPECT_EQ(only_tile(b.snapshot(0)).ok + only_tile(b.snapshot(0)).failed, 20000);
}

}  // namespace
}  // namespace station
