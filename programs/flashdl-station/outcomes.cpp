/*
 * Turns the end of a flashdl child into an Outcome and a one-line JSON record, and a list of
 * outcomes into a text table. read_outcome prefers the record the child left as its last line of
 * stdout; without one it builds a record from the exit status and what the events told. Records
 * built here start from station_record, so a field changed there changes for a silent child, a
 * made record and a refused image alike.
 */
#include "outcomes.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "catalogue/query.h"
#include "escape.h"
#include "loader_advice.h"
#include "program_args.h"
#include "record.h"
#include "user/stop_signals.h"

namespace station {

using json = nlohmann::ordered_json;

std::string seconds_text(double s)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", s);
    return b;
}

namespace {
// Declared ahead because read_outcome calls it; the definition further down must keep this exact
// signature.
flashdl::cli::Record station_record(const std::string &device, const std::string &outcome, int exit_status,
                                    const std::string &started, const std::string &ended);
}  // namespace

Outcome read_outcome(const std::string &device, const std::string &stdout_text, int exit_status, double seconds,
                     const std::string &started, const std::string &ended, const ChildKnown &known)
{
    Outcome o;
    o.device = device;
    o.model = "-";
    o.seconds = seconds;
    o.exit_status = exit_status;
    // The record is the last line.
    std::string text = stdout_text;
    // Trailing newlines go first, or the search for the last line would find an empty one after
    // the final newline.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    size_t nl = text.rfind('\n');
    std::string line = nl == std::string::npos ? text : text.substr(nl + 1);
    json j = json::parse(line, nullptr, false);
    // Indexing an absent key adds it to j as null, so the type tests below fail and the defaults
    // set above stay.
    if (!j.is_discarded() && j.is_object() && j.contains("outcome")) {
        if (j["model"].is_string())
            o.model = j["model"].get<std::string>();
        if (j["outcome"].is_string())
            o.outcome = j["outcome"].get<std::string>();
        if (j["seconds"].is_number())
            o.seconds = j["seconds"].get<double>();
        // Both must agree: a record claiming success with exit status 1 counts as failed, as does
        // one whose "success" is missing or no boolean.
        o.success = j["success"].is_boolean() && j["success"].get<bool>() && exit_status == 0;
        if (!j["device"].is_string()) {
            // Every record names its device, whatever the child wrote.
            j["device"] = device;
            // Written without indentation so that the record stays on one line. A device name may
            // hold bytes that are not UTF-8; they are replaced, where the strict handler would
            // throw.
            line = j.dump(-1, ' ', false, json::error_handler_t::replace);
        }
        o.record = line;
        return o;
    }
    // Statuses from 128 up are read as 128 plus a signal number: 143 gives 15, SIGTERM.
    o.outcome = exit_status >= 128 ? std::string("flashdl was ended by ") + flashdl::user::stop_signal_name(exit_status - 128) +
                                         " and left no record"
                                   : "flashdl ended with status " + std::to_string(exit_status) + " and left no record";
    // Why, in its own words, where it said any (a --log it could not make).
    if (!known.last_line.empty())
        o.outcome += "; it said last: " + known.last_line;
    // The outcome must be complete by now, last words included, since the record takes its text
    // here.
    flashdl::cli::Record r = station_record(device, o.outcome, exit_status, started, ended);
    r.seconds = seconds;
    const EventFeed::Place &at = known.place;
    // Without a token from the events, or with one the catalogue does not know, the model stays
    // "-" and the record gets no port or step.
    int model = at.model.empty() ? -1 : CatalogueModel(at.model.c_str());
    if (model >= 0) {
        o.model = r.model = CatalogueToken(model);
        r.model_name = CatalogueName(model) ? CatalogueName(model) : "";
        // A step of the script ran: on the child's one port, and, with no
        // --model, on a model its identification found.
        r.port = "COM1";
        r.identified = !known.model_given;
    }
    // A step of another type, or an index of -1, leaves the record without a failed step, and so
    // without modem_said or advice.
    if (model >= 0 && at.step >= 0 && (at.type == "command" || at.type == "file" || at.type == "wait")) {
        r.has_failed_step = true;
        r.failed_step = {at.step, at.type, at.text};
        r.modem_said = at.modem_said;
        flashdl::driver::StepRef step;
        step.index = at.step;
        step.model = model;
        r.advice = flashdl::driver::loader_advice(step);
    }
    o.record = flashdl::cli::record_json(r);
    return o;
}

namespace {

// A record of flashdl's form made here, for a device whose child wrote none.
flashdl::cli::Record station_record(const std::string &device, const std::string &outcome, int exit_status,
                                    const std::string &started, const std::string &ended)
{
    flashdl::cli::Record r;
    r.version = flashdl::program_version();
    r.command = "download";
    // An empty time means the caller has none, and the present moment stands in.
    r.started = started.empty() ? flashdl::cli::utc_now() : started;
    r.ended = ended.empty() ? flashdl::cli::utc_now() : ended;
    // The zeroed buffer and the size one short keep a final zero byte, so a host name cut to fit
    // is still terminated.
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) == 0)
        r.host = host;
    r.device = device;
    r.ports.push_back({"COM1", device});  // as the child was asked to map it
    r.outcome = outcome;
    r.exit_status = exit_status;
    return r;
}

}  // namespace

// For callers that know nothing of the model or step; unlike read_outcome, it adds only the
// seconds to the common fields.
std::string made_record(const std::string &device, const std::string &outcome, int exit_status, double seconds,
                        const std::string &started, const std::string &ended)
{
    flashdl::cli::Record r = station_record(device, outcome, exit_status, started, ended);
    r.seconds = seconds;
    return flashdl::cli::record_json(r);
}

std::string table(const std::vector<Outcome> &all)
{
    // A device's name and a record's words are shown as text from outside.
    std::vector<Outcome> shown = all;
    // Escaping comes before measuring, because it can lengthen a text and the columns must fit
    // what is printed.
    for (Outcome &o : shown) {
        o.device = flashdl::escape_text(o.device);
        o.model = flashdl::escape_text(o.model);
        o.outcome = flashdl::escape_text(o.outcome);
    }
    // A modem never started is no failure of its own: it says so, apart.
    auto result = [](const Outcome &o) { return std::string(o.success ? "ok" : o.started ? "FAILED" : "not started"); };
    // The starting widths are the lengths of DEVICE, MODEL and RESULT. A smaller start could make
    // the unsigned subtractions in row wrap around.
    size_t dw = 6, mw = 5, rw = 6;
    for (const Outcome &o : shown) {
        dw = std::max(dw, o.device.size());
        mw = std::max(mw, o.model.size());
        rw = std::max(rw, result(o).size());
    }
    auto row = [&](const std::string &d, const std::string &m, const std::string &r, const std::string &s,
                   const std::string &t) {
        std::string line = d + std::string(dw - d.size() + 2, ' ') + m + std::string(mw - m.size() + 2, ' ') + r;
        line += std::string(rw - r.size() + 3, ' ');
        // Seconds are aligned right in 7 columns, so "12.3" gets 3 spaces before it. A longer
        // value gets none, and the test keeps the subtraction from wrapping.
        line += std::string(s.size() < 7 ? 7 - s.size() : 0, ' ') + s + "  " + t;
        return line + "\n";
    };
    std::string s = row("DEVICE", "MODEL", "RESULT", "SECONDS", "OUTCOME");
    int ok = 0, not_started = 0;
    for (const Outcome &o : shown) {
        s += row(o.device, o.model, result(o), seconds_text(o.seconds), o.outcome);
        ok += o.success;
        not_started += !o.started;
    }
    // The total includes devices never started: 5 devices with 3 flashed and 1 not started read "3
    // of 5 devices flashed, 1 not started".
    s += std::to_string(ok) + " of " + std::to_string(all.size()) + " devices flashed";
    if (not_started)
        s += ", " + std::to_string(not_started) + " not started";
    s += "\n";
    return s;
}

std::string refused_record(const std::string &device, const std::string &file, const std::string &path,
                           uint64_t line, const std::string &fault, const std::string &outcome)
{
    const std::string now = flashdl::cli::utc_now();  // nothing was run: it started and ended at once
    // One reading of the clock serves both times, so they cannot fall in different seconds.
    flashdl::cli::Record r = station_record(device, outcome, 3, now, now);
    r.image_check = {file, path, line, fault};
    return flashdl::cli::record_json(r);
}

}  // namespace station
