// The station's wait over its children's pipes: what is ready is told,
// what was left unread is told again, and a pipe closed here is never told
// of again, even while a copy of it lives on elsewhere (a child between its
// fork and its exec).
#include "ready_set.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>

#include <gtest/gtest.h>

namespace station {
namespace {

struct Pipe {
    int r = -1, w = -1;
    Pipe()
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        r = fds[0];
        w = fds[1];
    }
    ~Pipe()
    {
        for (int fd : {r, w})
            if (fd >= 0)
                close(fd);
    }
    void say(const char *text) const { EXPECT_GT(write(w, text, 1), 0); }
};

TEST(ReadySet, TellsWhatIsReadyAndAgainWhatWasLeftUnread)
{
    ReadySet set;
    ASSERT_EQ(set.error(), 0);
    Pipe a, b;
    set.add(a.r);
    set.add(b.r);
    ASSERT_TRUE(set.wait(0));
    EXPECT_FALSE(set.ready(a.r) || set.ready(b.r)) << "a pipe told ready with nothing in it";
    b.say("x");
    ASSERT_TRUE(set.wait(1000));
    EXPECT_FALSE(set.ready(a.r));
    EXPECT_TRUE(set.ready(b.r));
    ASSERT_TRUE(set.wait(0));
    EXPECT_TRUE(set.ready(b.r)) << "a byte left unread was not told again";
    char c;
    ASSERT_EQ(read(b.r, &c, 1), 1);
    ASSERT_TRUE(set.wait(0));
    EXPECT_FALSE(set.ready(b.r)) << "a pipe read empty still told ready";
    EXPECT_FALSE(set.ready(-1));
}

TEST(ReadySet, APipeClosedHereIsNotToldOfWhileACopyLivesOn)
{
    ReadySet set;
    Pipe p;
    set.add(p.r);
    int copy = dup(p.r);  // as a child holds it until its exec
    ASSERT_GE(copy, 0);
    int closed = p.r;
    set.close(p.r);
    EXPECT_EQ(p.r, -1);
    // The number may come back for another pipe, which is told of alone.
    Pipe next;
    set.add(next.r);
    p.say("x");
    ASSERT_TRUE(set.wait(0));
    EXPECT_FALSE(set.ready(closed)) << "descriptor " << closed << " told ready after it was closed";
    next.say("y");
    ASSERT_TRUE(set.wait(1000));
    EXPECT_TRUE(set.ready(next.r));
    close(copy);
}

// epoll takes no regular file: such a descriptor stands for one the set had
// no room for, which is looked at every wait, and a wait for ever ends.
TEST(ReadySet, ADescriptorTheSetCannotTakeIsLookedAtEveryWait)
{
    ReadySet set;
    Pipe wake;
    set.add(wake.r);
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    int fd = dup(fileno(f));
    std::fclose(f);
    set.add(fd);
    auto waited = std::async(std::launch::async, [&set] { return set.wait(-1); });
    if (waited.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        wake.say("x");  // so that the wait, and the test, end
        waited.wait();
        FAIL() << "a wait for ever with a descriptor the set could not take did not end within 10 s";
    }
    EXPECT_TRUE(waited.get());
    EXPECT_TRUE(set.ready(fd));
    ASSERT_TRUE(set.wait(0));
    EXPECT_TRUE(set.ready(fd)) << "looked at by one wait only";
    int closed = fd;
    set.close(fd);
    ASSERT_TRUE(set.wait(0));
    EXPECT_FALSE(set.ready(closed)) << "looked at after it was closed";
}

}  // namespace
}  // namespace station
