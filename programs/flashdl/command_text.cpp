/*
 * Words a run's record as the single result line, and makes text from outside fit to print on a
 * terminal. Escaping is the last step for a box's text, because its line ends must still be real
 * characters when they are joined.
 */
#include "command_text.h"

#include <cstdio>

#include "command_run.h"
#include "escape.h"

namespace flashdl {
namespace cli {

std::string printable(const std::string &s) { return escape_text(s); }

// Blank lines collapse and leading ones vanish: "a\r\n\r\nb" becomes "a b".
std::string one_line(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == '\r')
            continue;
        if (c == '\n') {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
            continue;
        }
        out += c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return printable(out);
}

std::string in_words(const Record &r)
{
    std::string place = r.port.empty() ? "" : r.port + " (" + printable(r.device) + ")";
    std::string where = place + (place.empty() || r.model_name.empty() ? "" : " ") + r.model_name;
    // With a port known, a detection is told by place and model alone, without outcome, time or
    // advice.
    if (r.command == "detect" && !r.port.empty())
        return (r.identified ? "identified: " : "not identified: ") + where;
    std::string s = r.success ? "success" : r.exit_status == kExitNothingSent ? "nothing sent" : "failed";
    // An outcome that names its port already is not given it twice.
    s += ": " + (where.empty() ? "" : where + ": ") + without_place(printable(r.outcome), place);
    char t[32];
    std::snprintf(t, sizeof t, " (%.1f s)", r.seconds);
    return s + t + (r.advice.empty() ? "" : "; " + r.advice);
}

}  // namespace cli
}  // namespace flashdl
