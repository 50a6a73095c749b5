/*
 * Keeps failure reasons in three process-wide stores, each cleared on its own terms. reason_give
 * feeds the first two, escaped, and publishes a run event; reason_tell and reason_say go through
 * it and add the stderr line. An in-force entry falls when its subject is cleared, while the
 * pending list empties when it is taken or settled, so neither act disturbs the other.
 */
#include "reasons.h"

#include <cstdio>
#include <map>
#include <set>

#include "escape.h"
#include "run_events.h"

namespace flashdl {

namespace {

std::map<std::string, std::string> in_force;  // by subject: "COM1" sorts before "COM2" and "file"
std::vector<std::string> pending;
std::set<std::string> told;

}  // namespace

// A reason names devices, files and processes, none of them ours: it is
// kept, and so shown and told, escaped.
void reason_give(const std::string &subject, const std::string &line)
{
    std::string safe = escape_text(line);
    in_force[subject] = safe;
    pending.push_back(safe);
    // The port number for the event: "COM3" gives 3, while "file", also four characters long,
    // fails the prefix test and gives 0.
    int com = subject.size() == 4 && subject.compare(0, 3, "COM") == 0 ? subject[3] - '0' : 0;
    run_event(RUN_REASON, com, 0, subject.c_str(), safe.c_str(), nullptr, 0);
}

void reason_tell(const std::string &subject, const std::string &line, const std::string &once)
{
    reason_give(subject, line);
    // insert reports true for a new key alone, so a repeated `once` stays off stderr even when
    // `line` differs.
    if (told.insert(once).second)
        fprintf(stderr, "flashdl: %s\n", escape_text(line).c_str());
}

void reason_say(const std::string &subject, const std::string &line)
{
    reason_give(subject, line);
    fprintf(stderr, "flashdl: %s\n", escape_text(line).c_str());
}

void reason_clear(const std::string &subject) { in_force.erase(subject); }

std::string reason_in_force(const std::string &subject)
{
    auto r = in_force.find(subject);
    return r == in_force.end() ? "" : r->second;
}

void reasons_settle() { pending.clear(); }

std::vector<std::string> port_reasons()
{
    std::vector<std::string> lines;
    for (const auto &r : in_force)
        if (r.first.compare(0, 3, "COM") == 0)
            lines.push_back(r.second);
    return lines;
}

std::string reasons_take_pending()
{
    std::string s;
    for (const auto &line : pending)
        s += (s.empty() ? "" : "\n") + line;
    pending.clear();
    return s;
}

namespace {
std::string retry = "DETECT MODEM";
}

void reasons_set_retry(const std::string &words) { retry = words; }
const std::string &reason_retry() { return retry; }

void reasons_reset()
{
    in_force.clear();
    pending.clear();
    told.clear();
}

}  // namespace flashdl
