// The program itself: --help and --version answer on stdout and exit 0 with
// no display and no window; anything else exits 2 naming it on stderr.
#include <gtest/gtest.h>

#include <string>

#include "program_args.h"
#include "support/run_command.h"

namespace {

using flashdl::test::CommandResult;

CommandResult run(const std::string &args) { return flashdl::test::RunCommand(FLASHDL, args); }

TEST(CliProgram, AnswersWithoutADisplay)
{
    const std::string version = std::string("flashdl ") + flashdl::program_version() + "\n";
    struct Case {
        const char *args;
        int code;
        const char *out_starts, *err_has;
    } cases[] = {
        {"--version", 0, version.c_str(), nullptr},
        {"--help", 0, "Usage: flashdl [FOLDER | --choose-folder]\n", nullptr},
        {"--bogus", 2, nullptr, "flashdl: unrecognized option '--bogus'\n"},
        // A folder that is none, before any window is tried.
        {"VRNR2FW.S37", 2, nullptr, "flashdl: VRNR2FW.S37: no such folder: name the folder that holds the image files\n"},
        {"/etc/hostname", 2, nullptr, "flashdl: /etc/hostname: not a folder"},
        {"one two", 2, nullptr, "'two'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        CommandResult r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.out_starts) {
            EXPECT_EQ(r.out.find(c.out_starts), 0u) << r.out;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("X server"), std::string::npos) << "no window was tried";
        }
    }
}

// The desktop's launch asks for the folder in a dialog: without a display
// it says why, and nothing more is tried.
TEST(CliProgram, TheFolderChooserNeedsADisplay)
{
    CommandResult r = run("--choose-folder");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "flashdl: DISPLAY is not set: the folder chooser needs an X server (a desktop, XWayland or Xvfb)\n");
}

// The commands without a window: wrong arguments exit 2 before anything is
// opened; with every port mapped away nothing can be sent (3), and stdout
// holds the result alone.
TEST(CliProgram, CommandsWithoutAWindow)
{
    struct Case {
        const char *args;
        int code;
        const char *out_has, *err_has;
    } cases[] = {
        {"--download --detect", 2, nullptr, "two commands"},
        {"--download --model NOPE", 2, nullptr, "no such model"},
        {"--detect --force", 2, nullptr, "goes with --download"},
        {"--download --port", 2, nullptr, "requires an argument"},
        {"--download", 3, "nothing sent: No any COM port can be detect", "box \"Error Message\""},
        {"--detect --json", 3, "\"exit_status\":3", "No any COM port can be detect"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        CommandResult r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.out_has) {
            EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
        } else {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("X server"), std::string::npos) << "no window was tried";
    }
}

}  // namespace
