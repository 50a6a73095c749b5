// The headless driver: a step that waits too long gives up and closes the
// program; the watchers see every text a pane was given, in order, also the
// ones replaced within the same handler (a reply in pane 3 that the next
// identification step clears at once); every box with its answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"
#include "trace.h"

namespace flashdl {
namespace {

TEST(Driver, AStepThatWaitsTooLongGivesUpAndClosesTheProgram)
{
    driver::map_ports({"sim:VRNR2", "none", "none", "none"});
    driver::Program p;
    trace_to_file(nullptr);
    bool after = false;
    p.wait_for("a text never shown", [](nsec) { return driver::Program::pane(1) == "never"; }, 2);
    p.act("what follows", [&](nsec) { after = true; });
    int rc = p.run();
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(after);
    EXPECT_EQ(p.failure().find("gave up waiting for a text never shown"), 0u) << p.failure();
    EXPECT_GE(p.now(), 2 * kSec);
    EXPECT_LT(p.now(), 3 * kSec);
}

TEST(Driver, WatchersSeeEveryPaneTextAndEveryBox)
{
    char path[] = "/tmp/flashdl-driver-trace-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    driver::map_ports({"sim:QLM2", "none", "none", "none"});
    driver::Program p;
    trace_to_file(path);
    std::vector<std::string> texts;
    std::vector<std::string> boxes;
    p.on_pane = [&](int n, const std::string &t, nsec) {
        if (n == 3)
            texts.push_back(t);
    };
    p.on_box = [&](const headless::Box &b) { boxes.push_back(b.caption + (b.answer == IDNO ? " no" : " ?")); };
    p.wait_for("the sweep", [](nsec) { return driver::Program::swept(); }, 30, [](nsec) {
        driver::Program::answer(false);
        driver::Program::click(ID_DOWNLOAD);
    });
    p.run();
    trace_to_file(nullptr);
    EXPECT_EQ(p.failure(), "");
    EXPECT_EQ(boxes, std::vector<std::string>{"WARNING no"});

    // The trace has every text set: the watcher must have seen the same.
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> traced;
    while (std::getline(in, line)) {
        size_t at = line.find("] pane 3 \"");
        if (at == std::string::npos || line.find("created") != std::string::npos)
            continue;
        std::string quoted = line.substr(at + 9);
        traced.push_back(quoted);
    }
    unlink(path);
    std::vector<std::string> seen;
    for (const std::string &t : texts)
        seen.push_back(trace_quote(t.data(), t.size()));
    EXPECT_EQ(seen, traced);
    // Seven rows asked, each reply shown and cleared by the next row at once.
    size_t replies = 0;
    for (const std::string &t : texts)
        replies += !t.empty();
    EXPECT_EQ(replies, 7u);
}

}  // namespace
}  // namespace flashdl
