// Every program answers -h, --help and --version (and any start of them that
// names one alone) on stdout with exit 0 wherever they stand, and any other
// argument it does not take is an error with exit 2 that names it and points
// to --help on stderr. flashdl-image leaves an existing file
// as it is unless --force.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_args.h"
#include "support/run_command.h"

namespace {

using flashdl::test::CommandResult;
using flashdl::test::RunCommand;
using flashdl::test::FileText;

std::vector<std::string> programs()
{
    std::vector<std::string> v;
    std::stringstream in(PROGRAMS);
    std::string p;
    while (std::getline(in, p, ':')) v.push_back(p);
    return v;
}

std::string name_of(const std::string &path) { return path.substr(path.rfind('/') + 1); }

TEST(Programs, HelpVersionAndEveryOtherArgument)
{
    const std::string version = std::string(" ") + flashdl::program_version() + "\n";
    const char *kVersion = version.c_str();
    struct Case {
        std::string args;
        int code;
        const char *out_starts;  // with the program's name before it; null: stdout empty
        const char *err_has;     // null: stderr empty
    } cases[] = {
        {"--help", 0, "Usage: ", nullptr},
        {"-h", 0, "Usage: ", nullptr},
        {"--he", 0, "Usage: ", nullptr},
        {"--help --bogus", 0, "Usage: ", nullptr},
        {"--bogus --help", 0, "Usage: ", nullptr},
        {"--bogus -h", 0, "Usage: ", nullptr},
        {"--help --version", 0, "Usage: ", nullptr},
        {"--help --help", 0, "Usage: ", nullptr},
        {"--version", 0, kVersion, nullptr},
        {"--vers", 0, kVersion, nullptr},
        {"--version extra", 0, kVersion, nullptr},
        {"--version --help", 0, kVersion, nullptr},
        {"--bogus", 2, nullptr, "unrecognized option '--bogus'"},
        {"-x", 2, nullptr, "'-x'"},
        {"--help=1", 2, nullptr, "'--help' takes no argument"},
    };
    ASSERT_EQ(programs().size(), size_t{PROGRAM_COUNT});
    for (const std::string &p : programs()) {
        std::string name = name_of(p);
        for (const Case &c : cases) {
            SCOPED_TRACE(name + " " + c.args);
            CommandResult r = RunCommand(p, c.args);
            EXPECT_EQ(r.code, c.code) << r.err;
            if (c.out_starts) {
                std::string head = c.out_starts[0] == ' ' ? name + c.out_starts : c.out_starts + name;
                EXPECT_EQ(r.out.compare(0, head.size(), head), 0) << r.out;
            } else {
                EXPECT_EQ(r.out, "");
            }
            if (c.err_has) {
                EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
                EXPECT_EQ(r.err.compare(0, name.size() + 2, name + ": "), 0) << r.err;
                EXPECT_NE(r.err.find("Try '" + name + " --help' for more information.\n"), std::string::npos) << r.err;
            } else {
                EXPECT_EQ(r.err, "");
            }
        }
    }
}

// A name that is there may be a user's real image: left byte for byte as it
// was, with the reason and the way to replace it; --force replaces it.
TEST(Programs, ImageWriterLeavesAnExistingFileUnlessForced)
{
    char tmpl[] = "/tmp/flashdl-programs-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string dir = tmpl, file = dir + "/VRNR2FW.S37";
    const std::string mine = "the user's own firmware\n";
    std::ofstream(file) << mine;

    CommandResult r = RunCommand(FLASHDL_IMAGE, "VRNR2FW.S37 3000", dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(FileText(file), mine);
    EXPECT_NE(r.err.find("VRNR2FW.S37 exists"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;

    r = RunCommand(FLASHDL_IMAGE, "--corrupt VRNR2FW.S37 100", dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(FileText(file), mine);

    r = RunCommand(FLASHDL_IMAGE, "--force VRNR2FW.S37 3000", dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "VRNR2FW.S37: 3000 bytes\n");
    EXPECT_EQ(FileText(file).size(), 3000u);

    r = RunCommand(FLASHDL_IMAGE, "BOOT2M01.S37 3000", dir);  // a new name is simply written
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(FileText(dir + "/BOOT2M01.S37").size(), 3000u);
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

// A size is decimal and one the image can have, else a wrong argument
// that says which sizes it can; nothing is written.
TEST(Programs, ImageWriterSizesAreDecimalAndInRange)
{
    char tmpl[] = "/tmp/flashdl-programs-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string dir = tmpl;
    struct Case {
        const char *args, *err;  // the first line of stderr
    } cases[] = {
        {"--data 0x200 A.S37", "--data takes a decimal number of bytes, not '0x200'"},
        {"--data -5 A.S37", "--data takes a decimal number of bytes, not '-5'"},
        {"--data 4294967297 A.S37", "--data 4294967297: A.S37 holds 1 to 262144 data bytes"},
        {"--data 0 A.S37", "--data 0: A.S37 holds 1 to 262144 data bytes"},
        {"--s1 --data 70000 A.S37", "--data 70000: A.S37 holds 1 to 65536 data bytes"},
        {"--seed 0x10 --data 10 A.S37", "--seed takes a decimal number, not '0x10'"},
        {"A.S37 010", "BYTES 10: a valid A.S37 is 59 to 655402 bytes"},
        {"A.S37 655403", "BYTES 655403: a valid A.S37 is 59 to 655402 bytes"},
        {"A.S37 99999999999999999999", "BYTES is a decimal number of bytes, not '99999999999999999999'"},
        {"--corrupt A.S37 99999999999", "BYTES 99999999999: a corrupt file is at most 4194304 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        CommandResult r = RunCommand(FLASHDL_IMAGE, c.args, dir);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), std::string("flashdl-image: ") + c.err);
        EXPECT_EQ(FileText(dir + "/A.S37"), "") << "a file was written";
    }
    // The ends of the range are sizes it makes.
    for (const char *args : {"A.S37 59", "B.S37 655402", "--data 262144 C.S37"}) {
        CommandResult r = RunCommand(FLASHDL_IMAGE, args, dir);
        EXPECT_EQ(r.code, 0) << args << ": " << r.err;
    }
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

// --force replaces a file, never what a symbolic link points to.
TEST(Programs, ImageWriterRefusesASymbolicLink)
{
    char tmpl[] = "/tmp/flashdl-programs-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string dir = tmpl;
    const std::string mine = "the user's own firmware\n";
    std::ofstream(dir + "/real.S37") << mine;
    for (const char *target : {"real.S37", "absent.S37"}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(symlink(target, (dir + "/VRNR2FW.S37").c_str()), 0);
        CommandResult r = RunCommand(FLASHDL_IMAGE, "--force VRNR2FW.S37 3000", dir);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "flashdl-image: VRNR2FW.S37 is a symbolic link: it and what it points to are left as they "
                         "are; name the file itself, or remove the link\n");
        EXPECT_EQ(FileText(dir + "/real.S37"), mine);
        struct stat st;
        EXPECT_NE(stat((dir + "/absent.S37").c_str(), &st), 0) << "written through the link";
        ASSERT_EQ(unlink((dir + "/VRNR2FW.S37").c_str()), 0);
    }
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

// Started with stdout closed, the image is not where the size line goes;
// a size line that cannot be written is said, and is no success.
TEST(Programs, ImageWriterWithStdoutClosedOrFull)
{
    char tmpl[] = "/tmp/flashdl-programs-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string dir = tmpl;
    struct Case {
        const char *redirect;
        int code;
        const char *err;
    } cases[] = {
        {">&-", 0, ""},
        {">/dev/full", 1, "flashdl-image: standard output: No space left on device: the size line is not all there\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.redirect);
        std::string cmd = "cd '" + dir + "' && rm -f BOOT2M01.S37 && '" FLASHDL_IMAGE "' BOOT2M01.S37 3000 " +
                          c.redirect + " 2>err.txt";
        int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.code);
        EXPECT_EQ(FileText(dir + "/err.txt"), c.err);
        std::string image = FileText(dir + "/BOOT2M01.S37");
        EXPECT_EQ(image.size(), 3000u);
        EXPECT_EQ(image.find("bytes"), std::string::npos) << "the size line went into the image";
    }
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
