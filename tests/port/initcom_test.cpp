// InitCOM, CloseCOM and SetFlow over the simulated line and its faults.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "DL.h"
#include "faults.h"
#include "support/script_endpoint.h"

using namespace flashdl;
using namespace flashdl::test;

namespace {

// Fixture that gives each test the same start: virtual time, the script line behind the ports and
// a cleared Com table. Com, ErrorState and the handle table are globals shared by the whole
// binary, so whatever a test leaves open would show up in the next one's handle counts.
class PortControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock_use_virtual();
        map_ports("sim:SCRIPT");
        memset(Com, 0, sizeof Com);
        for (int i = 0; i < COM_PORTS; i++) {
            Com[i].model = -1;
            Com[i].detect = 1;
        }
    }
    void TearDown() override
    {
        // Closing comes before the reset and the memset, because the records hold the only
        // pointers to the open handles and receive buffers. A port that is already closed takes
        // another CloseCOM without harm, so the loop needs no check.
        for (int i = 0; i < COM_PORTS; i++)
            CloseCOM(i);
        comm_reset();
        memset(Com, 0, sizeof Com);
    }

    // Opens at settings that InitCOM accepts, with 0x5000 (20480) bytes asked for each queue. The
    // result is InitCOM's own: 1 when open, 0 when refused.
    static int Download(int port = 0) { return InitCOM(port, 115200, 0, 8, 0, 0x5000, 0x5000); }

    // Reads the control block back through the port's handle, so a test sees what reached the line
    // and not what InitCOM was asked for. The check is an EXPECT because gtest's ASSERT macros
    // cannot be used in a function that returns a value.
    static DCB State(int port = 0)
    {
        DCB d = {};
        EXPECT_TRUE(GetCommState(Com[port].handler, &d));
        return d;
    }

    // Whether COM1 can be opened afresh: nothing of ours still holds it.
    static bool LineFree()
    {
        // Port index 0 is COM1. The probe closes its handle again, so it adds nothing to a later
        // handle count.
        HANDLE h = CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        CloseHandle(h);
        return true;
    }
};

// Each row opens the port properly, arranges one cause and calls InitCOM again over the open port.
// The table therefore checks both the code and what becomes of the earlier open.
TEST_F(PortControl, EveryFailureCodeAndWhatItLeaves)
{
    struct Case {
        const char *cause;
        // Runs after the good open, so the fault meets only the second InitCOM. The rows for a
        // second or third call pass a last argument of 1 or 2, the number of calls let through
        // first.
        std::function<void()> arrange;
        uint32_t baud;
        int parity, bits, stop;
        int code;
    } cases[] = {
        {"baud 110", [] {}, 110, 0, 8, 0, -2},
        {"baud 128000", [] {}, 128000, 0, 8, 0, -2},
        {"parity 5", [] {}, 115200, 5, 8, 0, -3},
        {"parity -1", [] {}, 115200, -1, 8, 0, -3},
        {"3 data bits", [] {}, 115200, 0, 3, 0, -4},
        {"9 data bits", [] {}, 115200, 0, 9, 0, -4},
        {"stop code 3", [] {}, 115200, 0, 8, 3, -5},
        {"open refused", [] { comm_fail(1, CommOp::open); }, 115200, 0, 8, 0, -6},
        {"port mapped to none", [] { comm_map_port(1, "none"); }, 115200, 0, 8, 0, -6},
        {"first GetCommProperties", [] { comm_fail(1, CommOp::get_comm_properties); }, 115200, 0, 8, 0, -22},
        {"second GetCommProperties", [] { comm_fail(1, CommOp::get_comm_properties, 1, 0, 1); }, 115200, 0, 8, 0, -22},
        {"GetCommState", [] { comm_fail(1, CommOp::get_comm_state); }, 115200, 0, 8, 0, -8},
        {"SetCommState", [] { comm_fail(1, CommOp::set_comm_state); }, 115200, 0, 8, 0, -9},
        {"SetupComm", [] { comm_fail(1, CommOp::setup_comm); }, 115200, 0, 8, 0, -21},
        {"SetCommMask", [] { comm_fail(1, CommOp::set_comm_mask); }, 115200, 0, 8, 0, -24},
        {"first CreateEventA", [] { comm_fail_create_event(1); }, 115200, 0, 8, 0, -27},
        {"third CreateEventA", [] { comm_fail_create_event(1, 2); }, 115200, 0, 8, 0, -27},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cause);
        // Must precede the memset below, which would wipe the handle of a port still open and
        // leave it in the count.
        CloseCOM(0);  // the case before may have left it open
        map_ports("sim:SCRIPT");
        memset(Com, 0, sizeof Com);
        ASSERT_EQ(Download(), 1);
        HANDLE before = Com[0].handler;
        size_t handles = comm_handle_count();  // the port and its three events
        c.arrange();

        EXPECT_EQ(InitCOM(0, c.baud, c.parity, c.bits, c.stop, 0x5000, 0x5000), 0);
        EXPECT_EQ(ErrorState, c.code);
        EXPECT_EQ(Com[0].ErrorCode, c.code);
        // Codes -2 to -5 are for bad arguments and take this branch; -6, the refused open, is the
        // first that finds the old port already closed.
        if (c.code >= -5) {
            // Refused before the port was touched: it is still open, same handle.
            EXPECT_EQ(Com[0].Use, 1);
            EXPECT_EQ(Com[0].handler, before);
            EXPECT_EQ(comm_handle_count(), handles);
            DWORD st;
            EXPECT_TRUE(GetCommModemStatus(before, &st));
        } else {
            // Closed, and nothing of either open is left behind.
            EXPECT_EQ(Com[0].Use, 0);
            EXPECT_EQ(Com[0].RxBuf, nullptr);
            EXPECT_EQ(comm_handle_count(), 0u);
            // The row that mapped the port to none needs its line back, or LineFree would fail for
            // that reason and not for a handle left behind.
            comm_map_port(1, "sim:SCRIPT");
            EXPECT_TRUE(LineFree());
            EXPECT_EQ(CloseCOM(0), 1);
            EXPECT_EQ(SetFlow(0, 0), 0);
        }
    }
    // The next success clears ErrorState.
    ASSERT_EQ(Download(), 1);
    EXPECT_EQ(ErrorState, 0);
    EXPECT_EQ(Com[0].ErrorCode, 0);
}

TEST_F(PortControl, PortIndexOutsideTheTableTouchesNoRecord)
{
    // Sized by COM_RECORDS, not COM_PORTS, so that the memcmp covers the whole table, including
    // anything a wrong index might reach.
    sCOM copy[COM_RECORDS];
    memcpy(copy, Com, sizeof Com);
    for (int port : {-1, 4, 5}) {
        // Set anew for each index, so that a -1 left by the previous pass cannot pass for this
        // one's.
        ErrorState = 7;
        EXPECT_EQ(InitCOM(port, 115200, 0, 8, 0, 0, 0), 0);
        EXPECT_EQ(ErrorState, -1);
        EXPECT_EQ(CloseCOM(port), 0);
        EXPECT_EQ(SetFlow(port, 1), 0);
    }
    EXPECT_EQ(memcmp(copy, Com, sizeof Com), 0);
    EXPECT_EQ(comm_handle_count(), 0u);
}

// The rates form a list, not a range: 57600 is taken and 56000 refused, though both lie between
// accepted rates. Each accepted rate is opened over the one before it.
TEST_F(PortControl, BaudRatesAccepted)
{
    for (uint32_t baud : {300u, 1200u, 9600u, 38400u, 57600u, 115200u, 256000u, 12800u}) {
        EXPECT_EQ(InitCOM(0, baud, 0, 8, 0, 0, 0), 1) << baud;
        EXPECT_EQ(State().BaudRate, baud);
    }
    for (uint32_t baud : {0u, 100u, 110u, 56000u, 128000u, 230400u, 115201u})
        EXPECT_EQ(InitCOM(0, baud, 0, 8, 0, 0, 0), 0) << baud;
}

TEST_F(PortControl, ConfiguresTheLineAsTheDownloadNeedsIt)
{
    ASSERT_EQ(Download(), 1);
    DCB d = State();
    EXPECT_EQ(d.BaudRate, 115200u);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, NOPARITY);
    EXPECT_EQ(d.StopBits, ONESTOPBIT);
    EXPECT_EQ(d.fOutxCtsFlow, 1u);
    EXPECT_EQ(d.fDtrControl, unsigned(DTR_CONTROL_ENABLE));
    EXPECT_EQ(d.fRtsControl, unsigned(RTS_CONTROL_ENABLE));
    EXPECT_EQ(d.fOutX, 0u);
    EXPECT_EQ(d.fInX, 0u);
    EXPECT_EQ(d.XonLim, 2048);  // as read
    sCOM &c = Com[0];
    EXPECT_EQ(c.Use, 1);
    EXPECT_EQ(c.TxQueSize, 0x5000u);
    EXPECT_EQ(c.RxQueSize, 0x5000u);
    EXPECT_NE(c.RxBuf, nullptr);
    // InitCOM allocates only the receive buffer; the transmit pointer is left for the caller to
    // set.
    EXPECT_EQ(c.TxBuf, nullptr);
    // Three auto-reset events, not signalled.
    for (OVERLAPPED *o : {&c.o, &c.o_tx, &c.o_rx}) {
        ASSERT_NE(o->hEvent, nullptr);
        EXPECT_FALSE(comm_event_signalled(o->hEvent));
        SetEvent(o->hEvent);
        // Taking the signal must also clear it. A manual-reset event would still be signalled at
        // the next check.
        EXPECT_TRUE(comm_event_take(o->hEvent));
        EXPECT_FALSE(comm_event_signalled(o->hEvent));
    }
    ScriptEndpoint *ep = script(1);
    EXPECT_EQ(ep->settings.back().baud, 115200u);
    EXPECT_EQ(ep->host_line_calls.back(), std::make_pair(true, true));
}

// In Win32, one and a half stop bits go with five data bits, so the 8 asked for here is overridden
// and not refused.
TEST_F(PortControl, StopCodeOneForcesFiveDataBits)
{
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 1, 0x5000, 0x5000), 1);
    DCB d = State();
    EXPECT_EQ(d.ByteSize, 5);
    EXPECT_EQ(d.StopBits, ONE5STOPBITS);
    EXPECT_EQ(script(1)->settings.back().data_bits, 5);
    EXPECT_EQ(script(1)->settings.back().stop_bits, 1);
}

// A size of 0 asks for the default, 20480. A driver maximum then caps the request: 20480 against
// 4096 gives 4096, while a maximum of 0 sets no limit and the transmit queue stays at 20480.
TEST_F(PortControl, QueueSizesDefaultAndYieldToDriverMaxima)
{
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
    EXPECT_EQ(Com[0].RxQueSize, 20480u);
    EXPECT_EQ(Com[0].TxQueSize, 20480u);

    comm_set_driver_maxima(1, 4096, 0);
    ASSERT_EQ(Download(), 1);
    EXPECT_EQ(Com[0].RxQueSize, 4096u);
    EXPECT_EQ(Com[0].TxQueSize, 20480u);
    COMMPROP p = {};
    p.wPacketLength = sizeof p;
    ASSERT_TRUE(GetCommProperties(Com[0].handler, &p));
    EXPECT_EQ(p.dwCurrentRxQueue, 4096u);  // what SetupComm was given
    EXPECT_EQ(p.dwCurrentTxQueue, 20480u);

    // A maximum above the request changes nothing.
    comm_set_driver_maxima(1, 65536, 65536);
    ASSERT_EQ(Download(), 1);
    EXPECT_EQ(Com[0].RxQueSize, 20480u);
}

// InitCOM over an open port closes it and opens a new handle. The fields that describe the port
// survive this; the receive position and the error flag start again from zero.
TEST_F(PortControl, ReopenKeepsWhatDescribesThePort)
{
    ASSERT_EQ(Download(), 1);
    HANDLE first = Com[0].handler;
    static sAT_CMD step[1];
    Com[0].ptr = step;
    Com[0].model = 5;
    Com[0].detect = 0;
    Com[0].enable = 1;
    Com[0].RxBufPtr = 77;
    Com[0].error = 1;
    ASSERT_EQ(Download(), 1);
    EXPECT_NE(Com[0].handler, first);
    DWORD st;
    EXPECT_FALSE(GetCommModemStatus(first, &st));  // the old handle was closed
    EXPECT_EQ(Com[0].ptr, step);
    EXPECT_EQ(Com[0].model, 5);
    EXPECT_EQ(Com[0].detect, 0);
    EXPECT_EQ(Com[0].enable, 1);
    EXPECT_EQ(Com[0].RxBufPtr, 0u);
    EXPECT_EQ(Com[0].error, 0);
    EXPECT_EQ(script(1)->opens, 2);
    // One port and three events. Had the first open leaked its own, the count would be higher.
    EXPECT_EQ(comm_handle_count(), 4u);
}

TEST_F(PortControl, CloseReleasesEverythingOnceAndTwiceIsHarmless)
{
    ASSERT_EQ(Download(), 1);
    // Static storage, because CloseCOM only drops the transmit pointer. If it came to free that
    // buffer, this test would break.
    static BYTE text[] = "AT\r";
    Com[0].TxBuf = text;
    Com[0].TxQueSize = 123;
    // Copied before the close, so that the old handles can still be tried afterwards; SetEvent
    // failing on each shows that the events are really gone.
    HANDLE events[3] = {Com[0].o.hEvent, Com[0].o_tx.hEvent, Com[0].o_rx.hEvent};
    EXPECT_EQ(CloseCOM(0), 1);
    EXPECT_EQ(Com[0].Use, 0);
    EXPECT_EQ(Com[0].RxBuf, nullptr);
    EXPECT_EQ(Com[0].TxBuf, nullptr);
    EXPECT_EQ(Com[0].RxQueSize, 0u);
    EXPECT_EQ(Com[0].TxQueSize, 123u);
    for (HANDLE e : events)
        EXPECT_FALSE(SetEvent(e));
    EXPECT_EQ(comm_handle_count(), 0u);
    EXPECT_EQ(CloseCOM(0), 1);
    EXPECT_EQ(script(1)->closes, 1);
    EXPECT_EQ(SetFlow(0, 0), 0);
}

// The handle is closed before anything else is given up. When that fails, the buffer and the
// handle are still usable, and a second CloseCOM can finish the work, as the fault fires only
// once.
TEST_F(PortControl, CloseThatCannotCloseTheHandleLeavesThePortOpen)
{
    ASSERT_EQ(Download(), 1);
    BYTE *buf = Com[0].RxBuf;
    comm_fail(1, CommOp::close_handle);
    EXPECT_EQ(CloseCOM(0), 0);
    EXPECT_EQ(Com[0].Use, 1);
    EXPECT_EQ(Com[0].RxBuf, buf);
    DWORD st;
    EXPECT_TRUE(GetCommModemStatus(Com[0].handler, &st));
    EXPECT_EQ(CloseCOM(0), 1);
    EXPECT_EQ(comm_handle_count(), 0u);
}

// An open over a port whose old handle will not close leaves it closed, not
// open with no receive window (as the close that failed left it).
TEST_F(PortControl, AnOpenOverAHandleThatWillNotCloseLeavesThePortClosed)
{
    ASSERT_EQ(Download(), 1);
    comm_fail(1, CommOp::close_handle);
    EXPECT_EQ(Download(), 0);  // the old handle still holds the line
    EXPECT_EQ(Com[0].Use, 0);
    EXPECT_EQ(Com[0].RxBuf, nullptr);
}

// SetFlow changes the CTS setting alone, by the lowest bit: 3 is odd and turns it on, 2 and -2 are
// even and turn it off. DTR and RTS must stay enabled throughout.
TEST_F(PortControl, SetFlowLooksAtBitZeroOnly)
{
    ASSERT_EQ(Download(), 1);
    struct {
        int flow;
        unsigned cts;
    } cases[] = {{0, 0}, {3, 1}, {2, 0}, {1, 1}, {-2, 0}};
    for (auto c : cases) {
        EXPECT_EQ(SetFlow(0, c.flow), 1);
        DCB d = State();
        EXPECT_EQ(d.fOutxCtsFlow, c.cts) << c.flow;
        EXPECT_EQ(d.fRtsControl, unsigned(RTS_CONTROL_ENABLE));
        EXPECT_EQ(d.fDtrControl, unsigned(DTR_CONTROL_ENABLE));
    }
    // A refused write of the control block leaves the setting as it was.
    comm_fail(1, CommOp::set_comm_state);
    // The last case, -2, left CTS flow off, so a refused request to turn it on must still read 0
    // below.
    EXPECT_EQ(SetFlow(0, 1), 0);
    EXPECT_EQ(State().fOutxCtsFlow, 0u);
    comm_fail(1, CommOp::get_comm_state);
    EXPECT_EQ(SetFlow(0, 0), 0);
}

// The open turns CTS flow control on, so a line with CTS low holds output and ClearCommError
// reports it. Turning flow control off lifts the hold though CTS itself has not changed.
TEST_F(PortControl, NoModemOnLineShowsAsCtsHold)
{
    map_ports("sim:SCRIPT,cts-off");
    ASSERT_EQ(Download(), 1);
    COMSTAT s;
    DWORD e;
    ASSERT_TRUE(ClearCommError(Com[0].handler, &e, &s));
    EXPECT_TRUE(s.fCtsHold);
    EXPECT_EQ(SetFlow(0, 0), 1);
    ASSERT_TRUE(ClearCommError(Com[0].handler, &e, &s));
    EXPECT_FALSE(s.fCtsHold);
    EXPECT_EQ(CloseCOM(0), 1);
}

}  // namespace
