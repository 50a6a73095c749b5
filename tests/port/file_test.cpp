// _lopen / _lread / _lclose, and events, on the handle table.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/script_endpoint.h"

using namespace flashdl;

namespace {

TEST(Files, ReadInChunksToTheEnd)
{
    char path[] = "/tmp/flashdl-image-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string data(45000, 'S');
    ASSERT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
    close(fd);

    HFILE f = _lopen(path, OF_READ);
    ASSERT_NE(f, HFILE_ERROR);
    EXPECT_NE(f, 0);
    static char buf[20000];
    EXPECT_EQ(_lread(f, buf, 20000), 20000u);
    EXPECT_EQ(_lread(f, buf, 20000), 20000u);
    EXPECT_EQ(_lread(f, buf, 20000), 5000u);
    EXPECT_EQ(_lread(f, buf, 20000), 0u);
    EXPECT_EQ(_lclose(f), 0);
    EXPECT_EQ(_lclose(f), HFILE_ERROR);
    EXPECT_EQ(_lread(f, buf, 1), UINT(HFILE_ERROR));
    unlink(path);
}

TEST(Files, MissingDirectoryAndBogusHandlesFail)
{
    EXPECT_EQ(_lopen("/nonexistent/FIRMWARE.S37", OF_READ), HFILE_ERROR);
    EXPECT_EQ(_lopen("/tmp", OF_READ), HFILE_ERROR);
    EXPECT_EQ(_lopen(nullptr, OF_READ), HFILE_ERROR);
    char buf[4];
    for (HFILE bad : {0, -1, 12345})
        EXPECT_EQ(_lread(bad, buf, 4), UINT(HFILE_ERROR));
    // An event handle is not a file.
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(_lread(static_cast<HFILE>(reinterpret_cast<uintptr_t>(e)), buf, 4), UINT(HFILE_ERROR));
    CloseHandle(e);
}

// Only a regular file is an image: anything else fails at once, and a FIFO
// nobody writes to must not hold the thread in open(). If it did, the alarm
// would end the test binary instead of letting it hang.
TEST(Files, WhatIsNotARegularFileFailsWithoutBlocking)
{
    char dir[] = "/tmp/flashdl-files-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    ASSERT_EQ(mkfifo((d + "/FIFO.S37").c_str(), 0600), 0);
    std::ofstream(d + "/REAL.S37") << "S0030000FC\n";
    ASSERT_EQ(symlink((d + "/REAL.S37").c_str(), (d + "/LINK.S37").c_str()), 0);
    ASSERT_EQ(symlink((d + "/FIFO.S37").c_str(), (d + "/LINKFIFO.S37").c_str()), 0);
    struct Case {
        std::string path;
        bool opens;
    } cases[] = {
        {d + "/FIFO.S37", false},
        {d + "/LINKFIFO.S37", false},
        {"/dev/null", false},
        {d, false},
        {d + "/REAL.S37", true},
        {d + "/LINK.S37", true},
    };
    for (const Case &c : cases) {
        alarm(10);
        HFILE f = _lopen(c.path.c_str(), OF_READ);
        alarm(0);
        EXPECT_EQ(f != HFILE_ERROR, c.opens) << c.path;
        if (f != HFILE_ERROR) {
            // Reads of an opened image are ordinary blocking reads to its end.
            char buf[64];
            EXPECT_EQ(_lread(f, buf, sizeof buf), 11u) << c.path;
            EXPECT_EQ(_lclose(f), 0);
        }
    }
    for (const char *n : {"/FIFO.S37", "/REAL.S37", "/LINK.S37", "/LINKFIFO.S37"})
        unlink((d + n).c_str());
    rmdir(dir);
}

// A name in another letter case is the file, as on the system's own
// platform; the exact name wins when it is there; two others are refused.
TEST(Files, ANameInAnyLetterCaseOpensTheOneFileOfThatName)
{
    char dir[] = "/tmp/flashdl-files-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    std::ofstream(d + "/boot2m01.s37") << "lower\n";
    std::ofstream(d + "/VRNR2FW.S37") << "exact\n";
    std::ofstream(d + "/vrnr2fw.s37") << "other\n";
    std::ofstream(d + "/qlm.s37") << "one\n";
    std::ofstream(d + "/Qlm.S37") << "two\n";
    struct Case {
        const char *name;
        const char *content;  // null: refused
    } cases[] = {
        {"/BOOT2M01.S37", "lower\n"},
        {"/VRNR2FW.S37", "exact\n"},
        {"/QLM.S37", nullptr},
        {"/QLM2.S37", nullptr},
    };
    for (const Case &c : cases) {
        HFILE f = _lopen((d + c.name).c_str(), OF_READ);
        ASSERT_EQ(f != HFILE_ERROR, c.content != nullptr) << c.name;
        if (f == HFILE_ERROR)
            continue;
        char buf[16] = "";
        EXPECT_EQ(std::string(buf, _lread(f, buf, sizeof buf)), c.content) << c.name;
        EXPECT_EQ(_lclose(f), 0);
    }
    ASSERT_EQ(std::system(("rm -rf '" + d + "'").c_str()), 0);
}

TEST(Events, AutoAndManualReset)
{
    HANDLE a = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE m = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(a, m);
    EXPECT_FALSE(comm_event_take(a));
    EXPECT_TRUE(SetEvent(a));
    EXPECT_TRUE(comm_event_take(a));
    EXPECT_FALSE(comm_event_take(a));
    EXPECT_TRUE(comm_event_take(m));
    EXPECT_TRUE(comm_event_take(m));
    EXPECT_TRUE(ResetEvent(m));
    EXPECT_FALSE(comm_event_signalled(m));
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_FALSE(SetEvent(a));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    CloseHandle(m);
}

}  // namespace
