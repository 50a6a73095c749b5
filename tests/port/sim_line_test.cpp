// The simulated line through the Win32 calls, on the virtual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "faults.h"
#include "support/script_endpoint.h"
#include "trace.h"

using namespace flashdl;
using namespace flashdl::test;

namespace {

class SimLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock_use_virtual();
        map_ports("sim:SCRIPT");
    }
    void TearDown() override { comm_reset(); }

    // Opened as InitCOM opens it: 8N1 at `baud`, CTS flow control as asked.
    HANDLE open(int com = 1, DWORD baud = 115200, bool cts_flow = false, BYTE bits = 8, BYTE parity = 0,
                BYTE stop = 0)
    {
        char name[8];
        snprintf(name, sizeof name, "COM%d", com);
        HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        DCB d;
        EXPECT_TRUE(GetCommState(h, &d));
        d.BaudRate = baud;
        d.ByteSize = bits;
        d.Parity = parity;
        d.StopBits = stop;
        d.fOutxCtsFlow = cts_flow;
        EXPECT_TRUE(SetCommState(h, &d));
        EXPECT_TRUE(SetupComm(h, 0x5000, 0x5000));
        EXPECT_TRUE(SetCommMask(h, EV_CTS | EV_DSR));
        return h;
    }
    static OVERLAPPED record()
    {
        OVERLAPPED o = {};
        o.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        return o;
    }
    static COMSTAT stat(HANDLE h)
    {
        COMSTAT s = {};
        DWORD e;
        EXPECT_TRUE(ClearCommError(h, &e, &s));
        return s;
    }
};

TEST_F(SimLineTest, TwentyThousandBytesLeaveTheQueueIn1736ms)
{
    HANDLE h = open();
    OVERLAPPED o = record();
    std::string data(20000, 'S');
    DWORD put = 7;
    EXPECT_FALSE(WriteFile(h, data.data(), 20000, &put, &o));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);

    clock_advance_to(1735 * kMs);
    EXPECT_GT(stat(h).cbOutQue, 0u);
    DWORD n;
    EXPECT_FALSE(GetOverlappedResult(h, &o, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    EXPECT_FALSE(comm_event_signalled(o.hEvent));

    clock_advance_to(1737 * kMs);
    EXPECT_EQ(stat(h).cbOutQue, 0u);
    EXPECT_TRUE(comm_event_signalled(o.hEvent));
    EXPECT_TRUE(GetOverlappedResult(h, &o, &n, FALSE));
    EXPECT_EQ(n, 20000u);
    ScriptEndpoint *ep = script(1);
    ASSERT_EQ(ep->received.size(), 20000u);
    // 20000 characters of 10 bits at 115200, exact to the nanosecond.
    EXPECT_EQ(ep->received_at.back(), 1736111111u);
    EXPECT_FALSE(ep->time_went_back);
}

TEST_F(SimLineTest, CharacterTimeCountsEveryBit)
{
    struct Case {
        DWORD baud;
        BYTE bits, parity, stop;
        nsec hundred;  // when the 100th character has arrived
    } cases[] = {
        {115200, 8, NOPARITY, ONESTOPBIT, 8680555},   // 10 bits
        {115200, 7, EVENPARITY, ONESTOPBIT, 8680555}, // 10 bits
        {115200, 8, ODDPARITY, TWOSTOPBITS, 10416666},  // 12 bits
        {115200, 5, NOPARITY, ONE5STOPBITS, 6510416},   // 7.5 bits
        {9600, 8, MARKPARITY, ONESTOPBIT, 114583333},   // 11 bits
        {256000, 8, NOPARITY, ONESTOPBIT, 3906250},
    };
    for (const Case &c : cases) {
        map_ports("sim:SCRIPT");
        clock_use_virtual();
        HANDLE h = open(1, c.baud, false, c.bits, c.parity, c.stop);
        OVERLAPPED o = record();
        std::string data(100, 'x');
        WriteFile(h, data.data(), 100, nullptr, &o);
        clock_advance_to(kSec);
        stat(h);
        ScriptEndpoint *ep = script(1);
        ASSERT_EQ(ep->received.size(), 100u);
        EXPECT_EQ(ep->received_at.back(), c.hundred) << c.baud << " " << int(c.bits) << int(c.parity) << int(c.stop);
        ASSERT_FALSE(ep->settings.empty());
        EXPECT_EQ(ep->settings.back().data_bits, c.bits);
    }
}

TEST_F(SimLineTest, CtsOffHoldsOutputUnderFlowControlOnly)
{
    map_ports("sim:SCRIPT,cts-off");
    HANDLE h = open(1, 115200, true);
    // Held with nothing queued: this is how a port without a modem looks.
    EXPECT_TRUE(stat(h).fCtsHold);
    OVERLAPPED o = record();
    WriteFile(h, "AT\r", 3, nullptr, &o);
    clock_advance_to(100 * kMs);
    COMSTAT s = stat(h);
    EXPECT_TRUE(s.fCtsHold);
    EXPECT_EQ(s.cbOutQue, 3u);
    EXPECT_EQ(script(1)->received, "");

    // CTS comes on at 200 ms: output starts then, not before.
    script(1)->cts_at(true, 200 * kMs);
    script(1)->cts_at(false, 200 * kMs + 100000);  // during the second character
    clock_advance_to(300 * kMs);
    s = stat(h);
    EXPECT_TRUE(s.fCtsHold);
    ASSERT_EQ(script(1)->received, "AT");  // the one on the wire completed
    EXPECT_EQ(script(1)->received_at[0], 200 * kMs + 86805);
    EXPECT_EQ(s.cbOutQue, 1u);

    // Flow control off: CTS no longer matters.
    DCB d;
    GetCommState(h, &d);
    d.fOutxCtsFlow = 0;
    SetCommState(h, &d);
    clock_advance_to(301 * kMs);
    s = stat(h);
    EXPECT_FALSE(s.fCtsHold);
    EXPECT_EQ(s.cbOutQue, 0u);
    EXPECT_EQ(script(1)->received, "AT\r");
}

TEST_F(SimLineTest, WaitCommEventCompletesOnDsrDrop)
{
    HANDLE h = open();
    script(1)->dsr_at(false, 500 * kMs);
    OVERLAPPED o = record();
    DWORD mask = 99;
    EXPECT_FALSE(WaitCommEvent(h, &mask, &o));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);

    // A second wait while one is out is refused, as on Win32.
    OVERLAPPED o2 = record();
    DWORD mask2;
    EXPECT_FALSE(WaitCommEvent(h, &mask2, &o2));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    clock_advance_to(499 * kMs);
    DWORD n;
    EXPECT_FALSE(GetOverlappedResult(h, &o, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    clock_advance_to(501 * kMs);
    EXPECT_TRUE(GetOverlappedResult(h, &o, &n, FALSE));
    EXPECT_EQ(mask, DWORD(EV_DSR));
    EXPECT_TRUE(comm_event_take(o.hEvent));
    DWORD status;
    EXPECT_TRUE(GetCommModemStatus(h, &status));
    EXPECT_EQ(status, DWORD(MS_CTS_ON));

    // A change while no wait is out is kept for the next wait, which completes at once.
    script(1)->dsr_at(true, 600 * kMs);
    clock_advance_to(700 * kMs);
    stat(h);
    EXPECT_TRUE(WaitCommEvent(h, &mask, &o));
    EXPECT_EQ(mask, DWORD(EV_DSR));
}

TEST_F(SimLineTest, PendingReadCompletesWhenBytesArrive)
{
    HANDLE h = open();
    script(1)->on("ATI3\r\n", "OK\r\n", 10 * kMs);
    OVERLAPPED tx = record(), rx = record();
    char buf[16] = {};
    DWORD got = 5;
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &got, &rx));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(got, 0u);

    WriteFile(h, "ATI3\r\n", 6, nullptr, &tx);
    // Six characters out, 10 ms of thought, four characters back.
    nsec back = 520833 + 10 * kMs + 347222;
    clock_advance_to(10500 * 1000);  // the first character is still on the wire
    DWORD n;
    EXPECT_FALSE(GetOverlappedResult(h, &rx, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    clock_advance_to(back);
    EXPECT_TRUE(GetOverlappedResult(h, &rx, &n, FALSE));
    // The read takes what is there when it is looked at: it does not wait to fill.
    EXPECT_EQ(std::string(buf, n), "OK\r\n");
    EXPECT_TRUE(comm_event_signalled(rx.hEvent));

    // A read that finds bytes completes at once; one of 0 bytes always does.
    script(1)->say("ab", back + kMs);
    clock_advance_to(back + 2 * kMs);
    EXPECT_EQ(stat(h).cbInQue, 2u);
    EXPECT_TRUE(ReadFile(h, buf, 1, &got, &rx));
    EXPECT_EQ(got, 1u);
    EXPECT_TRUE(ReadFile(h, buf, 0, &got, &rx));
    EXPECT_EQ(got, 0u);
}

TEST_F(SimLineTest, PurgeDiscardsQueuedBytesAndAbortsNothing)
{
    HANDLE h = open();
    OVERLAPPED tx = record(), rx = record();
    std::string data(1000, 'z');
    WriteFile(h, data.data(), 1000, nullptr, &tx);
    script(1)->say("NOT FOR YOU", 0);
    clock_advance_to(2 * kMs);
    COMSTAT s = stat(h);
    EXPECT_EQ(s.cbInQue, 11u);
    ASSERT_GT(s.cbOutQue, 900u);

    EXPECT_TRUE(PurgeComm(h, PURGE_TXCLEAR));
    EXPECT_TRUE(PurgeComm(h, PURGE_RXCLEAR));
    s = stat(h);
    EXPECT_EQ(s.cbOutQue, 0u);
    EXPECT_EQ(s.cbInQue, 0u);
    // The write was not aborted: its bytes are gone from the queue, so it is done.
    DWORD n;
    EXPECT_TRUE(GetOverlappedResult(h, &tx, &n, FALSE));
    EXPECT_EQ(n, 1000u);
    clock_advance_to(kSec);
    stat(h);
    size_t sent = script(1)->received.size();
    EXPECT_EQ(sent, size_t(2 * kMs / 86805 + 1));  // those that left plus the one on the wire

    // The abort flags do abort.
    char buf[4];
    EXPECT_FALSE(ReadFile(h, buf, 4, nullptr, &rx));
    EXPECT_TRUE(PurgeComm(h, PURGE_RXABORT));
    EXPECT_FALSE(GetOverlappedResult(h, &rx, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
}

TEST_F(SimLineTest, CloseCancelsPendingRequestsAndHandlesGoStale)
{
    HANDLE h = open();
    OVERLAPPED rx = record(), ev = record();
    char buf[4];
    DWORD mask;
    EXPECT_FALSE(ReadFile(h, buf, 4, nullptr, &rx));
    EXPECT_FALSE(WaitCommEvent(h, &mask, &ev));
    // A record still in use is not issued a second time.
    EXPECT_FALSE(ReadFile(h, buf, 4, nullptr, &rx));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(rx.Internal, ULONG_PTR(ERROR_OPERATION_ABORTED));
    EXPECT_TRUE(comm_event_signalled(rx.hEvent));
    EXPECT_TRUE(comm_event_signalled(ev.hEvent));

    // The closed handle, a made-up one and null all fail with 6, never crash.
    for (HANDLE bad : {h, reinterpret_cast<HANDLE>(0x1234), static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        DWORD n;
        COMSTAT s;
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(ClearCommError(bad, &n, &s));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(WriteFile(bad, "x", 1, &n, &rx));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(SetEvent(bad));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
    // An event is not a port, nor a port an event.
    DWORD n;
    EXPECT_FALSE(GetCommModemStatus(rx.hEvent, &n));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(SimLineTest, EndpointOutlivesOpensAndWhatIsSentToAClosedPortIsLost)
{
    HANDLE h = open();
    OVERLAPPED tx = record();
    WriteFile(h, "A", 1, nullptr, &tx);
    clock_advance_to(kMs);
    ScriptEndpoint *ep = script(1);
    EXPECT_TRUE(CloseHandle(h));
    ep->say("lost", 2 * kMs);
    clock_advance_to(10 * kMs);

    h = open();
    EXPECT_EQ(script(1), ep);
    EXPECT_EQ(stat(h).cbInQue, 0u);
    WriteFile(h, "B", 1, nullptr, &tx);
    clock_advance_to(11 * kMs);
    stat(h);
    EXPECT_EQ(ep->received, "AB");
    EXPECT_EQ(ep->opens, 2);
    EXPECT_EQ(ep->closes, 1);
    // DTR and RTS come up at open and drop at close.
    ASSERT_GE(ep->host_line_calls.size(), 3u);
    EXPECT_EQ(ep->host_line_calls[0], std::make_pair(true, true));
    EXPECT_EQ(ep->host_line_calls[1], std::make_pair(false, false));
}

TEST_F(SimLineTest, OpenIsExclusiveAndUnplugFailsEverythingWith22)
{
    HANDLE h = open();
    EXPECT_EQ(CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                          nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

    OVERLAPPED rx = record();
    char buf[4];
    EXPECT_FALSE(ReadFile(h, buf, 4, nullptr, &rx));
    comm_unplug(1);
    DWORD n;
    COMSTAT s;
    EXPECT_FALSE(ClearCommError(h, &n, &s));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_COMMAND));
    EXPECT_EQ(rx.Internal, ULONG_PTR(ERROR_BAD_COMMAND));  // the pending read failed with it
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, &rx));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_COMMAND));
    EXPECT_EQ(CreateFileA("COM1", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

    // Back in: the old handle stays dead, a new open works.
    comm_unplug(1, false);
    EXPECT_FALSE(GetCommModemStatus(h, &n));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_COMMAND));
    EXPECT_TRUE(CloseHandle(h));
    h = open();
    EXPECT_TRUE(GetCommModemStatus(h, &n));
}

TEST_F(SimLineTest, ReadThatPendsAndAResultThatFails)
{
    HANDLE h = open();
    script(1)->say("OK\r\n", 0);
    clock_advance_to(kMs);
    OVERLAPPED rx = record();
    char buf[8];
    DWORD got, n;
    // Bytes are there, yet the read pends once; the next look completes it.
    comm_fail(1, CommOp::read_pends);
    EXPECT_FALSE(ReadFile(h, buf, 2, &got, &rx));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    EXPECT_TRUE(GetOverlappedResult(h, &rx, &n, FALSE));
    EXPECT_EQ(std::string(buf, n), "OK");

    // A pending read whose result cannot be had: it fails, and is over.
    comm_fail(1, CommOp::read_pends);
    comm_fail(1, CommOp::get_overlapped_result);
    EXPECT_FALSE(ReadFile(h, buf, 2, &got, &rx));
    EXPECT_FALSE(GetOverlappedResult(h, &rx, &n, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_COMMAND));
    EXPECT_TRUE(ReadFile(h, buf, 2, &got, &rx));  // the record is free again
    EXPECT_EQ(std::string(buf, got), "\r\n");

    // Setting the mask ends a wait that is out, with an empty mask.
    OVERLAPPED ev = record();
    DWORD mask = 5;
    EXPECT_FALSE(WaitCommEvent(h, &mask, &ev));
    EXPECT_TRUE(SetCommMask(h, EV_CTS | EV_DSR));
    EXPECT_TRUE(GetOverlappedResult(h, &ev, &n, FALSE)) << GetLastError();
    EXPECT_EQ(mask, 0u);
}

TEST_F(SimLineTest, GetCommPropertiesNeverWritesPastTheGivenLength)
{
    comm_set_driver_maxima(1, 4096, 0);
    HANDLE h = open();
    unsigned char block[sizeof(COMMPROP) + 8];
    memset(block, 0xAA, sizeof block);
    COMMPROP *p = reinterpret_cast<COMMPROP *>(block);
    p->wPacketLength = 62;
    EXPECT_TRUE(GetCommProperties(h, p));
    EXPECT_EQ(p->wPacketLength, sizeof(COMMPROP));  // what it wants
    EXPECT_EQ(p->dwMaxRxQueue, 4096u);
    EXPECT_EQ(p->dwMaxTxQueue, 0u);
    for (size_t i = 62; i < sizeof block; i++)
        EXPECT_EQ(block[i], 0xAA) << i;
}

TEST_F(SimLineTest, TraceShowsOpensWritesReadsAndCloses)
{
    char path[] = "/tmp/flashdl-trace-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    trace_to_file(path);
    map_ports("sim:SCRIPT", "sim:NOPE");
    HANDLE h = open();
    EXPECT_EQ(CreateFileA("COM2", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    script(1)->on("ATI3\r\n", "OK\r\n");
    script(1)->say(std::string(300, 'r'), 10 * kMs);
    OVERLAPPED tx = record(), rx = record();
    WriteFile(h, "ATI3\r\n", 6, nullptr, &tx);
    clock_advance_to(5 * kMs);
    char buf[400];
    DWORD got;
    ReadFile(h, buf, 400, &got, &rx);
    std::string big(65, 'b');
    WriteFile(h, big.data(), 65, nullptr, &tx);
    clock_advance_to(100 * kMs);
    ReadFile(h, buf, 400, &got, &rx);
    CloseHandle(h);
    trace_to_file(nullptr);

    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    unlink(path);
    std::string t = all.str();
    std::string lines;
    std::istringstream is(t);
    for (std::string line; std::getline(is, line);)
        lines += line.substr(line.find(']') + 2) + "\n";
    EXPECT_EQ(lines, "port COM1 open sim:SCRIPT\n"
                     "port COM2 open failed (2)\n"
                     "tx COM1 \"ATI3\\r\\n\"\n"
                     "rx COM1 \"OK\\r\\n\"\n"
                     "tx COM1 65 bytes\n"
                     "rx COM1 \"" + std::string(200, 'r') + "\"...\n"
                     "port COM1 closed\n");
}

// A driver that keeps a write's own buffer: the write takes its bytes from
// the caller's buffer as the line drains, the status shows an empty queue
// all along, and the write completes after its last byte has gone.
TEST_F(SimLineTest, ALaggingWriteTakesItsBytesLateAndReportsAnEmptyQueue)
{
    HANDLE h = open();
    comm_fail(1, CommOp::write_lags, kAlways);
    OVERLAPPED o = record();
    std::string data(5000, 'A');
    EXPECT_FALSE(WriteFile(h, data.data(), 5000, nullptr, &o));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    EXPECT_EQ(stat(h).cbOutQue, 0u);
    // What the write has not yet taken is read from the buffer as it stands.
    std::fill(data.begin() + 4000, data.end(), 'B');
    DWORD n;
    nsec t = 0;
    while (!GetOverlappedResult(h, &o, &n, FALSE)) {
        ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));
        EXPECT_EQ(stat(h).cbOutQue, 0u);
        ASSERT_LT(t, 2 * kSec);
        t += 100 * kMs;
        clock_advance_to(t);
    }
    EXPECT_EQ(n, 5000u);
    // 5000 characters take 434 ms: the write is done once the last has gone.
    EXPECT_GE(t, 400 * kMs);
    ScriptEndpoint *ep = script(1);
    EXPECT_EQ(ep->received, std::string(4000, 'A') + std::string(1000, 'B'));

    // A write of nothing has nothing to lag with.
    EXPECT_TRUE(WriteFile(h, data.data(), 0, nullptr, &o));
}

}  // namespace
