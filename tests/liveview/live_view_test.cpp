// The live view's words: what each row says of a port in each state, the
// bar, the streak's warning, the totals and the yield, outside text made
// safe, and every line within the terminal's width.
#include "live_view.h"

#include <gtest/gtest.h>

namespace station {
namespace {

// Each test feeds a Board with a station's events, takes a snapshot at a time it chooses, and lets
// rows() turn that into lines for a given width, whose text and look are then compared. No
// terminal or clock is needed, since the time is a plain number of seconds passed in. The tests
// rely on the order of the lines: the heading is the second, the ports' rows follow it, then come
// the latest failure or the station's own words, and the totals are last.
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
    // The space after the name matters: without it port "p" would also match the totals, which
    // begin with "ports". The width of 160 leaves short names whole, so this search does not suit
    // long ones.
    for (const ViewLine &l : rows(board.snapshot(now), 160))
        if (l.text.rfind(port + " ", 0) == 0)
            return l;
    // Not fatal, as a function that returns a value cannot use a fatal check. The empty line
    // returned makes the caller's searches fail as well.
    ADD_FAILURE() << "no row for " << port;
    return {};
}

bool has(const ViewLine &l, const std::string &text) { return l.text.find(text) != std::string::npos; }

TEST(LiveView, ARowSaysItsPortsStateAndProgress)
{
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas can capture nothing and name the port "p"
        // themselves.
        void (*feed)(Board &);
        std::vector<std::string> says;
        LineLook look;
    } cases[] = {
        {"added, nothing yet", [](Board &) {}, {"waiting", "ok 0 failed 0"}, LineLook::plain},
        {"detecting", [](Board &b) { b.detecting("p", 4); }, {"detecting", "6.0"}, LineLook::plain},
        {"a modem waiting its turn", [](Board &b) { b.queued("p"); }, {"waiting its turn (--jobs)"}, LineLook::plain},
        {"the modem gone, the next awaited",
         [](Board &b) {
             b.queued("p");
             b.detecting("p", 0);
             b.ended("p", ended_as(true), 1);
             // The state goes back to waiting but the count of the modem done stays. The two
             // spaces expected after "waiting" tell this state from "waiting its turn".
             b.waiting("p");
         },
         {"waiting  ", "ok 1 failed 0"},
         LineLook::plain},
        {"a step with its image half way",
         [](Board &b) {
             b.detecting("p", 0);
             b.identified("p", "VRNR2", "VRN-R2", "");
             b.step("p", 3, 5, "Download VRNR2FW.S37");
             // 131072 of 262144 bytes is one half: 8 of the bar's 16 cells and 50%.
             b.progress("p", 131072, 262144);
         },
         {"VRNR2", "step 3 of 5: Download VRNR2FW.S37", "[########--------]", "50%", "131072/262144 B"},
         LineLook::plain},
        {"more bytes than the image (a count ahead of the total) is a full bar",
         [](Board &b) {
             b.step("p", 1, 2, "x");
             // 9 of 4 bytes must be held to the total: 16 full cells, 100% and "4/4 B", not 225%
             // or a bar that runs past its end.
             b.progress("p", 9, 4);
         },
         {"[################]", "100%", "4/4 B"},
         LineLook::plain},
        {"done",
         [](Board &b) {
             b.detecting("p", 0);
             // The row must show the 7.5 seconds given here, though 10 have passed between
             // detecting at 0 and the time row_of() asks for.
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
        {"failed, the reason without the place the row shows",
         [](Board &b) {
             Ending e = ended_as(false, "COM1 (p): no reply to ATI119");
             // The reason repeats the place in front. The row already names its port, so "FAILED:
             // " must be followed directly by the reason itself.
             e.place = "COM1 (p)";
             b.ended("p", e, 2);
         },
         {"FAILED: no reply to ATI119"},
         LineLook::failed},
        {"three failures in a row",
         [](Board &b) {
             // The third failure in a row swaps the reason for the advice and the look from failed
             // to warning.
             for (int i = 0; i < 3; i++)
                 b.ended("p", ended_as(false, "no reply"), 1);
         },
         {"FAILED: 3 failures in a row: check its cable or fixture", "ok 0 failed 3"},
         LineLook::warning},
        {"the warning stays while the next modem runs",
         [](Board &b) {
             for (int i = 0; i < 3; i++)
                 b.ended("p", ended_as(false, "no reply"), 1);
             // Starting on the next modem does not clear the streak: the warning stands in front
             // of the new state.
             b.detecting("p", 9);
         },
         {"3 failures in a row: check its cable or fixture; detecting"},
         LineLook::warning},
        {"an ok ends the streak",
         [](Board &b) {
             for (int i = 0; i < 3; i++)
                 b.ended("p", ended_as(false, "no reply"), 1);
             // One success ends the streak and its warning, but the total of 3 failures stays in
             // the counts.
             b.ended("p", ended_as(true), 1);
         },
         {"done", "ok 1 failed 3"},
         LineLook::ok},
    };
    for (const Case &c : cases) {
        // A new board for each case, so that no count or streak carries over from the one before.
        Board board("2026-12-25T18:00:00Z");
        board.add_port("p", "p");
        c.feed(board);
        ViewLine l = row_of(board, "p");
        // The pieces are looked for one by one, so a case does not fix the spacing or the order
        // between them.
        for (const std::string &s : c.says)
            EXPECT_TRUE(has(l, s)) << c.what << ": no \"" << s << "\" in\n" << l.text;
        EXPECT_EQ(l.look, c.look) << c.what;
    }
}

TEST(LiveView, NoBarWithoutAnImageOnItsWay)
{
    Board board;
    // The port was not added first: a step alone is enough to give it a row.
    board.step("p", 1, 5, "AT**0");
    EXPECT_FALSE(has(row_of(board, "p"), "["));
    board.progress("p", 10, 100);
    // Ending the modem must also drop its image progress, or the 10% bar would stay on a finished
    // row.
    board.ended("p", ended_as(true), 1);
    EXPECT_FALSE(has(row_of(board, "p"), "[")) << "a bar left over from the last image";
}

TEST(LiveView, TheTotalsAndTheYieldCloseTheView)
{
    Board board;
    board.add_port("a", "a");
    board.add_port("b", "b");
    // Nothing has ended, so there is no number to divide by, and a dash stands for the yield.
    EXPECT_TRUE(has(rows(board.snapshot(0), 160).back(), "yield -")) << "a yield before any modem ended";
    board.ended("a", ended_as(true), 1);
    board.ended("a", ended_as(true), 1);
    board.ended("a", ended_as(true), 1);
    board.ended("b", ended_as(false, "x"), 1);
    // Port b is busy again after its failure, and that failure still counts: 3 ok of 4 ended is
    // 75.0 %, and the modem still running is left out.
    board.detecting("b", 1);
    ViewLine last = rows(board.snapshot(2), 160).back();
    EXPECT_EQ(last.text, "ports 2  busy 1  ok 3  failed 1  yield 75.0 %");
}

// The station's own words on stderr would be drawn over by the next
// redraw: the view shows the latest few, just above the totals, and under
// the words said before it began (the page's address) for the whole run.
TEST(LiveView, TheStationsOwnWordsShowAboveTheTotals)
{
    Board board;
    board.add_port("a", "a");
    board.pin("flashdl-station: the status page is at http://0.0.0.0:43210/");
    board.pin("flashdl-station: --http 0.0.0.0:0 is open to other machines");
    // With the one after the loop this makes five notes, and only the latest three are kept: words
    // 3 and 4 and the last. The two pinned lines do not count towards that limit.
    for (int i = 1; i <= 4; i++)
        board.note("flashdl-station: word " + std::to_string(i));
    board.note("flashdl-station: /x\x1b[2J is not there yet: waiting for it");
    // The status page's line is exactly 60 characters long, so this width is the narrowest that
    // shows it whole.
    std::vector<ViewLine> lines = rows(board.snapshot(0), 60);
    // Five lines of words and the totals: with fewer, the index worked out below would wrap around
    // below zero.
    ASSERT_GE(lines.size(), 6u);
    const std::vector<std::string> shown_last = {"flashdl-station: the status page is at http://0.0.0.0:43210/",
                                                 "flashdl-station: --http 0.0.0.0:0 is open to other machines",
                                                 "flashdl-station: word 3", "flashdl-station: word 4",
                                                 "flashdl-station: /x\\x1B[2J is not there yet: waiting for it"};
    for (size_t i = 0; i < shown_last.size(); i++) {
        // Counts back from the totals: i = 0 is the sixth line from the end and i = 4 the one
        // directly above the totals.
        const ViewLine &l = lines[lines.size() - 1 - shown_last.size() + i];
        EXPECT_EQ(l.text, shown_last[i]);
        EXPECT_EQ(l.look, LineLook::warning);
    }
    EXPECT_TRUE(has(lines.back(), "yield -"));
}

TEST(LiveView, OutsideTextCannotMoveTheCursor)
{
    Board board;
    // Control bytes come in by three ways, the device's name, the modem's answer and the failure's
    // reason, and each must be made harmless for the terminal.
    board.add_port("p", "/dev/ttyUSB\x1b[2J0\r\n");
    board.identified("p", "VR\x1b]0;x\a", "", "");
    board.ended("p", ended_as(false, "reply \x1b[31mERROR\x9b"), 1);
    // 400 columns leave room for the texts in full, so that a bad byte is not merely cut off at
    // the edge.
    for (const ViewLine &l : rows(board.snapshot(1), 400))
        for (unsigned char c : l.text)
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << int(c) << " in\n" << l.text;
    // The escape byte is spelt out in visible characters, not dropped, so the operator can see
    // that it was there.
    EXPECT_TRUE(has(row_of(board, "p"), "p /dev/ttyUSB\\x1B["));
}

// Sockets of one hub differ only near the ends of their names, and an
// operator's terminal is as narrow as 80 columns: what a row must keep in
// sight at each width.
TEST(LiveView, AtEveryWidthARowKeepsItsPortApartItsProgressAndItsCounts)
{
    // The two names differ only in 1.2 and 1.3 near the end, so a row that shortens a name has to
    // keep its tail.
    const std::string a = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0",
                      b = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.3:1.0-port0";
    Board board;
    board.add_port(a, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    board.add_port(b, "/dev/ttyUSB1");
    board.step(a, 4, 7, "Download VRNR2FW.S37...");
    // 65536 of 262144 is a quarter: 25% and 4 of 16 cells.
    board.progress(a, 65536, 262144);
    board.ended(b, ended_as(false, "no reply to ATI119 within 3 s: check that the modem is on"), 1);
    struct Case {
        int width;
        // What must stay in sight in the row of the running port and in that of the failed one. At
        // 80 columns no bar is asked for, only the percentage; at 200 the running port's name must
        // be whole.
        std::vector<std::string> running, failed;
    } cases[] = {
        {80, {"1.2:1.0-port0", "step 4 of 7", "25%", "ok 0 failed 0"}, {"1.3:1.0-port0", "FAILED: no reply to ATI", "ok 0 failed 1"}},
        {120,
         {"1.2:1.0-port0", "step 4 of 7: Download VRNR2FW.S37...", "[####------------]   25%", "0.0  ok 0 failed 0"},
         {"1.3:1.0-port0", "FAILED: no reply to ATI119 within 3 s: check that", "ok 0 failed 1"}},
        {200,
         {a, "25%  65536/262144 B", "ok 0 failed 0"},
         {"1.3:1.0-port0", "FAILED: no reply to ATI119 within 3 s: check that the modem is on", "ok 0 failed 1"}},
    };
    for (const Case &c : cases) {
        std::vector<ViewLine> lines = rows(board.snapshot(1), c.width);
        // The two lines above the rows and the two rows: the least that the indexes below need.
        ASSERT_GE(lines.size(), 4u);
        const std::string &heading = lines[1].text, &running = lines[2].text, &failed = lines[3].text;
        for (const std::string &s : c.running)
            EXPECT_TRUE(has(lines[2], s)) << c.width << " columns: no \"" << s << "\" in\n" << running;
        for (const std::string &s : c.failed)
            EXPECT_TRUE(has(lines[3], s)) << c.width << " columns: no \"" << s << "\" in\n" << failed;
        // The counts stand in one column, under their heading.
        EXPECT_EQ(running.rfind("ok "), heading.rfind("COUNTS")) << c.width << " columns:\n" << heading << "\n" << running;
        EXPECT_EQ(failed.rfind("ok "), heading.rfind("COUNTS")) << c.width << " columns:\n" << heading << "\n" << failed;
    }
}

// A row has room for the start of a reason only: the latest failure is
// given whole under the rows, above the totals.
TEST(LiveView, TheLatestFailureIsReadWholeUnderTheRows)
{
    Board board;
    board.add_port("/dev/ttyUSB0", "/dev/ttyUSB0");
    board.add_port("/dev/ttyUSB1", "/dev/ttyUSB1");
    // Six lines without a failure; the nine expected further down are these and three lines of
    // failure text.
    EXPECT_EQ(rows(board.snapshot(1), 80).size(), 6u) << "a failure line before any failure";
    Ending first = ended_as(false, "COM1 (/dev/ttyUSB0): no reply to ATI119 within 3 s");
    first.place = "COM1 (/dev/ttyUSB0)";
    first.at = "2026-12-26T10:35:04.120Z";
    // An earlier failure on the other port, which the later one must replace: the view shows the
    // latest, not a list.
    board.ended("/dev/ttyUSB0", first, 1);
    const std::string reason = "Time Out Error!! the modem did not answer the firmware's last record within 87 s; "
                               "it may be left in its loader: switch it off and on";
    Ending latest = ended_as(false, "COM1 (/dev/ttyUSB1): " + reason);
    latest.place = "COM1 (/dev/ttyUSB1)";
    latest.at = "2026-12-26T10:36:41.007Z";
    board.ended("/dev/ttyUSB1", latest, 2);
    std::vector<ViewLine> lines = rows(board.snapshot(3), 80);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines.back().text.rfind("ports 2", 0), 0u) << "the totals are not the last line";
    // The line is put together anew: the time of day cut to whole seconds, the port in place of
    // the longer place name, and the reason without the place in front of it.
    EXPECT_EQ(lines[5].text.rfind("last failure, 10:36:41, /dev/ttyUSB1: Time Out Error!!", 0), 0u) << lines[5].text;
    // The continuation lines are indented by two characters. Taking those off and joining with one
    // space undoes the wrapping, so the reason can be compared as one text.
    std::string joined = lines[5].text + " " + lines[6].text.substr(2) + " " + lines[7].text.substr(2);
    EXPECT_NE(joined.find(reason), std::string::npos) << "the reason is not whole in\n" << joined;
    EXPECT_EQ(lines[7].look, LineLook::failed);
    // Wrapping must also hold on a terminal narrower than many a fixed part of the view.
    for (const ViewLine &l : rows(board.snapshot(3), 30))
        EXPECT_LE(l.text.size(), 30u) << l.text;
}

TEST(LiveView, EveryLineFitsTheWidth)
{
    Board board;
    board.add_port(std::string(300, 'p'), std::string(300, 'd'));
    board.step(std::string(300, 'p'), 2, 3, std::string(300, 's'));
    // A width of 1 is smaller than any column, so sums of column widths must not go below zero or
    // push a line past the edge. The name, device and step of 300 characters exceed even the
    // widest case.
    for (int width : {1, 20, 80, 160})
        for (const ViewLine &l : rows(board.snapshot(1), width))
            EXPECT_LE(l.text.size(), static_cast<size_t>(width));
}

}  // namespace
}  // namespace station
