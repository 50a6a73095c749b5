// The tty device against a pty pair made here: the far end is the master.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>
#include <string>

#include "DL.h"
#include "output_waits.h"
#include "support/child_wait.h"
#include "support/script_endpoint.h"

using namespace flashdl;
using namespace flashdl::test;

namespace {

class TtyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[128];
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        path_ = name;
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        map_ports(path_);
        memset(Com, 0, sizeof Com);
    }
    void TearDown() override
    {
        for (int i = 0; i < COM_PORTS; i++)
            CloseCOM(i);
        comm_reset();
        memset(Com, 0, sizeof Com);
        if (master_ >= 0)
            close(master_);
        if (slave_ >= 0)
            close(slave_);
    }

    // The kernel moves pty bytes on its own time: wait for them, not for a clock.
    static bool readable(int fd)
    {
        struct pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 5000) == 1;
    }
    std::string from_master()
    {
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = read(master_, buf, sizeof buf)) > 0)
            s.append(buf, static_cast<size_t>(n));
        return s;
    }
    void to_master(const std::string &s)
    {
        ASSERT_EQ(write(master_, s.data(), s.size()), ssize_t(s.size()));
        ASSERT_TRUE(readable(slave_));
    }
    static HANDLE h() { return Com[0].handler; }
    static COMSTAT stat()
    {
        COMSTAT s = {};
        DWORD e;
        EXPECT_TRUE(ClearCommError(h(), &e, &s));
        return s;
    }

    int master_ = -1, slave_ = -1;
    std::string path_;
};

TEST_F(TtyTest, ControlBlockBecomesTermios)
{
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
    struct termios t;
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB));
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));

    struct Case {
        DWORD baud;
        BYTE bits, parity, stop;
        tcflag_t set, clear;
    } cases[] = {
        {9600, 7, EVENPARITY, ONESTOPBIT, CS7 | PARENB, PARODD | CMSPAR | CSTOPB},
        {57600, 8, ODDPARITY, TWOSTOPBITS, CS8 | PARENB | PARODD | CSTOPB, CMSPAR},
        {115200, 8, MARKPARITY, ONESTOPBIT, CS8 | PARENB | CMSPAR | PARODD, CSTOPB},
        {115200, 6, SPACEPARITY, TWOSTOPBITS, CS6 | PARENB | CMSPAR | CSTOPB, PARODD},
        // One and a half stop bits go out as two, as a UART does at 5 bits.
        {115200, 5, NOPARITY, ONE5STOPBITS, CS5 | CSTOPB, PARENB},
        {12800, 8, NOPARITY, ONESTOPBIT, CS8, PARENB | CSTOPB},   // no B constant
        {256000, 8, NOPARITY, ONESTOPBIT, CS8, PARENB | CSTOPB},
    };
    for (const Case &c : cases) {
        DCB d;
        ASSERT_TRUE(GetCommState(h(), &d));
        d.BaudRate = c.baud;
        d.ByteSize = c.bits;
        d.Parity = c.parity;
        d.StopBits = c.stop;
        EXPECT_TRUE(SetCommState(h(), &d)) << c.baud;
        ASSERT_EQ(tcgetattr(slave_, &t), 0);
        // A pty keeps CS8 and clears PARENB whatever it is told; the rest shows.
        tcflag_t seen = ~tcflag_t(CSIZE | PARENB);
        EXPECT_EQ(t.c_cflag & (c.set | c.clear) & seen, c.set & seen) << c.baud;
        ASSERT_TRUE(GetCommState(h(), &d));
        EXPECT_EQ(d.BaudRate, c.baud);
    }
    DCB d;
    ASSERT_TRUE(GetCommState(h(), &d));
    d.ByteSize = 4;
    EXPECT_FALSE(SetCommState(h(), &d));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(TtyTest, BytesBothWaysAndTheQueueCounts)
{
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
    DWORD n;
    WriteFile(h(), "ATI3\r\n", 6, &n, &Com[0].o_tx);
    ASSERT_TRUE(readable(master_));
    EXPECT_EQ(from_master(), "ATI3\r\n");

    to_master("OK\r\n");
    EXPECT_EQ(stat().cbInQue, 4u);
    char buf[64] = {};
    DWORD got;
    ASSERT_TRUE(ReadFile(h(), buf, 4, &got, &Com[0].o_rx));
    EXPECT_EQ(std::string(buf, got), "OK\r\n");

    // Nothing there: the read pends, and completes with what then arrives.
    EXPECT_FALSE(ReadFile(h(), buf, sizeof buf, &got, &Com[0].o_rx));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    EXPECT_FALSE(GetOverlappedResult(h(), &Com[0].o_rx, &got, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));
    to_master("xyz");
    ASSERT_TRUE(GetOverlappedResult(h(), &Com[0].o_rx, &got, FALSE));
    EXPECT_EQ(std::string(buf, got), "xyz");
    EXPECT_TRUE(comm_event_signalled(Com[0].o_rx.hEvent));

    // More than the kernel takes at once: the rest waits in cbOutQue and
    // goes on as the far end reads; the write completes when all is out.
    std::string big(200000, 'F');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<char>('A' + i % 26);
    EXPECT_FALSE(WriteFile(h(), big.data(), DWORD(big.size()), &n, &Com[0].o_tx));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    EXPECT_GT(stat().cbOutQue, 100000u);
    std::string far;
    for (int i = 0; i < 10000 && far.size() < big.size(); i++) {
        readable(master_);
        far += from_master();
        stat();
    }
    EXPECT_EQ(far, big);
    EXPECT_EQ(stat().cbOutQue, 0u);
    ASSERT_TRUE(GetOverlappedResult(h(), &Com[0].o_tx, &n, FALSE));
    EXPECT_EQ(n, big.size());
}

// A tick's calls share one look at the line: what comes meanwhile is seen
// by the next message, a wait inside the message still ends when the bytes
// come, and outside any message every call looks afresh.
TEST_F(TtyTest, TheCallsOfOneMessageShareALookAndMissNothingAfterIt)
{
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
    char buf[16] = {};
    DWORD got = 0;
    {
        ClockMoment tick;
        EXPECT_EQ(stat().cbInQue, 0u);
        EXPECT_FALSE(ReadFile(h(), buf, 4, &got, &Com[0].o_rx));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
        to_master("OK\r\n");
        ASSERT_TRUE(GetOverlappedResult(h(), &Com[0].o_rx, &got, TRUE));
        EXPECT_EQ(std::string(buf, got), "OK\r\n");
    }
    {
        ClockMoment tick;
        EXPECT_EQ(stat().cbInQue, 0u);
        to_master("xyz");
    }
    {
        ClockMoment tick;
        EXPECT_EQ(stat().cbInQue, 3u) << "bytes that came during one message are missed by the next";
        ASSERT_TRUE(ReadFile(h(), buf, 3, &got, &Com[0].o_rx));
    }
    EXPECT_EQ(stat().cbInQue, 0u);
    to_master("!");
    EXPECT_EQ(stat().cbInQue, 1u);
}

// The system looks at its port once a tick, and a pty's buffer drains in
// less: what the kernel could not take goes on from the idle wait as soon as
// there is room, with no call on the port in between, and the write still
// completes only at a look, with every byte in order.
TEST_F(TtyTest, HeldOutputGoesOnFromTheIdleWaitBetweenLooks)
{
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
    std::string big(60000, 'F');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<char>('a' + i % 26);
    DWORD n;
    EXPECT_FALSE(WriteFile(h(), big.data(), DWORD(big.size()), &n, &Com[0].o_tx));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    std::string far;
    int pushes = 0;
    for (int i = 0; i < 10000 && far.size() < big.size(); i++) {
        ASSERT_TRUE(readable(master_)) << "nothing more came after " << far.size() << " bytes";
        far += from_master();
        std::vector<struct pollfd> set;
        output_waits_poll_set(&set);
        if (set.empty())
            continue;  // all handed to the kernel: the rest is only to read
        ASSERT_EQ(set.size(), 1u);
        ASSERT_EQ(poll(set.data(), set.size(), 5000), 1) << "the port never had room again";
        output_waits_ready(set);
        pushes++;
    }
    EXPECT_EQ(far, big);
    EXPECT_GT(pushes, 0);
    std::vector<struct pollfd> none;
    output_waits_poll_set(&none);
    EXPECT_TRUE(none.empty()) << "a port that holds nothing is still waited on";
    EXPECT_FALSE(comm_event_signalled(Com[0].o_tx.hEvent)) << "a write completed with no look at the port";
    EXPECT_EQ(stat().cbOutQue, 0u);
    ASSERT_TRUE(GetOverlappedResult(h(), &Com[0].o_tx, &n, FALSE));
    EXPECT_EQ(n, big.size());
}

// The far end sends without pause, faster than the host reads: every look
// at the port takes at most what a read asks for and returns, so a step's
// 30 ticks keep their pace. The bound is generous for a loaded machine.
TEST_F(TtyTest, AFloodLeavesEveryCallBoundedAndTheTicksOnTime)
{
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
    std::atomic<bool> stop{false};
    int fd = master_;
    std::thread flood([fd, &stop] {
        std::vector<char> junk(4096, 'x');
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stop && std::chrono::steady_clock::now() < end) {
            struct pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, 100) == 1 && write(fd, junk.data(), junk.size()) < 0 && errno != EAGAIN)
                break;
        }
    });
    std::vector<BYTE> buf(20480);
    auto start = std::chrono::steady_clock::now();
    double longest = 0;
    for (int tick = 0; tick < 30; tick++) {
        auto t0 = std::chrono::steady_clock::now();
        COMSTAT cs = stat();
        DWORD n = 0;
        if (!ReadFile(h(), buf.data(), std::min<DWORD>(cs.cbInQue, DWORD(buf.size())), &n, &Com[0].o_rx)) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
        }
        CancelIo(h());
        longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        poll(nullptr, 0, 100);  // the tick's own period
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    flood.join();
    printf("pty flood: 30 ticks of 100 ms took %.2f s, the longest look at the port %.1f ms\n", took, longest * 1000);
    EXPECT_LT(longest, 0.25);
    EXPECT_LT(took, 6.0);
}

TEST_F(TtyTest, APtyHasNoModemLinesSoTheyReadAsOn)
{
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
    DWORD st = 0;
    ASSERT_TRUE(GetCommModemStatus(h(), &st));
    EXPECT_EQ(st, DWORD(MS_CTS_ON | MS_DSR_ON));
    EXPECT_FALSE(stat().fCtsHold);
    EXPECT_TRUE(EscapeCommFunction(h(), CLRDTR));
    DWORD mask;
    EXPECT_FALSE(WaitCommEvent(h(), &mask, &Com[0].o));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    EXPECT_EQ(CloseCOM(0), 1);
}

TEST_F(TtyTest, OpenIsExclusiveHereAndForOtherPrograms)
{
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                          nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "COM1 (" + path_ + "): busy: open already in this program, for another COM port"),
              std::string::npos);
    // Another program takes the same lock and finds it held.
    int other = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(CloseCOM(0), 1);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
}

// A child process that holds the pty as `hold` does, under the name `name`,
// until it is ended; its pid once it holds it. It first closes `inherited`
// (the test's own ends of the pty): another program would not have them.
template <typename Hold>
pid_t held_elsewhere(const char *name, Hold hold, std::initializer_list<int> inherited = {})
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_NAME, name);
        for (int fd : inherited)
            close(fd);
        char ok = hold() ? 1 : 0;
        if (write(ready[1], &ok, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    if (read(ready[0], &ok, 1) != 1 || !ok) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    close(ready[0]);
    return pid;
}

// Ends a child of held_elsewhere, waiting 5 s at most for it to go.
void end_child(pid_t pid, const char *name)
{
    kill(pid, SIGTERM);
    int status;
    if (!flashdl::test::WaitChild(pid, 5000, &status))
        ADD_FAILURE() << name << " (pid " << pid << ") did not end on SIGTERM within 5 s";
}

// A child of held_elsewhere, ended when it goes out of scope whatever failed.
struct HeldElsewhere {
    pid_t pid;
    const char *name;
    ~HeldElsewhere()
    {
        if (pid > 0)
            end_child(pid, name);
    }
};

// Beside the pty's far end (a child that keeps the master and the slave, as
// the modem simulator does), which never counts as a user of the port.
TEST_F(TtyTest, ABusyDeviceNamesItsHolderAndStaysAbsent)
{
    HeldElsewhere far_end{held_elsewhere("flashdl-modem", [] { return true; }), "the far end"};
    // Here the pty is ours only through our ports, as in the program.
    close(slave_);
    slave_ = -1;
    ASSERT_GT(far_end.pid, 0);
    std::string path = path_;
    struct Case {
        const char *what, *name;
        std::function<bool()> hold;
    } cases[] = {
        {"a terminal program with a flock", "minicom",
         [path] {
             int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
             return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
         }},
        {"a second instance of ours", "flashdl", [] { return InitCOM(0, 115200, 0, 8, 0, 0, 0) == 1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HeldElsewhere held{held_elsewhere(c.name, c.hold, {master_, slave_}), c.name};
        pid_t holder = held.pid;
        ASSERT_GT(holder, 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 0);
        EXPECT_EQ(ErrorState, -6);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "flashdl: COM1 (" + path_ + "): busy: in use by " + c.name + " (pid " + std::to_string(holder) +
                      "); close it there, or end that program, and try again\n");
        end_child(holder, c.name);
        held.pid = -1;
        EXPECT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1) << "free again once the holder has ended";
        EXPECT_EQ(CloseCOM(0), 1);
        map_ports(path_);  // and the reasons told are forgotten
    }
    // The same pty mapped twice: our own port is the one to name, not the far end.
    map_ports(path_, path_);
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(InitCOM(1, 115200, 0, 8, 0, 0, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "flashdl: COM2 (" + path_ +
                  "): busy: open already in this program, for another COM port mapped to the same device\n");
}

TEST_F(TtyTest, CloseGivesBackTheTerminalSettingsAsFound)
{
    struct termios before;
    ASSERT_EQ(tcgetattr(slave_, &before), 0);
    before.c_lflag |= ICANON | ECHO;
    cfsetospeed(&before, B9600);
    cfsetispeed(&before, B9600);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &before), 0);
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
    struct termios during;
    ASSERT_EQ(tcgetattr(slave_, &during), 0);
    EXPECT_FALSE(during.c_lflag & ECHO);
    EXPECT_EQ(SetFlow(0, 0), 1);
    EXPECT_EQ(CloseCOM(0), 1);
    struct termios after;
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), speed_t(B9600));
}

TEST_F(TtyTest, RefusedPathsSayWhyOncePerDevice)
{
    char file[] = "/tmp/flashdl-notatty-XXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    char folder[] = "/tmp/flashdl-notatty-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string fifo = std::string(folder) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string instead = "; name the modem's serial device, such as /dev/ttyUSB0 or one in /dev/serial/by-id";
    struct Case {
        std::string path, reason;
    } cases[] = {
        {"/nonexistent/ttyQ9", "missing"},
        {file, "not a tty: a plain file" + instead},
        {"/dev/null", "not a tty: a device that is not a terminal" + instead},
        {folder, "not a tty: a folder" + instead},
        {fifo, "not a tty: a FIFO" + instead},
        // Its holders are every pty's far end, and each open makes a pty.
        {"/dev/ptmx", "not a serial device: /dev/ptmx makes a new pseudo-terminal at every open" + instead +
                          ", or a pty by its own name (/dev/pts/N, or the link flashdl-modem --link made)"},
    };
    for (const Case &c : cases) {
        map_ports(c.path);
        for (int attempt = 0; attempt < 2; attempt++) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 0);
            EXPECT_EQ(ErrorState, -6);
            std::string err = testing::internal::GetCapturedStderr();
            if (attempt == 0)
                EXPECT_EQ(err, "flashdl: COM1 (" + c.path + "): " + c.reason +
                                   (c.reason == "missing" ? ": no such device\n" : "\n"));
            else
                EXPECT_EQ(err, "");
        }
    }
    unlink(file);
    unlink(fifo.c_str());
    rmdir(folder);
}

TEST_F(TtyTest, FarSideGoneFailsEveryRequestWith22)
{
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
    char buf[8];
    DWORD got;
    EXPECT_FALSE(ReadFile(h(), buf, sizeof buf, &got, &Com[0].o_rx));
    close(master_);
    master_ = -1;
    EXPECT_FALSE(GetOverlappedResult(h(), &Com[0].o_rx, &got, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_COMMAND));
    COMSTAT s;
    DWORD e;
    EXPECT_FALSE(ClearCommError(h(), &e, &s));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_COMMAND));
    EXPECT_FALSE(WriteFile(h(), "AT\r", 3, &got, &Com[0].o_tx));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_COMMAND));
    EXPECT_FALSE(ReadFile(h(), buf, 0, &got, &Com[0].o_rx));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_COMMAND));
    EXPECT_EQ(SetFlow(0, 0), 0);
    EXPECT_EQ(CloseCOM(0), 1);
}

}  // namespace
