// The live view's words: what each row says of a port in each state, the
// bar, the streak's warning, the totals and the yield, outside text made
// safe, and every line within the terminal's width.
#include "live_view.h"

#include <gtest/gtest.h>

namespace station {
namespace {

Ending ended_as(bool success, const std::string &reason = "")
{
    Ending e;
    e.success = success;
    e.reason = reason;
    return e;
}

// The row of PORT in the view of BOARD, 160 columns wide.
ViewLine row_of(const Board &board, const std::string &port, double now = 10)
{
    for (const ViewLine &l : rows(board.snapshot(now), 160))
        if (l.text.rfind(port + " ", 0) == 0)
            return l;
    ADD_FAILURE() << "no row for " << port;
    return {};
}

bool has(const ViewLine &l, const std::string &text) { return l.text.find(text) != std::string::npos; }

TEST(LiveView, ARowSaysItsPortsStateAndProgress)
{
    struct Case {
        const char *what;
        void (*feed)(Board &);
        std::vector<std::string> says;
        LineLook look;
    } cases[] = {
        {"added, nothing yet", [](Board &) {}, {"waiting", "ok 0 failed 0"}, LineLook::plain},
        {"detecting", [](Board &b) { b.detecting("p", 4); }, {"detecting", "6.0"}, LineLook::plain},
        {"a step with its image half way",
         [](Board &b) {
             b.detecting("p", 0);
             b.identified("p", "VRNR2", "VRN-R2", "");
             b.step("p", 3, 5, "Download VRNR2FW.S37");
             b.progress("p", 131072, 262144);
         },
         {"VRNR2", "step 3 of 5: Download VRNR2FW.S37", "[########--------]", "50%", "131072/262144 B"},
         LineLook::plain},
        {"more bytes than the image (a count ahead of the total) is a full bar",
         [](Board &b) {
             b.step("p", 1, 2, "x");
             b.progress("p", 9, 4);
         },
         {"[################]", "100%", "4/4 B"},
         LineLook::plain},
        {"done",
         [](Board &b) {
             b.detecting("p", 0);
             b.ended("p", ended_as(true), 7.5);
         },
         {"done", "7.5", "ok 1 failed 0"},
         LineLook::ok},
        {"failed, with its reason",
         [](Board &b) {
             b.detecting("p", 0);
             b.ended("p", ended_as(false, "no reply to ATI119"), 2);
         },
         {"FAILED: no reply to ATI119", "ok 0 failed 1"},
         LineLook::failed},
        {"three failures in a row",
         [](Board &b) {
             for (int i = 0; i < 3; i++)
                 b.ended("p", ended_as(false, "no reply"), 1);
         },
         {"FAILED: 3 failures in a row: check its cable or fixture", "ok 0 failed 3"},
         LineLook::warning},
        {"the warning stays while the next modem runs",
         [](Board &b) {
             for (int i = 0; i < 3; i++)
                 b.ended("p", ended_as(false, "no reply"), 1);
             b.detecting("p", 9);
         },
         {"3 failures in a row: check its cable or fixture; detecting"},
         LineLook::warning},
        {"an ok ends the streak",
         [](Board &b) {
             for (int i = 0; i < 3; i++)
                 b.ended("p", ended_as(false, "no reply"), 1);
             b.ended("p", ended_as(true), 1);
         },
         {"done", "ok 1 failed 3"},
         LineLook::ok},
    };
    for (const Case &c : cases) {
        Board board("2026-12-25T18:00:00Z");
        board.add_port("p", "p");
        c.feed(board);
        ViewLine l = row_of(board, "p");
        for (const std::string &s : c.says)
            EXPECT_TRUE(has(l, s)) << c.what << ": no \"" << s << "\" in\n" << l.text;
        EXPECT_EQ(l.look, c.look) << c.what;
    }
}

TEST(LiveView, NoBarWithoutAnImageOnItsWay)
{
    Board board;
    board.step("p", 1, 5, "AT**0");
    EXPECT_FALSE(has(row_of(board, "p"), "["));
    board.progress("p", 10, 100);
    board.ended("p", ended_as(true), 1);
    EXPECT_FALSE(has(row_of(board, "p"), "[")) << "a bar left over from the last image";
}

TEST(LiveView, TheTotalsAndTheYieldCloseTheView)
{
    Board board;
    board.add_port("a", "a");
    board.add_port("b", "b");
    EXPECT_TRUE(has(rows(board.snapshot(0), 160).back(), "yield -")) << "a yield before any modem ended";
    board.ended("a", ended_as(true), 1);
    board.ended("a", ended_as(true), 1);
    board.ended("a", ended_as(true), 1);
    board.ended("b", ended_as(false, "x"), 1);
    board.detecting("b", 1);
    ViewLine last = rows(board.snapshot(2), 160).back();
    EXPECT_EQ(last.text, "ports 2  busy 1  ok 3  failed 1  yield 75.0 %");
}

TEST(LiveView, OutsideTextCannotMoveTheCursor)
{
    Board board;
    board.add_port("p", "/dev/ttyUSB\x1b[2J0\r\n");
    board.identified("p", "VR\x1b]0;x\a", "", "");
    board.ended("p", ended_as(false, "reply \x1b[31mERROR\x9b"), 1);
    for (const ViewLine &l : rows(board.snapshot(1), 400))
        for (unsigned char c : l.text)
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << int(c) << " in\n" << l.text;
    EXPECT_TRUE(has(row_of(board, "p"), "p /dev/ttyUSB\\x1B["));
}

TEST(LiveView, EveryLineFitsTheWidth)
{
    Board board;
    board.add_port(std::string(300, 'p'), std::string(300, 'd'));
    board.step(std::string(300, 'p'), 2, 3, std::string(300, 's'));
    for (int width : {1, 20, 80, 160})
        for (const ViewLine &l : rows(board.snapshot(1), width))
            EXPECT_LE(l.text.size(), static_cast<size_t>(width));
}

}  // namespace
}  // namespace station
