// The scenario language fed any text: a scenario either parses into
// statements whose values the runner can use as they stand, or is refused
// with "LINE: reason".
#include <cctype>
#include <string>
#include <vector>

#include "input.h"
#include "scenario.h"

using scenario::Op;
using scenario::Statement;

namespace {

bool HasPort(Op op)
{
    return op == Op::Com || op == Op::Fault || op == Op::ExpectImage || op == Op::ExpectSent ||
           op == Op::ExpectCommands;
}
bool HasPane(Op op) { return op == Op::Until || op == Op::ExpectPane || op == Op::ExpectPaneContains; }
bool HasButton(Op op)
{
    return op == Op::Click || op == Op::ExpectChecked || op == Op::ExpectUnchecked || op == Op::ExpectEnabled ||
           op == Op::ExpectDisabled;
}
bool HasTime(Op op) { return op == Op::At || op == Op::Wait || op == Op::Until; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const std::string text = in.rest();
    std::vector<Statement> prog;
    std::string why;
    if (!scenario::parse(text, &prog, &why)) {
        size_t colon = why.find(": ");
        FUZZ_CHECK(colon != std::string::npos && colon > 0 && isdigit(static_cast<unsigned char>(why[0])), why);
        return 0;
    }
    int line = 0;
    bool started = false;
    for (const Statement &s : prog) {
        const std::string at = "line " + std::to_string(s.line);
        FUZZ_CHECK(s.line > line, at);
        line = s.line;
        bool setup = scenario::is_setup(s.op);
        FUZZ_CHECK(!(setup && started), at);
        started = started || !setup;
        if (HasPort(s.op))
            FUZZ_CHECK(s.n >= 1 && s.n <= 4, at);
        if (HasPane(s.op))
            FUZZ_CHECK(s.n >= 0 && s.n <= 4, at);
        if (HasButton(s.op))
            FUZZ_CHECK(s.n >= 0 && s.n <= 15, at);
        // Written so that a time that is not a number fails it too: the
        // runner turns times into whole nanoseconds.
        if (HasTime(s.op))
            FUZZ_CHECK(s.seconds >= 0 && s.seconds <= 1e6, at);
        if (s.op == Op::Image || s.op == Op::File)
            FUZZ_CHECK(!s.text.empty() && s.text.find('/') == std::string::npos && s.count >= 0, at);
        if (s.op == Op::Com)
            FUZZ_CHECK(!s.text.empty(), at);
    }
    return 0;
}
