// _lopen / _lread / _lclose, and events, on the handle table.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
