// Why a port or an image could not be used, where an operator without a
// terminal sees it: beneath a message box's own text, and behind the failure
// pane's text; the system's texts themselves stay as they are.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "DL.h"
#include "comm_control.h"
#include "headless.h"
#include "image_writer.h"
#include "support/run_program.h"

namespace flashdl {
namespace {

const char kMissing1[] = "/nonexistent-flashdl-test/ttyA";
const char kMissing2[] = "/nonexistent-flashdl-test/ttyB";

// Runs the program with the four ports mapped; at each idle moment `act`
// sees the main window and may act, until it says it is done or `limit`
// passes; then the window is closed.
int Drive(const test::PortMappings &ports, nsec limit, const std::function<bool(HWND top)> &act)
{
    test::MapPorts(ports);
    headless::start();
    bool done = false;
    headless::set_idle_hook([&](nsec now) {
        HWND top = headless::top_window("Modem");
        if (top && !done && now < limit) {
            done = act(top);
            if (!done)
                return now + 100 * kMs;
        }
        if (top)
            headless::close(top);
        return now;
    });
    int result = WinMain(nullptr, nullptr, const_cast<char *>(""), SW_SHOWNORMAL);
    headless::set_idle_hook(nullptr);
    return result;
}

bool Idle(HWND top) { return headless::enabled(headless::child(top, ID_DOWNLOAD)); }
bool Identified(HWND top) { return Idle(top) && headless::text(headless::pane(top, 0)) == "COM1 : 2M VRN-R2 Modem"; }
bool StartsWith(const std::string &s, const std::string &head) { return s.compare(0, head.size(), head) == 0; }

// No port usable at start-up: the system's box, its text as it was passed,
// and beneath it one line for each port that gave a reason; a port mapped
// to none gave none.
TEST(Reasons, StartUpBoxShowsEachPortsReasonBeneathItsText)
{
    test::RunProgram({kMissing1, "sim:NOPE", "none", kMissing2}, kSec);
    ASSERT_EQ(headless::boxes().size(), 1u);
    const headless::Box &b = headless::boxes()[0];
    EXPECT_EQ(b.text, "No any COM port can be detect");
    EXPECT_EQ(b.caption, "Error Message");
    ASSERT_EQ(b.reasons.size(), 3u);
    EXPECT_TRUE(StartsWith(b.reasons[0], std::string("COM1 (") + kMissing1 + "): ")) << b.reasons[0];
    EXPECT_TRUE(StartsWith(b.reasons[1], "FLASHDL_COM2=sim:NOPE: unknown model")) << b.reasons[1];
    EXPECT_TRUE(StartsWith(b.reasons[2], std::string("COM4 (") + kMissing2 + "): ")) << b.reasons[2];
    comm_reset();
}

// "Can't initial COM port" carries the reason of the open that failed; the
// next text the system writes there (a port button clears the pane) does not.
// A port that failed during detection leaves nothing behind the texts of
// the steps that ran on the port that answered.
TEST(Reasons, FailurePaneCarriesTheReasonBehindItsTextOnly)
{
    std::string during_detection, failed_text, failed_reason, cleared_reason = "unset";
    Drive({"sim:VRNR2", kMissing2, "none", "none"}, 30 * kSec, [&](HWND top) {
        HWND pane1 = headless::pane(top, 1);
        if (!Identified(top)) {
            if (pane1 && !headless::reason(pane1).empty())
                during_detection = headless::text(pane1) + " <- " + headless::reason(pane1);
            return false;
        }
        comm_map_port(1, kMissing1);
        headless::click_id(top, ID_DOWNLOAD);
        failed_text = headless::text(pane1);
        failed_reason = headless::reason(pane1);
        headless::click_id(top, ID_COM1);
        cleared_reason = headless::reason(pane1);
        return true;
    });
    EXPECT_EQ(during_detection, "");
    EXPECT_EQ(failed_text, "Can't initial COM port");
    EXPECT_TRUE(StartsWith(failed_reason, std::string("COM1 (") + kMissing1 + "): ")) << failed_reason;
    EXPECT_EQ(cleared_reason, "");
    comm_reset();
}

// A modem lost during a run: the system's own error text, and behind it
// (and once on stderr) which device it was and what became of it.
TEST(Reasons, ADeviceLostMidRunIsNamedWithWhatHappened)
{
    std::string text, reason;
    int phase = 0;
    testing::internal::CaptureStderr();
    Drive({"sim:VRNR2", "none", "none", "none"}, 60 * kSec, [&](HWND top) {
        if (phase == 0 && Identified(top)) {
            headless::click_id(top, ID_DOWNLOAD);
            comm_unplug(1);
            phase = 1;
            return false;
        }
        if (phase == 1 && Idle(top)) {
            text = headless::text(headless::pane(top, 1));
            reason = headless::reason(headless::pane(top, 1));
            return true;
        }
        return false;
    });
    std::string err = testing::internal::GetCapturedStderr();
    const std::string told =
        "COM1 (sim:VRNR2): the device was unplugged during the run; check the cable and the modem's power, then "
        "DETECT MODEM";
    EXPECT_EQ(reason, told) << text;
    EXPECT_NE(text, "");
    size_t at = err.find("flashdl: " + told + "\n");
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(told, at + told.size()), std::string::npos) << "told once: " << err;
    comm_unplug(1, false);
    comm_reset();
}

// An image that is not there: "Can't open file NAME", and behind it the
// full path and the folder it was looked for in.
TEST(Reasons, AMissingImageIsNamedWithItsFolder)
{
    char dir[] = "/tmp/flashdl-reasons-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_EQ(chdir(dir), 0);
    std::string text, reason;
    bool clicked = false;
    testing::internal::CaptureStderr();
    Drive({"sim:VRNR2", "none", "none", "none"}, 120 * kSec, [&](HWND top) {
        if (!clicked && Identified(top)) {
            headless::click_id(top, ID_DOWNLOAD);
            clicked = true;
            return false;
        }
        if (clicked && Idle(top)) {
            text = headless::text(headless::pane(top, 1));
            reason = headless::reason(headless::pane(top, 1));
            return true;
        }
        return false;
    });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(chdir(old), 0);
    rmdir(dir);
    EXPECT_EQ(text, "Can't open file BOOT2M01.S37");
    std::string head = std::string("image file ") + dir + "/BOOT2M01.S37: no such file (looked for in " + dir + ",";
    EXPECT_TRUE(StartsWith(reason, head)) << reason;
    EXPECT_NE(err.find("flashdl: " + head), std::string::npos) << err;
    comm_reset();
}

}  // namespace
}  // namespace flashdl
