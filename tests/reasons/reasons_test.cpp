// Why a port or an image could not be used, where an operator without a
// terminal sees it: beneath a message box's own text, and behind the failure
// pane's text; the system's texts themselves stay as they are.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "DL.h"
#include "comm_control.h"
#include "driver.h"
#include "faults.h"
#include "headless.h"
#include "image_writer.h"
#include "support/run_program.h"

namespace flashdl {
namespace {

const char kMissing1[] = "/nonexistent-flashdl-test/ttyA";
const char kMissing2[] = "/nonexistent-flashdl-test/ttyB";

const char kIdentified[] = "COM1 : 2M VRN-R2 Modem";

using driver::Program;

bool StartsWith(const std::string &s, const std::string &head) { return s.compare(0, head.size(), head) == 0; }

// The failure pane's text and the reason behind it, as the next step finds them.
struct FailurePane {
    std::string text, reason;
};
void LookAtTheFailurePane(Program *program, FailurePane *seen)
{
    program->act("a look at the failure pane", [seen](nsec) {
        seen->text = Program::pane(1);
        seen->reason = Program::reason(1);
    });
}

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

// A device's path is not ours: control bytes in it reach neither the box
// nor stderr raw, but as visible escapes.
TEST(Reasons, ControlBytesOfADevicePathAreShownEscaped)
{
    testing::internal::CaptureStderr();
    test::RunProgram({"/nonexistent-flashdl-test/\x1b]0;T\x07tty", "none", "none", "none"}, kSec);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(headless::boxes().size(), 1u);
    const headless::Box &b = headless::boxes()[0];
    ASSERT_EQ(b.reasons.size(), 1u);
    EXPECT_TRUE(StartsWith(b.reasons[0], "COM1 (/nonexistent-flashdl-test/\\x1B]0;T\\x07tty): ")) << b.reasons[0];
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_NE(err.find("\\x1B]0;T\\x07tty"), std::string::npos) << err;
    comm_reset();
}

// "Can't initial COM port" carries the reason of the open that failed; the
// next text the system writes there (a port button clears the pane) does not.
// A port that failed during detection leaves nothing behind the texts of
// the steps that ran on the port that answered.
TEST(Reasons, FailurePaneCarriesTheReasonBehindItsTextOnly)
{
    std::string during_detection, failed_text, failed_reason, cleared_reason = "unset";
    driver::map_ports({"sim:VRNR2", kMissing2, "none", "none"});
    Program program;
    auto identified = test::Shows(kIdentified);
    auto watched = [&](nsec now) {
        if (identified(now))
            return true;
        if (!Program::reason(1).empty())
            during_detection = Program::pane(1) + " <- " + Program::reason(1);
        return false;
    };
    program.wait_for("the modem on COM1", watched, 30, [&](nsec) {
        comm_map_port(1, kMissing1);
        Program::click(ID_DOWNLOAD);
        failed_text = Program::pane(1);
        failed_reason = Program::reason(1);
        Program::click(ID_COM1);
        cleared_reason = Program::reason(1);
    });
    program.run();
    EXPECT_EQ(program.failure(), "");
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
    testing::internal::CaptureStderr();
    driver::map_ports({"sim:VRNR2", "none", "none", "none"});
    Program program;
    FailurePane seen;
    program.download_when("the modem on COM1", test::Shows(kIdentified), 60, [](nsec) { comm_unplug(1); });
    LookAtTheFailurePane(&program, &seen);
    program.run();
    std::string err = testing::internal::GetCapturedStderr();
    const std::string told =
        "COM1 (sim:VRNR2): the device was unplugged during the run; check the cable and the modem's power, then "
        "DETECT MODEM";
    EXPECT_EQ(program.failure(), "");
    EXPECT_EQ(seen.reason, told) << seen.text;
    EXPECT_NE(seen.text, "");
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
    testing::internal::CaptureStderr();
    driver::map_ports({"sim:VRNR2", "none", "none", "none"});
    Program program;
    FailurePane seen;
    program.download_when("the modem on COM1", test::Shows(kIdentified), 120);
    LookAtTheFailurePane(&program, &seen);
    program.run();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(chdir(old), 0);
    rmdir(dir);
    EXPECT_EQ(program.failure(), "");
    EXPECT_EQ(seen.text, "Can't open file BOOT2M01.S37");
    std::string head = std::string("image file ") + dir + "/BOOT2M01.S37: no such file (looked for in " + dir + ",";
    EXPECT_TRUE(StartsWith(seen.reason, head)) << seen.reason;
    EXPECT_NE(err.find("flashdl: " + head), std::string::npos) << err;
    comm_reset();
}

// The system's platform ignores letter case in file names: an image copied
// as boot2m01.s37 is BOOT2M01.S37. Two names that differ only in case are
// refused, both named behind "Can't open file", for the system could not
// tell them apart.
TEST(Reasons, AnImageNameInAnyLetterCaseIsFoundAndTwoOfThemAreBothNamed)
{
    char dir[] = "/tmp/flashdl-reasons-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string d = dir;
    for (const char *name : {"boot2m01.s37", "vrnr2fw.S37"}) {
        std::string text, why;
        ASSERT_TRUE(image_for_name(name, 3000, 7, &text, &why)) << why;
        std::ofstream(d + "/" + name, std::ios::binary) << text;
    }
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_EQ(chdir(dir), 0);
    auto download = [](FailurePane *seen) {
        driver::map_ports({"sim:VRNR2", "none", "none", "none"});
        Program program;
        program.download_when("the modem on COM1", test::Shows(kIdentified), 120);
        LookAtTheFailurePane(&program, seen);
        program.run();
        EXPECT_EQ(program.failure(), "");
    };
    FailurePane first, second;
    testing::internal::CaptureStderr();
    download(&first);
    std::ofstream(d + "/Boot2M01.S37") << "S9030000FC\n";
    download(&second);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(chdir(old), 0);
    EXPECT_EQ(std::system(("rm -rf '" + d + "'").c_str()), 0);
    EXPECT_EQ(first.text, "Modem Download Success!!") << err;
    EXPECT_EQ(second.text, "Can't open file BOOT2M01.S37");
    std::string head = "image file " + d + "/BOOT2M01.S37: no file of exactly that name, and 2 whose names differ "
                       "from it only in letter case: Boot2M01.S37 and boot2m01.s37;";
    EXPECT_TRUE(StartsWith(second.reason, head)) << second.reason;
    EXPECT_NE(err.find("flashdl: " + head), std::string::npos) << err;
    comm_reset();
}

}  // namespace
}  // namespace flashdl
