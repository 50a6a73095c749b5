// The reply matcher on its own: bytes in, the completed reply out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

// The texts are kept in a static ring of 64 vectors, not in the object, so what step.Rc got from
// data() stays good when a Replies is copied or ends. The 65th construction reuses the first
// vector, which invalidates the oldest object's texts.
struct Replies {
    sAT_CMD step{};
    explicit Replies(std::vector<std::string> texts)
    {
        static std::vector<std::string> keep[64];
        static int used = 0;
        std::vector<std::string> &k = keep[used++ % 64];
        k = texts;
        step.type = STEP_COMMAND;
        step.rc_cnt = static_cast<int32_t>(texts.size());
        for (size_t i = 0; i < texts.size(); i++)
            step.Rc[i] = sRC{k[i].data(), static_cast<uint32_t>(k[i].size()), 1};
    }
};

// Feeds the reads in order; returns the reply completed by the last read that
// completed one, with the read's index, or -1.
int Feed(const Replies &r, const std::vector<std::string> &reads, int *which_read = nullptr)
{
    // One zeroed state serves all reads of a call, so a reply begun in one read can finish in a
    // later one, and nothing carries over between calls.
    sCOM c{};
    for (size_t i = 0; i < reads.size(); i++) {
        int m = MatchReplies(&c, &r.step, reinterpret_cast<const BYTE *>(reads[i].data()),
                             static_cast<uint32_t>(reads[i].size()));
        // The first read that completes a reply ends the feeding: with "ERROR" in slot 1, the
        // reads "ERROR\r\n" then "OK\r\n" give 1. Without a match, which_read is left untouched.
        if (m >= 0) {
            if (which_read)
                *which_read = static_cast<int>(i);
            return m;
        }
    }
    return -1;
}

TEST(ReplyMatcher, FindsAReplySplitAcrossReadsAtEveryPoint)
{
    const std::string text = "\r\nOK\r\n";
    Replies r({"OK\r\n", "ERROR"});
    // Equal cut points make empty reads, which must not disturb a partial match. Cuts 2 and 4
    // finish in read 2, cuts 3 and 6 in read 1, cuts 6 and 6 in read 0.
    for (size_t a = 0; a <= text.size(); a++) {
        for (size_t b = a; b <= text.size(); b++) {
            int read = -1;
            EXPECT_EQ(Feed(r, {text.substr(0, a), text.substr(a, b - a), text.substr(b)}, &read), 0)
                << "split at " << a << "," << b;
            // Found in the read that carries its last byte, not earlier.
            EXPECT_EQ(read, b == text.size() ? (a == text.size() ? 0 : 1) : 2) << a << "," << b;
        }
    }
}

TEST(ReplyMatcher, CasesOfTheByteStream)
{
    struct Case {
        const char *name;
        std::vector<std::string> replies;
        std::vector<std::string> reads;
        // Slot index, or -1. "OOK" gives -1 because the second O breaks the match and is not tried
        // again as a start.
        int want;
    } cases[] = {
        {"small letters match", {"OK\r\n"}, {"ok\r\n"}, 0},
        {"mixed case text", {"programmed"}, {"Flash PROGRAMMED ok"}, 0},
        {"a mismatch starts nothing: OOK", {"OK\r\n"}, {"OOK\r\n"}, -1},
        {"a mismatch starts nothing: three dots", {"..\r\n"}, {"...\r\n"}, -1},
        {"the first reply in slot order wins within a read", {"OK\r\n", "ERROR"}, {"ERROR\r\nOK\r\n"}, 0},
        {"an earlier read decides", {"OK\r\n", "ERROR"}, {"ERROR\r\n", "OK\r\n"}, 1},
        {"the third slot is examined", {"A1", "B2", "C3"}, {"xxC3"}, 2},
        {"an empty reply needs a zero byte", {"OK\r\n", ""}, {std::string("x\0y", 3)}, 1},
        {"an empty reply is no match without one", {"OK\r\n", ""}, {"xy"}, -1},
        {"nothing received", {"OK\r\n"}, {""}, -1},
        {"a reply can continue after an unrelated read", {"Boot>\r\n"}, {"Bo", "", "ot>\r", "\n"}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Feed(Replies(c.replies), c.reads), c.want) << c.name;
}

TEST(ReplyMatcher, BytesOutsideAsciiCompareAsUnsigned)
{
    // Where char is signed, 0xE9 is negative and would differ from the same byte received as BYTE.
    std::string r = "\xE9t\xE9";
    EXPECT_EQ(Feed(Replies({r}), {"\xE9T\xE9"}), 0);
    EXPECT_EQ(Feed(Replies({r}), {"\xC9t\xC9"}), -1);  // toupper leaves bytes above 127 alone
}

TEST(ReplyMatcher, SlotsBeyondTheCountAreNeverExamined)
{
    Replies r({"OK\r\n", "ERROR"});
    // "ERROR" stays stored in slot 1, so only the count can keep it from matching.
    r.step.rc_cnt = 1;
    EXPECT_EQ(Feed(r, {"ERROR"}), -1);
}

}  // namespace
