/*
 * Turns one run event into a single JSON object: the event's name and time first, then its value
 * under a field name chosen by kind, then texts and data when there are some, and last the step
 * the driver was in. ordered_json keeps that insertion order in the line.
 */
#include "event_json.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "catalogue/query.h"

namespace flashdl {
namespace cli {

using json = nlohmann::ordered_json;

std::string event_json(const RunEvent &e, const driver::SystemMoment &m, double seconds)
{
    json j = {{"event", run_event_name(e.kind)}, {"seconds", std::round(seconds * 1000) / 1000}};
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
    if (e.data) {
        j["bytes"] = e.size;
        if (e.kind != RUN_FILE_READ)
            j["data"] = std::string(reinterpret_cast<const char *>(e.data), e.size);
    }
    if (m.step.running()) {
        json step = {{"index", m.step.index},
                     {"type", driver::step_type_name(m.step.type)},
                     {"description", m.step.description}};
        if (!m.step.identification)
            step["model"] = CatalogueToken(m.step.model);
        j["step"] = step;
    }
    // Indent -1 keeps the result on one line. The replace handler puts U+FFFD for bytes that are
    // not UTF-8, where the default one would throw on raw data.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace cli
}  // namespace flashdl
