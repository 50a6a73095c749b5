// flashdl_main with the headless backend, run as the process it is.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(Main, CallsWinMainAndExitsWithItsResult)
{
    std::string trace = ::testing::TempDir() + "user_main_trace.txt";
    std::remove(trace.c_str());
    std::string cmd = "FLASHDL_TRACE='" + trace + "' '" PROBE "' 7 x";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    std::ifstream in(trace);
    std::stringstream all;
    all << in.rdbuf();
    std::string t = all.str();
    // Real time, so the stamps are not known; the events and their order are.
    size_t a = t.find("] window \"P\" \"probe\"\n");
    size_t b = t.find("] quit 0\n");
    size_t c = t.find("] exit 7\n");
    EXPECT_NE(a, std::string::npos) << t;
    EXPECT_NE(c, std::string::npos) << t;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
}

}  // namespace
