// flashdl-station --http: the address is checked with the other arguments,
// so that a wrong one is exit status 2 before any modem is touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station.h"

namespace station {
namespace {

// Runs parse_args on words given without the program's name. The name is inserted before any
// pointer is taken, because inserting may move the strings. The pointers lead into this function's
// own copy of the words, which lasts through the call.
Args parse(std::vector<std::string> words)
{
    words.insert(words.begin(), "flashdl-station");
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    return parse_args(static_cast<int>(argv.size()), argv.data());
}

TEST(StationHttp, TheAddressIsCheckedWithTheArguments)
{
    // For a good command line the last field is the exact address expected, empty when --http is
    // not given. For a bad one it is a part of the error message.
    struct Case {
        std::vector<std::string> words;
        bool ok;
        const char *http_or_error;
    } cases[] = {
        {{"/dev/ttyUSB0"}, true, ""},
        {{"--http", "127.0.0.1:8080", "/dev/ttyUSB0"}, true, "127.0.0.1:8080"},
        {{"--http=[::1]:0", "/dev/ttyUSB0"}, true, "[::1]:0"},
        {{"--http", "8080", "/dev/ttyUSB0"}, false, "--http 8080: give ADDRESS:PORT"},
        {{"--http", "127.0.0.1:99999", "/dev/ttyUSB0"}, false, "the port is a number"},
        {{"--http=", "/dev/ttyUSB0"}, false, "requires a value"},
        {{"/dev/ttyUSB0", "--http"}, false, "requires an argument"},
    };
    for (const Case &c : cases) {
        Args a = parse(c.words);
        if (c.ok) {
            EXPECT_EQ(a.action, Args::Action::run) << a.error;
            EXPECT_EQ(a.http, c.http_or_error);
        } else {
            EXPECT_EQ(a.action, Args::Action::error) << c.words[0];
            EXPECT_NE(a.error.find(c.http_or_error), std::string::npos) << a.error;
        }
    }
    // The option has to appear in the help as well.
    EXPECT_NE(help_text().find("--http ADDRESS:PORT"), std::string::npos);
}

}  // namespace
}  // namespace station
