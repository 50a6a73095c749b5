/*
 * Builds the JSON text for a run: record_json gives the summary of a whole run, event_json a
 * single event within it. Both fill an ordered object, so keys come out in the order they are
 * assigned, and both finish in dump, which puts the result on one line. Some fields are always
 * present and become null when empty, while others are left out when they do not apply.
 */
#include "record.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "catalogue/query.h"
#include "sha256.h"

namespace flashdl {
namespace cli {

namespace {

using json = nlohmann::ordered_json;  // the fields in the order documented

json text_or_null(const std::string &s) { return s.empty() ? json(nullptr) : json(s); }

// An indent of -1 keeps the text on one line. The replace handler swaps invalid UTF-8 for U+FFFD,
// where the default would throw on raw bytes from a modem.
std::string dump(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string hex_of(const std::string &bytes) { return lower_hex(bytes.data(), bytes.size()); }

std::string record_json(const Record &r)
{
    // Starting from an explicit array or object makes an empty list print as [] or {} and not as
    // null.
    json ports = json::array();
    for (const Record::Port &p : r.ports)
        ports.push_back({{"port", p.port}, {"device", p.device}});
    json reasons = json::object();
    for (const auto &by : r.reasons)
        reasons[by.first] = by.second;
    // The two arrays run in parallel. The hex one keeps the exact bytes of each reply, which the
    // text one can lose when dump replaces invalid UTF-8.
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
    // These keys exist only for a run with a failed step, so a reader must test for them.
    if (r.has_failed_step) {
        j["failed_step"] = {{"index", r.failed_step.index},
                            {"type", r.failed_step.type},
                            {"description", r.failed_step.description}};
        j["modem_said"] = r.modem_said;
    }
    if (!r.signal.empty())
        j["signal"] = r.signal;
    if (!r.verdict.empty())
        j["simulator_verdict"] = r.verdict;
    return dump(j);
}

std::string event_json(const RunEvent &e, const driver::SystemMoment &m, double seconds)
{
    // Rounded to the millisecond: 1.23456 becomes 1234.56, then 1235, then 1.235.
    json j = {{"event", run_event_name(e.kind)}, {"seconds", std::round(seconds * 1000) / 1000}};
    // Port number 0 means the event belongs to no port, and the key is left out.
    if (e.com)
        j["port"] = "COM" + std::to_string(e.com);
    switch (e.kind) {
    case RUN_PANE: j["pane"] = e.value; break;
    case RUN_BOX: j["answer"] = e.value; break;
    case RUN_PORT_REFUSED: j["error"] = e.value; break;
    case RUN_MODEM_LINES:
        j["cts"] = (e.value & RUN_LINE_CTS) != 0;
        j["dsr"] = (e.value & RUN_LINE_DSR) != 0;
        break;
    case RUN_BYTES_LEFT: j["bytes"] = e.value; break;
    case RUN_FILE_OPENED: j["bytes"] = e.value; break;
    case RUN_END: j["result"] = e.value; break;
    default: break;
    }
    if (*e.text)
        j["text"] = e.text;
    if (*e.detail)
        j["detail"] = e.detail;
    // The size of the data replaces any "bytes" set in the switch above. For a file read only the
    // size is written, so the file's contents stay out of the log.
    if (e.data) {
        j["bytes"] = e.size;
        if (e.kind != RUN_FILE_READ)
            j["data"] = std::string(reinterpret_cast<const char *>(e.data), e.size);
    }
    // The step is added only while one is running, and its model only when it is not an
    // identification step.
    if (m.step.running()) {
        json step = {{"index", m.step.index},
                     {"type", driver::step_type_name(m.step.type)},
                     {"description", m.step.description}};
        if (!m.step.identification)
            step["model"] = CatalogueToken(m.step.model);
        j["step"] = step;
    }
    return dump(j);
}

}  // namespace cli
}  // namespace flashdl
