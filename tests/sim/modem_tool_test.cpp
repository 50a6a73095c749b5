// flashdl-modem on a pty: prints the slave, answers over it, leaves cleanly
// on SIGTERM with its summary. Every wait is bounded and waits on readiness.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <cstring>
#include <string>

#include "image_writer.h"
#include "support/child_wait.h"

namespace {

struct Child {
    pid_t pid = -1;
    int out = -1;  // its stdout
};

// `err`: where its stderr goes (a file's descriptor); /dev/null by default.
// `cwd`: the folder it runs in, "" for this one.
Child start(const std::vector<std::string> &args, int err = -1, const std::string &cwd = "")
{
    int p[2];
    if (pipe(p)) return {};
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        close(p[1]);
        dup2(err >= 0 ? err : open("/dev/null", O_WRONLY), 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char *> argv;
        argv.push_back((char *)FLASHDL_MODEM);
        for (const auto &a : args) argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(FLASHDL_MODEM, argv.data());
        _exit(127);
    }
    close(p[1]);
    c.out = p[0];
    return c;
}

// Reads from fd until `until` is in the text, EOF, or ms pass without data.
std::string read_until(int fd, const std::string &until, int ms = 5000)
{
    std::string got;
    for (;;) {
        if (!until.empty() && got.find(until) != std::string::npos) return got;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return got;
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return got;
        got.append(buf, n);
    }
}

bool write_all(int fd, const std::string &s)
{
    size_t done = 0;
    while (done < s.size()) {
        pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, 5000) <= 0) return false;
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno != EAGAIN) return false;
        if (n > 0) done += n;
    }
    return true;
}

// Waits, bounded, for the child to end, reading the rest of its stdout.
int finish(Child &c, std::string *rest)
{
    *rest = read_until(c.out, "", 5000);
    int status = -1;
    return flashdl::test::WaitChild(c.pid, 5000, &status) ? status : -1;
}

TEST(ModemTool, RoundTripOverPty)
{
    // A folder of its own: another run of this test (another build) may be going.
    std::string dir = testing::TempDir() + "/flashdl-modem-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(&dir[0]));
    std::string link = dir + "/modem";
    std::string img, why;
    ASSERT_TRUE(flashdl::image_for_name("VRXT0FW.HEX", 6000, 3, &img, &why)) << why;
    std::ofstream(dir + "/VRXT0FW.HEX", std::ios::binary) << img;
    Child c = start({"--model", "VRXT0,id=TRV2022,flash-ms=100", "--link", link, "--images", dir});
    ASSERT_GT(c.pid, 0);
    std::string first = read_until(c.out, "\n");
    ASSERT_FALSE(first.empty()) << "no slave path printed";
    std::string slave = first.substr(0, first.find('\n'));
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(slave, target);

    int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B115200);
    tcsetattr(fd, TCSANOW, &t);

    ASSERT_TRUE(write_all(fd, "ATI10\r\n"));
    EXPECT_NE(read_until(fd, "OK\r\n").find("QUILMO"), std::string::npos);
    ASSERT_TRUE(write_all(fd, "ATI9\r\n"));
    EXPECT_NE(read_until(fd, "OK\r\n").find("TRV2022"), std::string::npos);
    // Host settings other than 115200 8N1: no answer.
    cfsetspeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
    ASSERT_TRUE(write_all(fd, "AT\r"));
    std::string garbled = read_until(fd, "OK\r\n", 500);
    EXPECT_EQ(garbled.find("OK"), std::string::npos) << garbled;
    cfsetspeed(&t, B115200);
    tcsetattr(fd, TCSANOW, &t);
    ASSERT_TRUE(write_all(fd, "ATGBOOT5\r\n"));
    EXPECT_NE(read_until(fd, "Boot>\r\n").find("Boot>"), std::string::npos);
    ASSERT_TRUE(write_all(fd, "AT{A}\r"));
    EXPECT_NE(read_until(fd, "HEX>\r\n").find("HEX>"), std::string::npos);
    ASSERT_TRUE(write_all(fd, img));
    EXPECT_NE(read_until(fd, "Boot>\r\n").find("Boot>"), std::string::npos);

    // Input is ignored while it reboots; then ATGM leaves the boot monitor.
    bool code = false;
    for (int i = 0; i < 8 && !code; i++) {
        ASSERT_TRUE(write_all(fd, "ATGM\r\n"));
        code = read_until(fd, "Code\r\n", 400).find("Code") != std::string::npos;
    }
    EXPECT_TRUE(code);
    close(fd);

    kill(c.pid, SIGTERM);
    std::string rest;
    int status = finish(c, &rest);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The verdict in words first, then the summary (the garbled AT is none).
    size_t nl = rest.find('\n');
    ASSERT_NE(nl, std::string::npos) << rest;
    EXPECT_EQ(rest.substr(0, nl).find("the flash would hold the images: VRXT0FW.HEX went whole into flash ("), 0u)
        << rest;
    EXPECT_NE(rest.find("; the flash matches VRXT0FW.HEX byte for byte\n"), std::string::npos) << rest;
    EXPECT_EQ(rest.substr(nl + 1), "commands 5, images 1: flash written and matches the image\n");
    struct stat st;
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link is left behind";
    close(c.out);
    unlink((dir + "/VRXT0FW.HEX").c_str());
    rmdir(dir.c_str());
}

// --link PATH over what may already be there: only a symbolic link is ever
// replaced; anything else is the user's and is refused, untouched. At exit
// the link goes only while it still points to this run's pty.
TEST(ModemTool, LinkReplacesOnlyALinkAndRemovesOnlyItsOwn)
{
    enum class Before { nothing, file, folder, dangling_link, old_own_link };
    struct Case {
        const char *name;
        Before before;
        bool refused;
    } cases[] = {
        {"nothing there", Before::nothing, false},
        {"a file with content", Before::file, true},
        {"a folder", Before::folder, true},
        {"a dangling link", Before::dangling_link, false},
        {"our own link from an earlier run", Before::old_own_link, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::string dir = testing::TempDir() + "/flashdl-modem-link-XXXXXX";
        ASSERT_TRUE(mkdtemp(&dir[0]));
        std::string link = dir + "/modem";
        if (k.before == Before::file) {
            FILE *f = fopen(link.c_str(), "w");
            fputs("S00600004844521B\r\n", f);
            fclose(f);
        }
        int made = 0;
        if (k.before == Before::folder) made = mkdir(link.c_str(), 0700);
        if (k.before == Before::dangling_link) made = symlink((dir + "/gone").c_str(), link.c_str());
        if (k.before == Before::old_own_link) made = symlink("/dev/pts/999999", link.c_str());
        ASSERT_EQ(made, 0);

        Child c = start({"--model", "VRNR2", "--link", link});
        std::string rest;
        if (k.refused) {
            int status = finish(c, &rest);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_NE(WEXITSTATUS(status), 0);
            EXPECT_EQ(rest, "") << "no pty is offered";
            struct stat st;
            ASSERT_EQ(lstat(link.c_str(), &st), 0);
            if (k.before == Before::file) {
                std::ifstream in(link);
                std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                EXPECT_EQ(content, "S00600004844521B\r\n");
            } else {
                EXPECT_TRUE(S_ISDIR(st.st_mode));
            }
        } else {
            std::string slave = read_until(c.out, "\n");
            ASSERT_FALSE(slave.empty());
            slave.pop_back();
            char target[256] = {};
            ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
            EXPECT_EQ(std::string(target), slave);
            kill(c.pid, SIGTERM);
            finish(c, &rest);
            struct stat st;
            EXPECT_NE(lstat(link.c_str(), &st), 0) << "its own link is removed";
        }
        close(c.out);
        std::string rm = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(rm.c_str()), 0);
    }
}

// A second modem on the link of one still running would cut the first off
// from its host: refused, naming the first by its pid, and the link stays
// the first's until that one ends and removes it.
TEST(ModemTool, RefusesTheLinkOfAModemStillRunning)
{
    std::string dir = testing::TempDir() + "/flashdl-modem-link-XXXXXX";
    ASSERT_TRUE(mkdtemp(&dir[0]));
    std::string link = dir + "/modem", err_path = dir + "/second.err";
    Child first = start({"--model", "VRNR2", "--link", link});
    std::string slave = read_until(first.out, "\n");
    ASSERT_FALSE(slave.empty());
    slave.pop_back();

    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(err, 0);
    Child second = start({"--model", "VRXT0", "--link", link}, err);
    close(err);
    std::string rest;
    int status = finish(second, &rest);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(rest, "") << "no pty is offered";
    std::ifstream in(err_path);
    std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(said, "flashdl-modem: --link " + link + ": the link of the simulated modem that pid " +
                        std::to_string(first.pid) + " runs on " + slave + ": nothing done; end that one first (kill " +
                        std::to_string(first.pid) + ") or name another path\n");
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), slave) << "the link is still the first modem's";

    kill(first.pid, SIGTERM);
    status = finish(first, &rest);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat st;
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "the first removes its own link";
    close(first.out);
    close(second.out);
    std::string rm = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
}

// A link that someone pointed elsewhere during the run is no longer ours.
TEST(ModemTool, LeavesALinkThatNoLongerPointsToItsPty)
{
    std::string dir = testing::TempDir() + "/flashdl-modem-link-XXXXXX";
    ASSERT_TRUE(mkdtemp(&dir[0]));
    std::string link = dir + "/modem";
    Child c = start({"--model", "VRNR2", "--link", link});
    ASSERT_FALSE(read_until(c.out, "\n").empty());
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    kill(c.pid, SIGTERM);
    std::string rest;
    finish(c, &rest);
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/null");
    close(c.out);
    std::string rm = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
}

std::string file_text(const std::string &path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// --images names a folder, checked as the modem starts: no folder there is
// a wrong argument, never a comparison with the files of another.
TEST(ModemTool, ImagesMustBeAFolderAtStartUp)
{
    std::string dir = testing::TempDir() + "/flashdl-modem-images-XXXXXX";
    ASSERT_TRUE(mkdtemp(&dir[0]));
    std::ofstream(dir + "/file") << "S9030000FC\r\n";
    struct Case {
        const char *images, *said;
    } cases[] = {
        {"/gone", "flashdl-modem: --images DIR/gone: no such folder\n"},
        {"/file", "flashdl-modem: --images DIR/file: not a folder\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.images);
        int err = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        Child c = start({"--model", "VRNR2", "--images", dir + k.images}, err);
        close(err);
        std::string rest;
        int status = finish(c, &rest);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_EQ(rest, "") << "no pty is offered";
        std::string said = file_text(dir + "/err");
        EXPECT_EQ(said.substr(0, said.find('\n') + 1), std::regex_replace(k.said, std::regex("DIR"), dir));
        close(c.out);
    }
    std::string rm = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
}

// A link named from the folder the modem runs in is removed at exit,
// though the images are looked for in another.
TEST(ModemTool, RemovesARelativeLink)
{
    std::string dir = testing::TempDir() + "/flashdl-modem-rel-XXXXXX";
    ASSERT_TRUE(mkdtemp(&dir[0]));
    ASSERT_EQ(mkdir((dir + "/images").c_str(), 0700), 0);
    Child c = start({"--model", "VRNR2", "--link", "modem", "--images", "images"}, -1, dir);
    ASSERT_FALSE(read_until(c.out, "\n").empty());
    struct stat st;
    ASSERT_EQ(lstat((dir + "/modem").c_str(), &st), 0);
    kill(c.pid, SIGTERM);
    std::string rest;
    int status = finish(c, &rest);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(rest.find("no image reached the modem"), std::string::npos) << rest;
    EXPECT_NE(lstat((dir + "/modem").c_str(), &st), 0) << "the link is left behind";
    close(c.out);
    std::string rm = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
}

// Its stdout closed, the pty must not take that descriptor (the host would
// read the modem's own lines); a verdict that cannot be written is said on
// stderr and is exit 1.
TEST(ModemTool, StdoutClosedOrFull)
{
    std::string dir = testing::TempDir() + "/flashdl-modem-out-XXXXXX";
    ASSERT_TRUE(mkdtemp(&dir[0]));
    std::string link = dir + "/modem";
    struct Case {
        const char *name;
        bool closed;  // else /dev/full
        int code;
        const char *err_has;
    } cases[] = {
        {"closed", true, 0, ""},
        {"full", false, 1, "flashdl-modem: standard output: No space left on device: the verdict is not all there\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(err[0]);
            dup2(err[1], 2);
            if (k.closed)
                close(1);
            else
                dup2(open("/dev/full", O_WRONLY), 1);
            execl(FLASHDL_MODEM, FLASHDL_MODEM, "--model", "VRNR2", "--link", link.c_str(), (char *)nullptr);
            _exit(127);
        }
        close(err[1]);
        Child c{pid, err[0]};  // its stderr, read as its stdout is elsewhere
        std::string said = read_until(c.out, "modem on ");
        ASSERT_NE(said.find("modem on "), std::string::npos) << said;
        for (int fd = 0; fd <= 2; fd++) {
            char target[256] = {};
            std::string at = "/proc/" + std::to_string(c.pid) + "/fd/" + std::to_string(fd);
            EXPECT_GT(readlink(at.c_str(), target, sizeof target - 1), 0) << at;
            EXPECT_STRNE(target, "/dev/ptmx") << "the pty took descriptor " << fd;
        }
        int host = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(host, 0);
        kill(c.pid, SIGTERM);
        std::string rest;
        int status = finish(c, &rest);
        said += rest;
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), k.code) << said;
        EXPECT_NE(said.find(k.err_has), std::string::npos) << said;
        std::string heard = read_until(host, "", 200);
        EXPECT_EQ(heard, "") << "the host read the modem's own lines";
        close(host);
        close(c.out);
    }
    std::string rm = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
}

// A wrong argument names what is wrong, its text from outside escaped,
// and points to --help; the help fits 80 columns.
TEST(ModemTool, WrongArgumentsAreSaidAndTheHelpFits)
{
    std::string dir = testing::TempDir() + "/flashdl-modem-args-XXXXXX";
    ASSERT_TRUE(mkdtemp(&dir[0]));
    struct Case {
        std::vector<std::string> args;
        const char *said;  // the first line of stderr, after "flashdl-modem: "
    } cases[] = {
        {{"--model", "VRNR9\x1b[2J"}, "--model VRNR9\\x1B[2J: unknown model token \"VRNR9\\x1B[2J\" (VRNR2 VRXR2 VRNR0 VRXR0 QLM2 QLM VRNT0 VRXT0 "
         "absent)"},
        {{"--model", "VRNR2", "--model", "QLM"}, "--model given twice (VRNR2 and QLM): one model a modem, its options after it"},
        {{"--model", "VRNR2,latency=x"}, "--model VRNR2,latency=x: option latency: not a time in milliseconds: \"x\""},
        {{"--model", "VRNR2", "drop-at=99999999999999999999999"},
         "--model VRNR2,drop-at=99999999999999999999999: option drop-at: not a byte count: \"99999999999999999999999\""},
        {{"--model", "VRNR2", "--link", dir + "/\x07" "bell"}, ""},  // a folder is there: refused, exit 1
    };
    ASSERT_EQ(mkdir((dir + "/\x07" "bell").c_str(), 0700), 0);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.args[1]);
        int err = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        Child c = start(k.args, err);
        close(err);
        std::string rest;
        int status = finish(c, &rest);
        close(c.out);
        std::string said = file_text(dir + "/err");
        EXPECT_TRUE(WIFEXITED(status)) << status << ": it ran on";
        EXPECT_EQ(rest, "");
        if (!*k.said) {  // --link: the path escaped
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_NE(said.find("--link " + dir + "/\\x07bell: a folder is there"), std::string::npos) << said;
            EXPECT_EQ(said.find('\x07'), std::string::npos) << said;
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_EQ(said.substr(0, said.find('\n')), std::string("flashdl-modem: ") + k.said);
        EXPECT_NE(said.find("\nTry 'flashdl-modem --help' for more information.\n"), std::string::npos) << said;
    }
    Child help = start({"--help"});
    std::string text;
    finish(help, &text);
    close(help.out);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    std::string rm = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
}

// SIGHUP (its terminal closed) ends it as SIGTERM and SIGINT do: the
// verdict said, exit 0, its link removed.
TEST(ModemTool, EndsAlikeOnEachSignal)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        std::string dir = testing::TempDir() + "/flashdl-modem-sig-XXXXXX";
        ASSERT_TRUE(mkdtemp(&dir[0]));
        std::string link = dir + "/modem";
        Child c = start({"--model", "VRNR2", "--link", link});
        ASSERT_FALSE(read_until(c.out, "\n").empty());
        kill(c.pid, sig);
        std::string rest;
        int status = finish(c, &rest);
        close(c.out);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(rest.find("no image reached the modem"), 0u) << rest;
        struct stat st;
        EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link is left behind";
        rmdir(dir.c_str());
    }
}

TEST(ModemTool, RefusesAnUnknownModel)
{
    Child c = start({"--model", "VRNR9"});
    std::string rest;
    int status = finish(c, &rest);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(rest, "");
    close(c.out);
}

}  // namespace
