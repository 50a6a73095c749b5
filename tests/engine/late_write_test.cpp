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

// A reply may end a step while a write is still out (the loader's answer
// comes in the tick that hands over the image's last write, before its
// bytes have gone). The next step reads its image into
// the same f_buf and issues its write with the same record: the write still
// out must be cancelled and collected first, so that nothing of the next
// image goes out inside the last one and the record is free again.
TEST_F(LateWriteTest, AStepEndedWhileAWriteIsOutCancelsItBeforeTheNextStep)
{
    std::string first = Pattern(3000);
    std::string second = std::string(19996, 'x') + "END2";
    WriteFile("ONE.BIN", first);
    WriteFile("TWO.BIN", second);
    sAT_CMD script[] = {Image("ONE.BIN", Reply("EARLY", 1), 30), Image("TWO.BIN", Reply("DONE", 1), 30), End()};
    OpenLagging();
    far->say("EARLY\r\n", headless::now() + 50 * kMs);  // waiting when the first tick writes
    far->on("END2", "DONE\r\n", 10 * kMs);
    Run(script);
    RunUntilStopped(40);
    EXPECT_EQ(Pane(1), "Modem Download Success!!");
    ASSERT_GE(far->received.size(), second.size());
    size_t cut = far->received.size() - second.size();
    EXPECT_LT(cut, first.size()) << "the first image was sent whole: no write was out at the step change";
    EXPECT_TRUE(far->received.compare(0, cut, first, 0, cut) == 0) << "the first image changed before it was cut";
    EXPECT_TRUE(far->received.compare(cut, second.size(), second) == 0) << "the second image arrived changed";
}

}  // namespace
}  // namespace flashdl
