// The scenario language: what parses, and where a malformed line is named.
#include <gtest/gtest.h>

#include <set>

#include "scenario.h"

namespace {

using scenario::Op;

TEST(ScenarioParser, StatementsAndTheirArguments)
{
    std::vector<scenario::Statement> st;
    std::string why;
    ASSERT_TRUE(scenario::parse("# a comment\n"
                                "com 2 sim:VRNR2,latency=5\n"
                                "image BOOT2M01.S37 20000\n"
                                "\n"
                                "at 1.5   # trailing comment\n"
                                "click DOWNLOAD\n"
                                "click 7\n"
                                "until pane 1 \"Modem Download Success!!\" within 150\n"
                                "expect pane 3 contains \"a \\\"q\\\" \\\\ b\\r\\n\"\n"
                                "expect no box\n"
                                "answer yes\n"
                                "fault 4 dsr-off\n"
                                "expect commands 1 7\n"
                                "expect no image 3\n",
                                &st, &why))
        << why;
    // Fatal, because the checks below index as far as st[11].
    ASSERT_EQ(st.size(), 12u);
    EXPECT_EQ(st[0].op, Op::Com);
    EXPECT_EQ(st[0].n, 2);
    EXPECT_EQ(st[0].text, "sim:VRNR2,latency=5");
    EXPECT_EQ(st[1].count, 20000);
    EXPECT_EQ(st[2].op, Op::At);
    EXPECT_DOUBLE_EQ(st[2].seconds, 1.5);
    EXPECT_EQ(st[2].line, 5);
    // A button given by name or by number ends up in the same field: DOWNLOAD becomes 12, while
    // the 7 of the next click stays 7.
    EXPECT_EQ(st[3].n, 12);
    EXPECT_EQ(st[4].n, 7);
    EXPECT_EQ(st[5].op, Op::Until);
    EXPECT_EQ(st[5].text, "Modem Download Success!!");
    EXPECT_DOUBLE_EQ(st[5].seconds, 150);
    EXPECT_EQ(st[6].op, Op::ExpectPaneContains);
    // Two layers of escaping are at work. The compiler removes the first, so the parser still sees
    // backslashes before the quotes, the backslash, r and n; it must turn these into a bare quote,
    // one backslash, CR and LF.
    EXPECT_EQ(st[6].text, "a \"q\" \\ b\r\n");
    EXPECT_EQ(st[7].op, Op::ExpectNoBox);
    EXPECT_TRUE(st[8].yes);
    EXPECT_EQ(st[9].text, "dsr-off");
    EXPECT_EQ(st[10].count, 7);
    EXPECT_EQ(st[11].op, Op::ExpectNoImage);
    EXPECT_EQ(st[11].n, 3);
}

TEST(ScenarioParser, TimesAtTheEndsOfTheirRange)
{
    // Both ends of the range belong to it. 1e6 is the upper end again in exponent form; the
    // malformed cases below hold its neighbours, -1 and 1000000.5, which are refused.
    for (const char *t : {"0", "1000000", "1e6", "0.0001"}) {
        std::vector<scenario::Statement> st;
        std::string why;
        EXPECT_TRUE(scenario::parse(std::string("wait ") + t + "\n", &st, &why)) << t << ": " << why;
    }
}

TEST(ScenarioParser, MalformedLinesAreNamedByNumber)
{
    struct Case {
        const char *source;
        // Just the beginning of the message, line number and colon included; the wording after it
        // may change freely.
        const char *error_starts;
    } cases[] = {
        {"start\nfrobnicate\n", "2: unknown statement"},
        {"com 5 none\n", "1: expected a port number"},
        {"click 16\n", "1: expected a button"},
        {"expect pane 5 \"x\"\n", "1: expected a pane number"},
        {"expect pane 1 \"open\n", "1: unterminated text"},
        {"expect pane 1 \"\\t\"\n", "1: unknown escape"},
        {"until pane 1 \"x\"\n", "1: expected: until pane P"},
        {"wait -1\n", "1: expected a time"},
        {"wait nan\n", "1: expected a time"},
        {"wait -nan\n", "1: expected a time"},
        {"at NAN\n", "1: expected a time"},
        {"at nan(0x1)\n", "1: expected a time"},
        {"wait inf\n", "1: expected a time"},
        {"wait infinity\n", "1: expected a time"},
        {"wait 1000000.5\n", "1: expected a time"},
        {"wait 1e300\n", "1: expected a time"},
        {"wait 1.5s\n", "1: expected a time"},
        {"until pane 1 \"x\" within nan\n", "1: expected a time"},
        {"until pane 1 \"x\" within inf\n", "1: expected a time"},
        {"fault 1 smoke\n", "1: unknown fault"},
        {"answer maybe\n", "1: expected yes or no"},
        {"image ../x.S37 10\n", "1: a file name is a bare name"},
        {"at 1\ncom 1 none\n", "2: 'com 1 none' must come before"},
        {"expect running now\n", "1: unexpected text"},
        {"expect nothing\n", "1: unknown expectation"},
        {"expect no image 5\n", "1: expected a port number"},
        {"expect no flash 1\n", "1: malformed 'expect' statement"},
    };
    for (const Case &c : cases) {
        std::vector<scenario::Statement> st;
        std::string why;
        EXPECT_FALSE(scenario::parse(c.source, &st, &why)) << c.source;
        // With a start position of 0, rfind can match at index 0 or not at all, which makes this a
        // "starts with" test.
        EXPECT_EQ(why.rfind(c.error_starts, 0), 0u) << c.source << " -> " << why;
    }
}

}  // namespace

TEST(ScenarioParser, EveryFaultNameGivesItsOwnKind)
{
    // Kinds met so far, kept across the whole loop, since a clash shows only between two entries
    // of the table.
    std::set<int> kinds;
    for (size_t i = 0; i < scenario::kFaultCount; i++) {
        const scenario::FaultKind &f = scenario::kFaults[i];
        std::vector<scenario::Statement> st;
        std::string why;
        ASSERT_TRUE(scenario::parse(std::string("fault 2 ") + f.name + "\n", &st, &why)) << f.name << ": " << why;
        ASSERT_EQ(st.size(), 1u);
        EXPECT_EQ(st[0].fault, f.fault) << f.name;
        EXPECT_EQ(st[0].text, f.name);
        // insert reports false for a value already present. Two names with the same kind would
        // both pass the fault check above, as each is compared with its own table entry, so this
        // line is what catches a copied row.
        EXPECT_TRUE(kinds.insert(static_cast<int>(f.fault)).second) << f.name << " shares its kind";
    }
}
