/*
 * Builds the JSON line of a run from a filled Record. The lists are made first, then the object
 * with the fields every record has, and last the fields that appear only when they apply.
 * Everything passes through dump, so bytes that are not UTF-8 are handled in one place.
 */
#include "record.h"

#include "utc_time.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>


namespace flashdl {
namespace cli {

namespace {

using json = nlohmann::ordered_json;  // the fields in the order documented

json text_or_null(const std::string &s) { return s.empty() ? json(nullptr) : json(s); }

// An indent of -1 keeps the record on one line. The replace handler matters: by default the
// library throws on invalid UTF-8, and a modem's reply could then lose the whole record.
std::string dump(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string hex_of(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    // The unsigned type keeps bytes from 0x80 up from becoming negative indexes. Byte 0x4f gives
    // "4f".
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

std::string utc_now() { return flashdl::utc_now(UtcPrecision::milliseconds); }

std::string record_json(const Record &r)
{
    // Made as an array from the start, so a run without ports writes [] and not null.
    json ports = json::array();
    for (const Record::Port &p : r.ports)
        ports.push_back({{"port", p.port}, {"device", p.device}});
    json reasons = json::object();
    for (const auto &by : r.reasons)
        reasons[by.first] = by.second;
    // The two lists run in step: entry n of the hex list holds the exact bytes of reply n, which
    // the text may show with U+FFFD in it.
    json identification = json::array(), identification_hex = json::array();
    for (const Record::Answer &a : r.identification) {
        identification.push_back({{"command", a.command}, {"reply", a.reply}});
        identification_hex.push_back(hex_of(a.reply));
    }
    json images = json::array();
    for (const Record::Image &i : r.images)
        images.push_back({{"name", i.name},
                          {"bytes", i.bytes},
                          {"bytes_sent", i.bytes_sent},
                          {"sha256", i.sha256},
                          {"reply", i.reply}});
    json j = {
        {"flashdl_version", r.version},
        {"command", r.command},
        {"started", r.started},
        {"ended", r.ended},
        {"host", r.host},
        {"port", text_or_null(r.port)},
        {"device", text_or_null(r.device)},
        {"ports", ports},
        {"reasons", reasons},
        {"model", text_or_null(r.model)},
        {"model_name", text_or_null(r.model_name)},
        {"identified", r.identified},
        {"identification", identification},
        {"identification_hex", identification_hex},
        {"images", images},
        {"outcome", r.outcome},
        {"success", r.success},
        {"exit_status", r.exit_status},
        // A second to the millisecond; never NaN, which JSON cannot hold.
        {"seconds", std::isfinite(r.seconds) ? std::round(r.seconds * 1000) / 1000 : 0.0},
    };
    // From here on a field that does not apply is left out altogether, unlike port or model above,
    // which are then null.
    if (r.has_failed_step) {
        j["failed_step"] = {{"index", r.failed_step.index},
                            {"type", r.failed_step.type},
                            {"description", r.failed_step.description}};
        j["modem_said"] = r.modem_said;
    }
    if (!r.advice.empty())
        j["advice"] = r.advice;
    if (!r.signal.empty())
        j["signal"] = r.signal;
    if (!r.verdict.empty())
        j["simulator_verdict"] = r.verdict;
    if (!r.image_check.file.empty())
        j["image_check"] = {{"file", r.image_check.file}, {"path", r.image_check.path},
                            {"line", r.image_check.line ? json(r.image_check.line) : json(nullptr)},
                            {"fault", r.image_check.fault}};
    return dump(j);
}

std::string without_place(const std::string &reason, const std::string &place)
{
    const std::string lead = place + ": ";
    // With place "COM1 (/dev/ttyS0)" the reason "COM1 (/dev/ttyS0): busy" gives "busy". A reason
    // that is only the lead is returned whole, so the result is not cut down to nothing.
    return !place.empty() && reason.size() > lead.size() && reason.compare(0, lead.size(), lead) == 0
               ? reason.substr(lead.size())
               : reason;
}

}  // namespace cli
}  // namespace flashdl
