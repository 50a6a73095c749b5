// A signal is only recorded and wakes the idle wait; what to do about it is
// the program's, between messages.
#include "stop_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>

#include "clock.h"
#include "headless.h"

namespace flashdl {
namespace {

bool Readable(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

TEST(StopSignalsTest, EachSignalIsRecordedOnceAndTakenOnce)
{
    user::stop_signals_install();
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        user::stop_signals_reset();
        ASSERT_FALSE(Readable(user::stop_signal_fd()));
        raise(sig);
        EXPECT_EQ(user::stop_signal(), sig);
        EXPECT_TRUE(Readable(user::stop_signal_fd()));
        EXPECT_EQ(user::stop_signal_take(), sig);
        EXPECT_FALSE(Readable(user::stop_signal_fd()));
        EXPECT_EQ(user::stop_signal_take(), 0);
        EXPECT_EQ(user::stop_signal(), sig) << "the first signal stays recorded";
    }
    EXPECT_STREQ(user::stop_signal_name(SIGTERM), "SIGTERM");
}

TEST(StopSignalsTest, ASignalEndsTheRealClockIdleWaitAtOnce)
{
    user::stop_signals_install();
    user::stop_signals_reset();
    raise(SIGTERM);
    // Without the wake-up this wait would last its full minute.
    auto before = std::chrono::steady_clock::now();
    headless::backend()->wait(clock_now() + 60 * kSec);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    user::stop_signals_reset();
}

TEST(StopSignalsDeathTest, ASignalIgnoredAtStartStaysIgnored)
{
    // A fresh process, so that the handlers are installed there for the first time.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            signal(SIGHUP, SIG_IGN);
            user::stop_signals_install();
            raise(SIGHUP);
            raise(SIGTERM);
            std::exit(user::stop_signal() == SIGTERM ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace flashdl
