// The step runner, the pump and the tick against a scripted far end.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "engine_fixture.h"
#include "faults.h"

namespace flashdl {
namespace {

TEST_F(EngineTest, CommandStepSendsItsTextOnceAndEndsOnTheReply)
{
    sAT_CMD script[] = {Command("ATI119\r\n", Reply("QUILMO", 1), Reply("ERROR", 0), 3), End()};
    Open(1);
    far->on("ATI119\r\n", "\r\n56K QUILMO\r\nOK\r\n", 10 * kMs);
    Run(script);
    EXPECT_EQ(Pane(1), "Test ATI119...");
    EXPECT_EQ(Pane(2), "ATI119\r\n");
    EXPECT_EQ(script[0].cmd_len, 8u);  // the length rule, stored back
    EXPECT_EQ(script[0].Rc[0].RcBufLen, 6u);
    RunUntilStopped(5);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(far->received, "ATI119\r\n");
    EXPECT_EQ(Pane(1), "Modem Download Success!!");
    EXPECT_EQ(Pane(3).substr(0, 14), "\r\n56K QUILMO\r\n");
    EXPECT_EQ(Com[0].Use, 0);  // STOP closed it
}

TEST_F(EngineTest, AStoredLengthIsSentAsItStandsInTheNextRun)
{
    sAT_CMD script[] = {Command("ATZ\r\n", Reply("OK\r\n", 1), Reply("ERROR", 0), 3), End()};
    script[0].cmd_len = 3;  // "ATZ" without its line end
    Open(1);
    far->on("ATZ", "OK\r\n", 10 * kMs);
    Run(script);
    RunUntilStopped(5);
    EXPECT_EQ(far->received, "ATZ");
    EXPECT_EQ(Pane(1), "Modem Download Success!!");
}

TEST_F(EngineTest, TheCountdownShowsWholeSecondsLeftAndTimesOutOnItsThirtiethTick)
{
    sAT_CMD script[] = {Command("AT\r\n", Reply("OK\r\n", 1), Reply("ERROR", 0), 3), End()};
    Open(1);
    Run(script);
    std::vector<std::string> progress;
    for (int tick = 1; tick <= 29; tick++) {
        Tick();
        progress.push_back(Pane(4));
    }
    // The first byte is on the wire in the tick of the write; the rest has
    // left the queue by the next tick.
    EXPECT_EQ(progress[0], "Tx=000001 bytes,Rx=000000 bytes,Remainder Time=0002");
    EXPECT_EQ(progress[1], "Tx=000004 bytes,Rx=000000 bytes,Remainder Time=0002");
    EXPECT_EQ(progress[9].substr(progress[9].size() - 4), "0002");
    EXPECT_EQ(progress[10].substr(progress[10].size() - 4), "0001");
    EXPECT_EQ(progress[19].substr(progress[19].size() - 4), "0001");
    EXPECT_EQ(progress[20].substr(progress[20].size() - 4), "0000");
    EXPECT_EQ(progress[28].substr(progress[28].size() - 4), "0000");
    EXPECT_EQ(stops, 0);
    Tick();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(Pane(1), "No Response!!");
}

TEST_F(EngineTest, AStepWithoutATimeLimitNeverTimesOutOrShowsProgress)
{
    sAT_CMD script[] = {Command("AT\r\n", Reply("OK\r\n", 1), Reply("ERROR", 0), 0), End()};
    Open(1);
    Run(script);
    RunUntilStopped(200);
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(Pane(4), "");
    EXPECT_EQ(Com[0].TimeTick, 0u);
}

TEST_F(EngineTest, WaitStepsArmTheirTimeAndZeroCountsAsOneSecond)
{
    struct Case {
        uint32_t tm;
        UINT want_ms;
    } cases[] = {{7, 7000}, {0, 1000}, {1, 1000}};
    for (const Case &c : cases) {
        SetUp();
        sAT_CMD script[] = {Wait(c.tm), End()};
        Open(1);
        Pane(2);
        SetWindowTextA(chd[2], "kept");
        Run(script);
        auto t = headless::timer(hWnd, TIMER_TICK);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->period_ms, c.want_ms);
        EXPECT_EQ(far->received, "");
        headless::run_until(headless::now() + (c.want_ms - 1) * kMs);
        EXPECT_EQ(stops, 0);
        headless::run_until(headless::now() + 1 * kMs);
        EXPECT_EQ(stops, 1) << c.tm;
        EXPECT_EQ(Pane(2), "kept");  // a wait shows nothing of its own
        TearDown();
    }
}

TEST_F(EngineTest, AStepOnAPortInErrorChangesNoPaneAndStops)
{
    sAT_CMD script[] = {Command("AT\r\n", Reply("OK\r\n", 1), Reply("ERROR", 0), 3), End()};
    Open(1);
    Com[0].error = 1;
    SetWindowTextA(chd[1], "before");
    Run(script);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(Pane(1), "before");
    EXPECT_EQ(far->received, "");
}

// Image files of every size that matters reach the far end byte for byte,
// in chunks of at most 20000 bytes, one write a chunk.
TEST_F(EngineTest, ImageFilesGoOutWholeInChunks)
{
    const size_t sizes[] = {0, 1, 19999, 20000, 20001, 40000, 45000};
    for (size_t size : sizes) {
        SetUp();
        std::string bytes = Pattern(size);
        WriteFile("IMG.BIN", bytes);
        sAT_CMD script[] = {Image("IMG.BIN", Reply("DONE", 1), 0), End()};
        Open(1);
        if (size)
            far->after_bytes(size, "DONE\r\n", 10 * kMs);
        else
            far->say("DONE\r\n", headless::now() + 50 * kMs);
        Run(script);
        EXPECT_EQ(Pane(1), "Download IMG.BIN...");
        EXPECT_EQ(Pane(2), "");  // never the file name
        // A new chunk is in f_buf when TxBufPtr is back at 0 with every
        // earlier chunk counted as sent.
        std::vector<uint32_t> chunks;
        uint32_t recorded = script[0].cmd_len;
        if (recorded)
            chunks.push_back(recorded);
        bool was_closed_while_going = false;
        for (int i = 0; i < 100 && !stops; i++) {
            Tick();
            uint32_t len = script[0].cmd_len;
            if (!stops && Com[0].TxBufPtr == 0 && Com[0].d_byte == recorded && len) {
                chunks.push_back(len);
                recorded += len;
            }
            if (Com[0].fp == 0 && Com[0].d_byte < size)
                was_closed_while_going = true;
        }
        SCOPED_TRACE(size);
        EXPECT_EQ(stops, 1);
        EXPECT_EQ(Pane(1), "Modem Download Success!!");
        EXPECT_TRUE(far->received == bytes) << far->received.size() << " bytes arrived";
        EXPECT_EQ(Com[0].d_byte, size);
        EXPECT_EQ(Com[0].fp, 0);
        EXPECT_FALSE(was_closed_while_going);
        std::vector<uint32_t> want;
        for (size_t left = size; left > 0; left -= want.back())
            want.push_back(left > 20000 ? 20000 : static_cast<uint32_t>(left));
        EXPECT_EQ(chunks, want);
        TearDown();
    }
}

TEST_F(EngineTest, TheProgressLineOfAnImageCountsFileBytesSent)
{
    WriteFile("IMG.BIN", Pattern(45000));
    sAT_CMD script[] = {Image("IMG.BIN", Reply("DONE", 1), 30), End()};
    Open(1);
    Run(script);
    RunUntilStopped(40);  // nobody answers: it times out
    EXPECT_EQ(far->received.size(), 45000u);
    EXPECT_EQ(Pane(1), "No Response!!");
    EXPECT_NE(Pane(4).find("Tx=045000 bytes,Rx=000000 bytes"), std::string::npos) << Pane(4);
}

// A loader cannot have programmed an image it has not been handed whole: a
// reply of success that comes while bytes of the image are unsent (a late
// duplicate of a prompt) ends nothing. The image goes out whole, and the
// step ends on the loader's real answer, or by its time limit.
TEST_F(EngineTest, AnEarlyReplyOfSuccessNeitherCutsTheImageNorEndsItsStep)
{
    struct Case {
        const char *name;
        size_t early_at;  // bytes received when the early reply comes
        bool answers;     // the loader answers again once the image is whole
        const char *outcome;
    };
    const Case cases[] = {
        {"early in the first chunk, then the real answer", 100, true, "Modem Download Success!!"},
        {"early in the chunk before the last, then the real answer", 39000, true, "Modem Download Success!!"},
        {"early while the last chunk is queued, then the real answer", 44000, true, "Modem Download Success!!"},
        {"early and never again", 100, false, "Time Out Error!!"},
    };
    for (const Case &k : cases) {
        SetUp();
        SCOPED_TRACE(k.name);
        std::string bytes = Pattern(45000);
        WriteFile("IMG.BIN", bytes);
        sAT_CMD script[] = {Image("IMG.BIN", Reply("DONE", 1), 30), End()};
        Open(1);
        far->after_bytes(k.early_at, "DONE\r\n", 10 * kMs);
        if (k.answers)
            far->on(bytes.substr(bytes.size() - 8), "DONE\r\n", 10 * kMs);
        Run(script);
        RunUntilStopped(40);
        EXPECT_EQ(Pane(1), k.outcome);
        EXPECT_TRUE(far->received == bytes) << far->received.size() << " bytes arrived";
        EXPECT_EQ(Com[0].d_byte, 45000u);
        EXPECT_EQ(Com[0].fp, 0);
        TearDown();
    }
}

// Input that never stops, as fast as the line carries it, during an image:
// the step ends by its time limit, on its 30th tick, and not later.
TEST_F(EngineTest, AFloodOfInputEndsTheStepByItsTimeLimit)
{
    WriteFile("IMG.BIN", Pattern(45000));
    sAT_CMD script[] = {Image("IMG.BIN", Reply("DONE", 1), 3), End()};
    Open(1);
    far->say(std::string(200000, 'x'), headless::now());
    nsec start = headless::now();
    Run(script);
    RunUntilStopped(20);
    EXPECT_EQ(Pane(1), "Time Out Error!!");
    nsec took = headless::now() - start;
    EXPECT_GE(took, 3 * kSec);
    EXPECT_LE(took, 3 * kSec + 300 * kMs) << took / kMs << " ms";
}

// A loader answers at the end record; the line end after it may be all
// that is left, in a chunk not yet read when the answer comes. That answer
// stands: nothing but a line end went after it.
TEST_F(EngineTest, AnAnswerBeforeTheFilesLastLineEndStands)
{
    struct Case {
        const char *name;
        std::string tail;  // after 20000 bytes
        const char *outcome;
    };
    const Case cases[] = {
        {"a line end left", "\r\n", "Modem Download Success!!"},
        {"nothing left (the empty last chunk)", "", "Modem Download Success!!"},
        {"a record left", "S9030000FC\r\n", "Time Out Error!!"},
    };
    for (const Case &k : cases) {
        SetUp();
        SCOPED_TRACE(k.name);
        std::string bytes = Pattern(20000) + k.tail;
        WriteFile("IMG.BIN", bytes);
        sAT_CMD script[] = {Image("IMG.BIN", Reply("DONE", 1), 30), End()};
        Open(1);
        far->after_bytes(20000, "DONE\r\n", 1 * kMs);
        Run(script);
        RunUntilStopped(40);
        EXPECT_EQ(Pane(1), k.outcome);
        // Every record arrived; the line end handed over with the answer
        // may be purged at the step change.
        EXPECT_TRUE(bytes.compare(0, far->received.size(), far->received) == 0 &&
                    bytes.find_first_not_of("\r\n", far->received.size()) == std::string::npos)
            << far->received.size() << " bytes arrived";
        TearDown();
    }
}

// Bytes already waiting when a step sends its first byte came before it:
// the tail of the last step's answer, words said during a wait, a loader's
// late duplicate. Taken as the step's reply they would end it before the
// modem had heard it, and the step change would purge what was still to go.
TEST_F(EngineTest, WhatCameBeforeAStepSentAnythingAnswersNothing)
{
    struct Case {
        const char *name;
        std::vector<sAT_CMD> script;
        std::function<void(EngineTest *)> far_end;
        std::string sent;  // all that must reach the modem
        const char *outcome;
    };
    const std::string image = Pattern(3000) + "END\r\n";
    WriteFile("IMG.BIN", image);
    auto pnp = Command("AT+PNP\r\n", Reply("OK\r\n", 1), Reply("ERROR", 0), 3);
    auto img = Image("IMG.BIN", Reply("DONE", 1), 30);
    img.Rc[1] = Reply("BAD", 0);
    img.rc_cnt = 2;
    // Each modem answers its step in failure, and takes its time: a step
    // ended by what came before it would end in success.
    const nsec slow = 150 * kMs;
    const Case cases[] = {
        {"the OK after an answer matched at its first line",
         {Command("ATI119\r\n", Reply("QUILMO", 1), NoReply(), 3), pnp, End()},
         [=](EngineTest *t) {
             t->far->on("ATI119\r\n", "\r\nQUILMO ZV-56 V1.08\r\n", 10 * kMs);
             t->far->on("ATI119\r\n", "\r\nOK\r\n", 150 * kMs);  // after the step change
             t->far->on("AT+PNP\r\n", "\r\nERROR\r\n", slow);
         },
         "ATI119\r\nAT+PNP\r\n", "Error result code"},
        {"an OK said during a wait",
         {Wait(1), pnp, End()},
         [=](EngineTest *t) {
             t->far->say("\r\nOK\r\n", headless::now() + 500 * kMs);
             t->far->on("AT+PNP\r\n", "\r\nERROR\r\n", slow);
         },
         "AT+PNP\r\n", "Error result code"},
        {"a loader's success waiting before the image's first byte",
         {img, End()},
         [=](EngineTest *t) {
             t->far->say("DONE\r\n", headless::now() + 50 * kMs);
             t->far->on("END\r\n", "BAD\r\n", slow);
         },
         image, "Error result code"},
    };
    // Where the queue count is true, a reply in the tick of the first write
    // finds the step's bytes still queued; a driver whose queue reads empty
    // at once leaves only the order of arrival to tell.
    for (bool lagging : {false, true})
        for (const Case &k : cases) {
            SetUp();
            SCOPED_TRACE(std::string(k.name) + (lagging ? ", a driver whose queue reads empty" : ""));
            std::vector<sAT_CMD> script = k.script;
            if (lagging)
                comm_fail(1, CommOp::write_lags, kAlways);
            Open(1);
            k.far_end(this);
            Run(script.data());
            RunUntilStopped(10);
            EXPECT_EQ(Pane(1), k.outcome);
            EXPECT_TRUE(far->received == k.sent) << far->received.size() << " bytes arrived";
            EXPECT_EQ(Com[0].fp, 0);
            TearDown();
        }
}

// The same answer where the driver's queue count is true: the modem stops
// taking (CTS off) with only the file's last line end still queued, and
// answers. The whole image was handed over and nothing but a line end is
// still to go: the answer stands, though the queue never empties.
TEST_F(EngineTest, AnAnswerWithOnlyTheLastLineEndStillQueuedEndsTheStep)
{
    std::string bytes = Pattern(98);
    bytes.replace(96, 2, "\r\n");
    WriteFile("IMG.BIN", bytes);
    sAT_CMD script[] = {Image("IMG.BIN", Reply("DONE", 1), 3), End()};
    Open(1);
    far->after_bytes(96, "DONE\r\n", 1 * kMs);
    far->cts_off_after_bytes(96);
    Run(script);
    RunUntilStopped(10);
    EXPECT_EQ(Pane(1), "Modem Download Success!!");
    EXPECT_EQ(bytes.compare(0, far->received.size(), far->received), 0);
    EXPECT_LT(far->received.size(), bytes.size()) << "the line end was not held: the case shows nothing";
}

// A reply of any other value ends the image step whenever it comes: the
// rest of the file is not sent.
TEST_F(EngineTest, AnErrorReplyWhileTheImageIsGoingEndsTheRunAndClosesTheFile)
{
    WriteFile("IMG.BIN", Pattern(45000));
    sAT_CMD script[] = {sAT_CMD{STEP_FILE, Text("Download IMG.BIN..."), Text("IMG.BIN"), 0, 2,
                                {Reply("DONE", 1), Reply("LOAD ERROR", 0), NoReply()}, 30},
                        End()};
    Open(1);
    far->after_bytes(100, "LOAD ERROR\r\n", 10 * kMs);
    Run(script);
    RunUntilStopped(10);
    EXPECT_EQ(Pane(1), "Error result code");
    EXPECT_LT(far->received.size(), 45000u);
    EXPECT_EQ(Com[0].fp, 0);
}

// A modem answers a command at its end: a success reply while the
// command's text is still going out (a glitch, a late duplicate) ends
// nothing, and the whole command goes; a failure reply ends the run at once.
TEST_F(EngineTest, ASuccessReplyBeforeACommandHasGoneEndsNothing)
{
    struct Case {
        const char *name;
        const char *early;   // said after the command's first 10 bytes
        bool answers;        // and "OK" once the whole command has arrived
        const char *outcome;
        bool whole;          // the whole command reached the modem
    };
    const Case cases[] = {
        {"an early OK, then the answer", "OK\r\n", true, "Modem Download Success!!", true},
        {"an early OK and nothing more", "OK\r\n", false, "Time Out Error!!", true},
        {"an early ERROR", "ERROR\r\n", false, "Error result code", false},
    };
    for (const Case &k : cases) {
        SetUp();
        SCOPED_TRACE(k.name);
        std::string cmd = "AT" + std::string(20000, 'x') + "\r\n";
        sAT_CMD script[] = {Command(cmd, Reply("OK", 1), Reply("ERROR", 0), 3), End()};
        Open(1);
        far->after_bytes(10, k.early, 10 * kMs);
        if (k.answers)
            far->on("x\r\n", "OK\r\n", 10 * kMs);
        Run(script);
        RunUntilStopped(10);
        EXPECT_EQ(Pane(1), k.outcome);
        EXPECT_EQ(far->received == cmd, k.whole) << far->received.size() << " bytes arrived";
        TearDown();
    }
}

// The reply that ends a step in failure: pane 3 shows what was received,
// pane 1 the outcome, and STOP leaves the port closed with its error cleared.
TEST_F(EngineTest, AFailedReplyIsShownWithItsOutcome)
{
    struct Case {
        const char *name;
        std::string image;  // sent by an image step; empty: the command AT
        std::string reply;  // after the command, or after the image's last byte
        const char *pane1;
        std::string pane3;
    } cases[] = {
        {"text that is no expected reply times out", "", "OOK\r\n", "Time Out Error!!", "OOK\r\n"},
        {"an expected reply of value 0", "", "ERROR\r\n", "Error result code", "ERROR\r\n"},
        {"a short reply of a timed-out image is shown whole", Pattern(100), "Checksum?\r\n", "Time Out Error!!",
         "Checksum?\r\n"},
        {"a long one from its 113th byte: the loader's chatter comes first", Pattern(10),
         std::string(112, '.') + "tail", "Time Out Error!!", "tail"},
    };
    for (const Case &c : cases) {
        SetUp();
        SCOPED_TRACE(c.name);
        std::vector<sAT_CMD> script;
        if (c.image.empty())
            script = {Command("AT\r\n", Reply("OK\r\n", 1), Reply("ERROR", 0), 3), End()};
        else
            script = {Image("IMG.BIN", Reply("programmed", 1), 2), End()};
        WriteFile("IMG.BIN", c.image);
        Open(1);
        if (c.image.empty())
            far->on("AT\r\n", c.reply, 10 * kMs);
        else
            far->after_bytes(c.image.size(), c.reply, 10 * kMs);
        Run(script.data());
        RunUntilStopped(10);
        EXPECT_EQ(stops, 1);
        EXPECT_EQ(Pane(1), c.pane1);
        EXPECT_EQ(Pane(3), c.pane3);
        EXPECT_EQ(Com[0].error, 0);  // closing the port cleared it
        TearDown();
    }
}

// The operator's STOP in the middle of an image goes through the window's
// own STOP: the tick ends, the file and the port are closed.
TEST_F(EngineTest, StopDuringAnImageEndsTheTickAndClosesTheFileAndThePort)
{
    WriteFile("IMG.BIN", Pattern(45000));
    sAT_CMD script[] = {Image("IMG.BIN", Reply("DONE", 1), 30), End()};
    Open(1);
    Run(script);
    Tick();
    Tick();
    ASSERT_NE(Com[0].fp, 0);
    ASSERT_TRUE(headless::timer(hWnd, TIMER_TICK).has_value());
    SendMessageA(hWnd, WM_COMMAND, ID_STOP, 0);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(StartFlag, 0);
    EXPECT_EQ(TimerFlag, 0);
    EXPECT_FALSE(headless::timer(hWnd, TIMER_TICK).has_value());
    EXPECT_EQ(Com[0].fp, 0);
    EXPECT_EQ(Com[0].Use, 0);
    size_t sent = far->received.size();
    headless::run_until(headless::now() + 2 * kSec);
    EXPECT_EQ(far->received.size(), sent);  // nothing more goes out
    EXPECT_LT(sent, 45000u);
}

TEST_F(EngineTest, MissingImageFileIsReported)
{
    sAT_CMD script[] = {Image("NOSUCH.S37", Reply("..\r\n", 1), 3), End()};
    Open(1);
    Run(script);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(Pane(1), "Can't open file NOSUCH.S37");
    EXPECT_EQ(Com[0].fp, 0);
}

TEST_F(EngineTest, ADirectoryIsNoImageFile)
{
    ASSERT_EQ(system("mkdir -p DIR.S37"), 0);
    sAT_CMD script[] = {Image("DIR.S37", Reply("..\r\n", 1), 3), End()};
    Open(1);
    Run(script);
    EXPECT_EQ(Pane(1), "Can't open file DIR.S37");
}

// A stale "OK" comes right after the first reply; the second command gets no
// answer, so only the stale one could end its step.
TEST_F(EngineTest, BytesAfterTheMatchedReplyNeverReachTheNextStep)
{
    // In the read that matched; or left in the driver's queue, because the
    // read stopped at the end of the receive buffer (64 bytes here), just
    // after the reply.
    for (bool left_queued : {false, true}) {
        SetUp();
        SCOPED_TRACE(left_queued ? "left in the driver's queue" : "in the read that matched");
        sAT_CMD script[] = {Command("A\r\n", Reply("OK\r\n", 1), Reply("ERROR", 0), 3),
                            Command("B\r\n", Reply("OK\r\n", 1), Reply("ERROR", 0), 3), End()};
        if (left_queued)
            comm_set_driver_maxima(1, 64, 0);
        Open(1);
        if (left_queued)
            far->on("A\r\n", std::string(60, 'x'), 10 * kMs);
        else
            far->on("A\r\n", "OK\r\n", 10 * kMs);
        Run(script);
        far->say("OK\r\nOK\r\n", headless::now() + (left_queued ? 350 : 95) * kMs);
        RunUntilStopped(10);
        EXPECT_EQ(Pane(1), "No Response!!");
        TearDown();
    }
}

TEST_F(EngineTest, AReplySplitAcrossTheWrapOfTheReceiveBufferIsMatched)
{
    comm_set_driver_maxima(1, 64, 0);
    sAT_CMD script[] = {Command("AT\r\n", Reply("OK\r\n", 1), Reply("ERROR", 0), 3), End()};
    Open(1);
    ASSERT_EQ(Com[0].RxQueSize, 64u);
    // The driver's queue holds 64 bytes too: the reply comes in two bursts.
    far->on("AT\r\n", std::string(62, 'x'), 10 * kMs);
    Run(script);
    far->say("OK\r\n", headless::now() + 400 * kMs);
    RunUntilStopped(5);
    EXPECT_EQ(Pane(1), "Modem Download Success!!");
    EXPECT_EQ(Pane(3), "\r\n");  // what was received since the wrap
}

// A modem that said exactly a full receive buffer said something: the
// buffer's wrap does not make it silent.
TEST_F(EngineTest, ExactlyAFullReceiveBufferAndNothingMoreIsATimeOutNotSilence)
{
    sAT_CMD script[] = {Command("AT\r\n", Reply("OK\r\n", 1), Reply("ERROR", 0), 3), End()};
    Open(1);
    far->on("AT\r\n", std::string(20480, 'x'), 10 * kMs);
    Run(script);
    RunUntilStopped(10);
    EXPECT_EQ(Pane(1), "Time Out Error!!");
}

// Each failure of a step, provoked on the line; never a success.
TEST_F(EngineTest, LineFailuresEndTheRunWithTheirText)
{
    struct Case {
        const char *name;
        std::function<void(EngineTest *)> before;  // before the step starts
        std::function<void(EngineTest *)> during;  // after its first tick
        const char *text;
    } cases[] = {
        {"DSR drops while the wait is out", nullptr, [](EngineTest *t) { t->far->dsr_ = false; },
         "MODEM OFFLINE"},
        {"DSR dropped before the first tick: the wait completes at once",
         [](EngineTest *t) { t->far->dsr_ = false; }, nullptr, "MODEM OFFLINE"},
        {"CTS holds output when the step starts", [](EngineTest *t) { t->far->cts_ = false; }, nullptr,
         "Modem offline"},
        {"the status read at the start fails", [](EngineTest *) { comm_fail(1, CommOp::clear_comm_error); },
         nullptr, "Read COM port status error"},
        {"a status read in a tick fails", nullptr, [](EngineTest *) { comm_fail(1, CommOp::clear_comm_error); },
         "Read status from COM1 fails"},
        {"the write fails", [](EngineTest *) { comm_fail(1, CommOp::write_file); }, nullptr,
         "Write data to COM1 fails"},
        {"a write completes having taken half its bytes", [](EngineTest *) { comm_fail(1, CommOp::write_short); },
         nullptr, "Write data to COM1 fails"},
        {"the read fails", nullptr, [](EngineTest *) { comm_fail(1, CommOp::read_file); },
         "Read data from COM1 fails"},
        {"a pending read's result cannot be had",
         [](EngineTest *) {
             comm_fail(1, CommOp::read_pends);
             comm_fail(1, CommOp::get_overlapped_result);
         },
         nullptr, "Get Overlapped Error!!"},
        {"the event wait fails", [](EngineTest *) { comm_fail(1, CommOp::wait_comm_event); }, nullptr,
         "Wait COM port event error"},
        {"the port is unplugged", nullptr, [](EngineTest *) { comm_unplug(1); }, "Wait COM port event error"},
    };
    for (const Case &c : cases) {
        SetUp();
        sAT_CMD script[] = {Command("ATX\r\n", Reply("OK\r\n", 1), Reply("ERROR", 0), 3), End()};
        Open(1);
        far->on("ATX\r\n", "OK\r\n", 500 * kMs);
        if (c.before)
            c.before(this);
        Run(script);
        if (!stops) {
            Tick();
            if (c.during)
                c.during(this);
        }
        RunUntilStopped(5);
        EXPECT_EQ(stops, 1) << c.name;
        EXPECT_EQ(Pane(1), c.text) << c.name;
        EXPECT_EQ(Com[0].Use, 0) << c.name;
        TearDown();
    }
}

TEST_F(EngineTest, AFailureOnTheSecondPortNamesIt)
{
    sAT_CMD script[] = {Command("ATX\r\n", Reply("OK\r\n", 1), Reply("ERROR", 0), 3), End()};
    Open(2);
    comm_fail(2, CommOp::write_file);
    Run(script);
    RunUntilStopped(5);
    EXPECT_EQ(Pane(1), "Write data to COM2 fails");
}

TEST_F(EngineTest, CtsDroppingMidTransferHoldsTheImageUntilTheTimeOut)
{
    WriteFile("IMG.BIN", Pattern(30000));
    sAT_CMD script[] = {Image("IMG.BIN", Reply("DONE", 1), 3), End()};
    Open(1);
    far->after_bytes(30000, "DONE\r\n", 10 * kMs);
    Run(script);
    Tick();
    Tick();
    far->cts_ = false;
    RunUntilStopped(10);
    EXPECT_EQ(Pane(1), "No Response!!");
    EXPECT_LT(far->received.size(), 30000u);
}

}  // namespace
}  // namespace flashdl
