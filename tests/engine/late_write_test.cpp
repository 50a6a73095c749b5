// The pump against a driver whose status counts only what it has passed on
// to the line: cbOutQue reads 0 while a write still takes its bytes from
// the caller's buffer. The pump must not refill f_buf (or hand the write's
// record out again) before that write's own request has completed.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "faults.h"

namespace flashdl {
namespace {

class LateWriteTest : public EngineTest {
protected:
    // Such a driver also reports a 4096-byte transmit queue, so a chunk goes
    // out in several writes.
    void OpenLagging()
    {
        comm_set_driver_maxima(1, 0, 4096);
        comm_fail(1, CommOp::write_lags, kAlways);
        Open(1);
        ASSERT_EQ(Com[0].TxQueSize, 4096u);
    }
};

TEST_F(LateWriteTest, ImagesArriveWholeThoughTheQueueReadsEmpty)
{
    // Sizes around the write size and the chunk size, and several chunks.
    const size_t sizes[] = {1, 4096, 4097, 20000, 20001, 45000};
    for (size_t size : sizes) {
        SetUp();
        SCOPED_TRACE(size);
        std::string bytes = Pattern(size);
        WriteFile("IMG.BIN", bytes);
        sAT_CMD script[] = {Image("IMG.BIN", Reply("DONE", 1), 30), End()};
        OpenLagging();
        far->after_bytes(size, "DONE\r\n", 10 * kMs);
        Run(script);
        bool queue_ever_counted = false;
        for (int i = 0; i < 400 && !stops; i++) {
            COMSTAT cs{};
            DWORD e;
            if (Com[0].Use && ClearCommError(Com[0].handler, &e, &cs) && cs.cbOutQue)
                queue_ever_counted = true;
            Tick();
        }
        EXPECT_FALSE(queue_ever_counted);  // the driver's way of counting holds throughout
        EXPECT_EQ(Pane(1), "Modem Download Success!!");
        EXPECT_EQ(far->received.size(), size);
        EXPECT_TRUE(far->received == bytes) << "the image arrived changed";
        EXPECT_EQ(Com[0].d_byte, size);
        TearDown();
    }
}

TEST_F(LateWriteTest, ACommandAndTheImageAfterItGoOutAsStored)
{
    std::string bytes = Pattern(30000);
    WriteFile("IMG.BIN", bytes);
    sAT_CMD script[] = {Command("AT**0\r\n", Reply("..\r\n", 1), NoReply(), 3),
                        Image("IMG.BIN", Reply("DONE", 1), 30), End()};
    OpenLagging();
    far->on("AT**0\r\n", "..\r\n", 20 * kMs);
    far->after_bytes(7 + bytes.size(), "DONE\r\n", 10 * kMs);
    Run(script);
    RunUntilStopped(40);
    EXPECT_EQ(Pane(1), "Modem Download Success!!");
    EXPECT_TRUE(far->received == "AT**0\r\n" + bytes);
}

// A write that ends in failure has not handed its bytes over: the run ends
// with the write's failure, never with the step counted as sent.
TEST_F(LateWriteTest, AWriteThatEndsInFailureEndsTheRun)
{
    WriteFile("IMG.BIN", Pattern(20000));
    sAT_CMD script[] = {Image("IMG.BIN", Reply("DONE", 1), 30), End()};
    OpenLagging();
    far->after_bytes(20000, "DONE\r\n", 10 * kMs);
    Run(script);
    Tick();
    ASSERT_EQ(Com[0].TxPending, 1);
    PurgeComm(Com[0].handler, PURGE_TXABORT);  // the write still out is aborted
    RunUntilStopped(10);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(Pane(1), "Write data to COM1 fails");
    EXPECT_LT(far->received.size(), 20000u);
}

// Such a driver cannot say how much of a write still out has gone, so a
// success reply while it is out proves nothing before it completes: one
// waiting before the image's first write, and one while the write drains,
// end nothing early. The first image goes whole, then the second, and
// nothing of either goes inside the other (f_buf and the write's record
// are used again only after the write has completed).
TEST_F(LateWriteTest, ASuccessReplyWhileAWriteIsOutEndsNothingBeforeItCompletes)
{
    std::string first = Pattern(2996) + "END1";
    std::string second = std::string(19996, 'x') + "END2";
    WriteFile("ONE.BIN", first);
    WriteFile("TWO.BIN", second);
    sAT_CMD script[] = {Image("ONE.BIN", Reply("DONE", 1), 30), Image("TWO.BIN", Reply("DONE", 1), 30), End()};
    OpenLagging();
    far->say("DONE\r\n", headless::now() + 50 * kMs);   // waiting when the first tick writes
    far->say("DONE\r\n", headless::now() + 150 * kMs);  // while its 3000 bytes drain
    far->on("END1", "DONE\r\n", 10 * kMs);
    far->on("END2", "DONE\r\n", 10 * kMs);
    Run(script);
    RunUntilStopped(40);
    EXPECT_EQ(Pane(1), "Modem Download Success!!");
    EXPECT_TRUE(far->received == first + second) << far->received.size() << " bytes arrived";
    // Each image's file was closed at its step's end: none outlives the run.
    EXPECT_EQ(comm_handle_count(), 0u);
}

}  // namespace
}  // namespace flashdl
