/*
 * Turns scenario text into a list of Statements, line by line, and stops at the first bad line.
 * parse drops blank and comment lines and hands each other line to parse_line, where the first
 * word picks a branch and the branch reads its operands from left to right through one Cursor. The
 * readers return false on a mismatch, so most branches are a chain of && in the order of the
 * words. The reason travels back in why, and parse puts the line number in front of it. Order
 * between lines is checked in parse alone, since parse_line sees one line at a time.
 */
#include "scenario.h"

#include <cstdlib>
#include <map>
#include <sstream>

namespace scenario {

// The extern declarations in scenario.h give this table and its count external linkage; a const at
// namespace scope would otherwise be private to this file.
const FaultKind kFaults[] = {
    {"dsr-off", Fault::DsrOff},   {"dsr-on", Fault::DsrOn},         {"cts-off", Fault::CtsOff},
    {"cts-on", Fault::CtsOn},     {"unplug", Fault::Unplug},        {"write-error", Fault::WriteError},
    {"read-error", Fault::ReadError}, {"silent", Fault::Silent},    {"garbage", Fault::Garbage},
};
// Other files see an array of unknown size, so the count has to be taken here, where the rows are
// visible. A new row is counted without further edits.
const size_t kFaultCount = sizeof kFaults / sizeof kFaults[0];

namespace {

// Reads one line from left to right; i is the next unread character. The string is held by
// reference and must outlive the cursor.
struct Cursor {
    const std::string &s;
    size_t i = 0;
    void skip_blanks()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            i++;
    }
    // A # outside a text starts a comment that runs to the end of the line.
    bool end()
    {
        skip_blanks();
        return i >= s.size() || s[i] == '#';
    }
    bool word(std::string *w)
    {
        // Cleared before the end test, so a caller that ignores the result sees an empty word and
        // not the one read before.
        w->clear();
        if (end())
            return false;
        size_t b = i;
        // Only blanks end a word, so a # inside one belongs to it: `a#b` is one word, while `a #b`
        // is the word a and a comment.
        while (i < s.size() && s[i] != ' ' && s[i] != '\t')
            i++;
        *w = s.substr(b, i - b);
        return !w->empty();
    }
    // Reads a double-quoted text and undoes its escapes. On success i stands just past the closing
    // quote; on failure *why is set and *out may hold part of the text. Blanks and # between the
    // quotes are kept as they are.
    bool quoted(std::string *out, std::string *why)
    {
        skip_blanks();
        if (i >= s.size() || s[i] != '"') {
            *why = "expected a text in double quotes";
            return false;
        }
        out->clear();
        for (i++; i < s.size(); i++) {
            char c = s[i];
            if (c == '"') {
                i++;
                return true;
            }
            if (c != '\\') {
                *out += c;
                continue;
            }
            // A backslash as the last character has nothing to escape; leaving the loop reports
            // the text as unterminated.
            if (++i >= s.size())
                break;
            switch (s[i]) {
            case 'r': *out += '\r'; break;
            case 'n': *out += '\n'; break;
            case '"': *out += '"'; break;
            case '\\': *out += '\\'; break;
            default:
                *why = std::string("unknown escape \\") + s[i];
                return false;
            }
        }
        *why = "unterminated text";
        return false;
    }
};

bool to_long(const std::string &w, long lo, long hi, long *v)
{
    if (w.empty())
        return false;
    char *end = nullptr;
    long x = strtol(w.c_str(), &end, 10);
    // *end is not zero when characters are left over, as in `12x`. A number too big for long comes
    // back from strtol as its largest or smallest value, which the range test refuses as long as
    // lo and hi lie inside those limits.
    if (*end || x < lo || x > hi)
        return false;
    *v = x;
    return true;
}

bool to_seconds(const std::string &w, double *v)
{
    if (w.empty())
        return false;
    char *end = nullptr;
    double x = strtod(w.c_str(), &end);
    // Written so that NaN fails too: it compares false with everything, and
    // turning it into a count of nanoseconds is undefined.
    if (*end || !(x >= 0 && x <= 1e6))
        return false;
    *v = x;
    return true;
}

// Buttons by control id or by the name an operator reads on them.
bool button_id(const std::string &w, int *id)
{
    static const std::map<std::string, int> names = {
        {"COM1", 0}, {"COM2", 1}, {"COM3", 2}, {"COM4", 3}, {"DOWNLOAD", 12},
        {"STOP", 13}, {"EXIT", 14}, {"DETECT", 15},
    };
    // Names are tried first and must match in case. Button ids count from 0 while ports count from
    // 1, so COM3 and `2` are the same button; 4 to 11 have no name and are reached by number.
    auto it = names.find(w);
    if (it != names.end()) {
        *id = it->second;
        return true;
    }
    long v;
    if (!to_long(w, 0, 15, &v))
        return false;
    *id = static_cast<int>(v);
    return true;
}


bool parse_line(const std::string &raw, Statement *st, std::string *why)
{
    Cursor c{raw};
    std::string verb, w;
    c.word(&verb);
    // w and v are scratch shared by the readers below: each read overwrites them, so a branch must
    // test w before it calls the next reader.
    long v = 0;
    auto port = [&](int *n) {
        if (!c.word(&w) || !to_long(w, 1, 4, &v)) {
            *why = "expected a port number 1 to 4";
            return false;
        }
        *n = static_cast<int>(v);
        return true;
    };
    auto seconds = [&](double *d) {
        if (!c.word(&w) || !to_seconds(w, d)) {
            *why = "expected a time in seconds";
            return false;
        }
        return true;
    };
    auto button = [&](int *id) {
        if (!c.word(&w) || !button_id(w, id)) {
            *why = "expected a button: 0 to 15, COM1..COM4, DOWNLOAD, STOP, EXIT or DETECT";
            return false;
        }
        return true;
    };
    auto pane = [&](int *p) {
        if (!c.word(&w) || !to_long(w, 0, 4, &v)) {
            *why = "expected a pane number 0 to 4";
            return false;
        }
        *p = static_cast<int>(v);
        return true;
    };
    auto name_and_bytes = [&]() {
        if (!c.word(&st->text)) {
            *why = "expected a file name";
            return false;
        }
        // Refusing every slash rules out both absolute paths and `../x`.
        if (st->text.find('/') != std::string::npos) {
            *why = "a file name is a bare name in the working directory";
            return false;
        }
        if (!c.word(&w) || !to_long(w, 0, 100000000, &st->count)) {
            *why = "expected a size in bytes";
            return false;
        }
        return true;
    };

    bool ok = true;
    if (verb == "com") {
        st->op = Op::Com;
        ok = port(&st->n) && c.word(&st->text);
        if (ok && st->text.empty())
            ok = false;
        if (!ok && why->empty())
            *why = "expected a mapping";
    } else if (verb == "image" || verb == "file") {
        st->op = verb == "image" ? Op::Image : Op::File;
        ok = name_and_bytes();
    } else if (verb == "start") {
        st->op = Op::Start;
    } else if (verb == "at" || verb == "wait") {
        st->op = verb == "at" ? Op::At : Op::Wait;
        ok = seconds(&st->seconds);
    } else if (verb == "click") {
        st->op = Op::Click;
        ok = button(&st->n);
    } else if (verb == "answer") {
        st->op = Op::Answer;
        // The result can be ignored: with no word left w is empty, which is neither yes nor no.
        c.word(&w);
        ok = w == "yes" || w == "no";
        st->yes = w == "yes";
        if (!ok)
            *why = "expected yes or no";
    } else if (verb == "close") {
        st->op = Op::Close;
    } else if (verb == "fault") {
        st->op = Op::Fault;
        ok = port(&st->n) && c.word(&st->text);
        bool known = false;
        // The loop stops as soon as a name matches, which leaves st->fault at that row's kind.
        // With no match it holds the last row's kind, but then the statement is refused.
        for (size_t i = 0; i < kFaultCount && !known; i++) {
            known = st->text == kFaults[i].name;
            st->fault = kFaults[i].fault;
        }
        if (ok && !known) {
            ok = false;
            *why = "unknown fault '" + st->text + "'";
        }
    } else if (verb == "until") {
        st->op = Op::Until;
        // The order of the chain is the order of the words: `until pane 1 "OK" within 2.5` gives n
        // = 1, text = OK and seconds = 2.5.
        ok = c.word(&w) && w == "pane" && pane(&st->n) && c.quoted(&st->text, why) && c.word(&w) &&
             w == "within" && seconds(&st->seconds);
        if (!ok && why->empty())
            *why = "expected: until pane P \"TEXT\" within D";
    } else if (verb == "expect") {
        std::string what;
        c.word(&what);
        if (what == "pane") {
            ok = pane(&st->n);
            // Looks one word ahead for `contains`. If it is something else, the cursor goes back
            // to mark so that quoted sees the text from its opening quote.
            size_t mark = c.i;
            if (ok && c.word(&w) && w == "contains") {
                st->op = Op::ExpectPaneContains;
            } else {
                st->op = Op::ExpectPane;
                c.i = mark;
            }
            ok = ok && c.quoted(&st->text, why);
        } else if (what == "checked" || what == "unchecked" || what == "enabled" || what == "disabled") {
            st->op = what == "checked" ? Op::ExpectChecked
                     : what == "unchecked" ? Op::ExpectUnchecked
                     : what == "enabled" ? Op::ExpectEnabled
                                         : Op::ExpectDisabled;
            ok = button(&st->n);
        } else if (what == "box") {
            st->op = Op::ExpectBox;
            ok = c.quoted(&st->text, why);
        } else if (what == "no") {
            ok = c.word(&w) && (w == "box" || w == "image");
            // A word other than box or image also lands on ExpectNoBox, but ok is already false
            // and the statement is dropped.
            st->op = w == "image" ? Op::ExpectNoImage : Op::ExpectNoBox;
            if (ok && st->op == Op::ExpectNoImage)
                ok = port(&st->n);
        } else if (what == "title") {
            st->op = Op::ExpectTitle;
            ok = c.quoted(&st->text, why);
        } else if (what == "running") {
            st->op = Op::ExpectRunning;
        } else if (what == "exited") {
            st->op = Op::ExpectExited;
        } else if (what == "image") {
            st->op = Op::ExpectImage;
            ok = port(&st->n) && c.word(&st->name);
        } else if (what == "sent") {
            st->op = Op::ExpectSent;
            ok = port(&st->n) && c.quoted(&st->text, why);
        } else if (what == "commands") {
            st->op = Op::ExpectCommands;
            ok = port(&st->n) && c.word(&w) && to_long(w, 0, 1000000, &st->count);
        } else {
            *why = "unknown expectation '" + what + "'";
            return false;
        }
    } else {
        *why = "unknown statement '" + verb + "'";
        return false;
    }
    // Catches surplus words, as in `start now`; a trailing comment passes because end takes # for
    // the end of the line.
    if (ok && !c.end()) {
        *why = "unexpected text after the statement";
        return false;
    }
    // Fallback for chains that broke on a plain word and gave no reason, so a refusal always
    // carries one.
    if (!ok && why->empty())
        *why = "malformed '" + verb + "' statement";
    return ok;
}

}  // namespace

bool is_setup(Op op) { return op == Op::Com || op == Op::Image || op == Op::File; }

// Appends to *out without clearing it; on failure the statements before the bad line stay in it.
bool parse(const std::string &source, std::vector<Statement> *out, std::string *error)
{
    std::istringstream in(source);
    std::string line;
    bool started = false;
    for (int number = 1; std::getline(in, line); number++) {
        // getline leaves the \r of a CRLF line in place, and it would become part of the last
        // word: `start\r` is no known verb.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] == '#')
            continue;
        // A fresh Statement for each line, so fields the verb does not use hold their defaults and
        // nothing from the line before.
        Statement st{};
        st.line = number;
        std::string why;
        if (!parse_line(line, &st, &why)) {
            *error = std::to_string(number) + ": " + why;
            return false;
        }
        if (is_setup(st.op) && started) {
            *error = std::to_string(number) + ": '" + line.substr(b) + "' must come before the program starts";
            return false;
        }
        // Any statement outside the setup group counts, not just `start`: a `com` after a `wait`
        // is refused too.
        started = started || !is_setup(st.op);
        out->push_back(st);
    }
    return true;
}

}  // namespace scenario
