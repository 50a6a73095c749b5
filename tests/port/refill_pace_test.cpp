// When held output waits for a larger room: a table of write histories, each
// the kernel's answers as a pty or a UART gives them, and whether a write
// at a given moment after the last one waits.
#include <gtest/gtest.h>

#include <vector>

#include "refill_pace.h"

using namespace flashdl;
using flashdl::comm::RefillPace;

namespace {

// Replays a history of writes into a RefillPace, each with what was offered, what the kernel took
// and when, then asks whether a further write should be held back at a chosen moment. The answer
// turns on how fast room came free compared with the line rate, and on how long the queue will
// last.
constexpr double kLine = 11520;  // 115200 8N1

struct Write {
    nsec at_ms;
    // Taking less than was offered marks the queue as full. What is left is usually offered next:
    // 20000 less 11776 gives 8224.
    size_t offered, taken;
};

struct Case {
    const char *what;
    // In bytes per second; 0 stands for a rate that is not known.
    double line;
    std::vector<Write> writes;
    nsec look_ms;  // after the last write
    bool waits;
};

// In the first row 2592 bytes of room in 220 ms is about 11800 a second, the line's own pace.
// Where a write went in whole, 8000 and 2000 bytes in 400 ms make 25000 a second, over twice the
// line, so nothing waits.
const Case kCases[] = {
    {"a pty read at the line's pace: the next write waits for a larger room", kLine,
     {{0, 20000, 11776}, {220, 8224, 2592}}, 200, true},
    {"... until the queue may be down to what lasts a late look", kLine, {{0, 20000, 11776}, {220, 8224, 2592}}, 600,
     false},
    {"the first full queue says nothing of the far end's pace: no wait", kLine, {{0, 20000, 11776}}, 10, false},
    {"a far end that reads at once (a program on a pty) never waits", kLine,
     {{0, 200000, 11776}, {1, 188224, 11776}}, 10, false},
    {"a far end half as fast again as the line still counts as paced", kLine,
     {{0, 20000, 11776}, {200, 8224, 3400}}, 100, true},
    {"a queue of a UART's 4 KiB is not worth a wait: none", kLine, {{0, 20000, 4096}, {300, 15904, 3456}}, 10, false},
    {"a write the kernel took whole only adds to what the queue holds: the next waits", kLine,
     {{0, 20000, 11776}, {220, 8224, 2592}, {420, 500, 500}}, 10, true},
    {"... and the far end's pace counts what went in whole", kLine,
     {{0, 20000, 11776}, {220, 8224, 2592}, {420, 8000, 8000}, {620, 20000, 2000}}, 10, false},
    {"a line stopped (nothing taken): the next try waits, the queue stays full", kLine,
     {{0, 20000, 11776}, {220, 8224, 0}}, 200, true},
    {"a line whose rate is unknown never waits", 0, {{0, 20000, 11776}, {220, 8224, 2592}}, 10, false},
    {"a slow line's queue lasts longer", 1152, {{0, 20000, 11776}, {2200, 8224, 2592}}, 450, true},
    {"... but no wait lasts beyond the most", 1152, {{0, 20000, 11776}, {2200, 8224, 2592}}, 1000, false},
};

TEST(RefillPace, WaitsForALargerRoomOnlyWhereTheQueueOutlastsIt)
{
    for (const Case &c : kCases) {
        RefillPace p;
        p.line_rate(c.line);
        nsec last = 0;
        for (const Write &w : c.writes) {
            last = w.at_ms * kMs;
            p.wrote(w.offered, w.taken, last);
        }
        EXPECT_EQ(p.hold(last + c.look_ms * kMs), c.waits) << c.what;
    }
}

TEST(RefillPace, APurgeForgetsTheFullQueue)
{
    RefillPace p;
    p.line_rate(kLine);
    p.wrote(20000, 11776, 0);
    p.wrote(8224, 2592, 220 * kMs);
    ASSERT_TRUE(p.hold(300 * kMs));
    // Both looks are at the same moment, so only the purge can change the answer.
    p.emptied();
    EXPECT_FALSE(p.hold(300 * kMs)) << "bytes after a purge waited on a queue that is empty";
}

}  // namespace
