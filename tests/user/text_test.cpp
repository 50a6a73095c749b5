// lstrlenA and wsprintfA: the conversions the system formats its texts with.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "win32.h"

namespace {

// Each row passes its integer, its text, or both in the order the format has.
enum Args { I, S, IS, II };

// One formatting case: what the call gets, what it must write, and, through the length of want,
// what it must return.
struct Row {
    const char *fmt;
    Args args;
    long long a;  // passed as an int: a long is 32 bits on Win32
    const char *s;
    const char *want;
};

TEST(Text, WsprintfTable)
{
    const Row rows[] = {
        {"COM%1d : %s", IS, 2, "2M VRN-R2 Modem", "COM2 : 2M VRN-R2 Modem"},
        {"COM%1d : UNKNOW MODEM", I, 4, nullptr, "COM4 : UNKNOW MODEM"},
        {"%1d", I, 12, nullptr, "12"},  // a width is a minimum
        {"Tx=%06ld bytes", I, 1234, nullptr, "Tx=001234 bytes"},
        {"Tx=%06ld bytes", I, 12345678, nullptr, "Tx=12345678 bytes"},
        {"Remainder Time=%04ld", I, 7, nullptr, "Remainder Time=0007"},
        {"%04ld", I, -7, nullptr, "-007"},  // zeros after the sign
        {"%6d|", I, -42, nullptr, "   -42|"},
        {"%-6d|", I, 42, nullptr, "42    |"},
        {"%-06d|", I, 42, nullptr, "42    |"},  // left alignment pads with blanks
        {"%ld", I, -2147483647LL - 1, nullptr, "-2147483648"},
        {"%lu", I, -1, nullptr, "4294967295"},
        {"%x %X", II, 0xbeef, nullptr, "beef BEEF"},
        {"%#x", I, 0x1f, nullptr, "0x1f"},
        {"%#06x", I, 0x1f, nullptr, "0x001f"},
        {"%.3d", I, 5, nullptr, "005"},
        {"%c", I, 'A', nullptr, "A"},
        {"%.3s|", S, 0, "ATI3\r\n", "ATI|"},  // precision cuts a text
        {"%8.2s|", S, 0, "abc", "      ab|"},
        {"%-5s|", S, 0, "ab", "ab   |"},
        {"Can't open file %s", S, 0, "FLASH.S37", "Can't open file FLASH.S37"},
        {"%s", S, 0, nullptr, "(null)"},
        {"100%%", I, 0, nullptr, "100%"},
        {"", I, 0, nullptr, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.fmt);
        // Larger than the 1024 bytes that bound one wsprintfA call, so a row that formats wrongly
        // shows up as a mismatch and does not overrun the array.
        char out[1100];
        int a = static_cast<int>(r.a);
        // A variadic call must pass what its format reads, so each shape of arguments has its own
        // call. II passes the one integer twice: 0xbeef with "%x %X" gives "beef BEEF".
        int n = r.args == I    ? wsprintfA(out, r.fmt, a)
                : r.args == S  ? wsprintfA(out, r.fmt, r.s)
                : r.args == IS ? wsprintfA(out, r.fmt, a, r.s)
                               : wsprintfA(out, r.fmt, a, a);
        EXPECT_STREQ(out, r.want);
        // The result counts characters without the terminator: 22 for "COM2 : 2M VRN-R2 Modem".
        EXPECT_EQ(n, static_cast<int>(std::string(r.want).size()));
    }
}

TEST(Text, NeverWritesMoreThan1024Bytes)
{
    std::string big(3000, 'x');
    struct Case {
        const char *what;
        std::function<int(char *)> call;
    } cases[] = {
        {"a long text", [&](char *o) { return wsprintfA(o, "%s", big.c_str()); }},
        {"a long format", [&](char *o) { return wsprintfA(o, big.c_str()); }},
        {"a wide number", [](char *o) { return wsprintfA(o, "%02000d", 1); }},
        {"a precise number", [](char *o) { return wsprintfA(o, "%.5000d", 1); }},
        {"a huge width", [](char *o) { return wsprintfA(o, "%99999999999999d", 1); }},
        {"a wide text", [](char *o) { return wsprintfA(o, "%-4000s", "a"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The '#' filling makes a stray write visible. A cut text is 1023 characters at indexes 0
        // to 1022 with its terminator at 1023, so index 1024 must still hold '#'.
        std::string out(2048, '#');
        int n = c.call(&out[0]);
        EXPECT_EQ(n, 1023);
        EXPECT_EQ(out[1023], '\0');
        EXPECT_EQ(out[1024], '#');  // nothing beyond the limit is touched
        // c_str() is read up to the first terminator, so this also rules out one written too
        // early.
        EXPECT_EQ(std::string(out.c_str()).size(), 1023u);
    }
    // Only the text and its terminator may be written, here 5 bytes of 8. Clearing or padding up
    // to the 1024-byte limit would overrun this array.
    char small[8];
    EXPECT_EQ(wsprintfA(small, "%s|%d", "ab", 3), 4);
    EXPECT_STREQ(small, "ab|3");
}

TEST(Text, Lstrlen)
{
    EXPECT_EQ(lstrlenA("ATI3\r\n"), 6);
    EXPECT_EQ(lstrlenA(""), 0);
    EXPECT_EQ(lstrlenA(nullptr), 0);
}

}  // namespace
