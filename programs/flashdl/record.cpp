#include "record.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace flashdl {
namespace cli {

namespace {

using json = nlohmann::ordered_json;  // the fields in the order documented

json text_or_null(const std::string &s) { return s.empty() ? json(nullptr) : json(s); }

}  // namespace

std::string record_json(const Record &r)
{
    json identification = json::array();
    for (const Record::Answer &a : r.identification)
        identification.push_back({{"command", a.command}, {"reply", a.reply}});
    json images = json::array();
    for (const Record::Image &i : r.images)
        images.push_back({{"name", i.name}, {"bytes", i.bytes}, {"sha256", i.sha256}});
    json j = {
        {"flashdl_version", r.version},
        {"command", r.command},
        {"port", text_or_null(r.port)},
        {"device", text_or_null(r.device)},
        {"model", text_or_null(r.model)},
        {"model_name", text_or_null(r.model_name)},
        {"identified", r.identified},
        {"identification", identification},
        {"images", images},
        {"outcome", r.outcome},
        {"success", r.success},
        {"exit_status", r.exit_status},
        // A second to the millisecond; never NaN, which JSON cannot hold.
        {"seconds", std::isfinite(r.seconds) ? std::round(r.seconds * 1000) / 1000 : 0.0},
    };
    if (!r.signal.empty())
        j["signal"] = r.signal;
    if (!r.verdict.empty())
        j["simulator_verdict"] = r.verdict;
    if (!r.image_check.file.empty())
        j["image_check"] = {{"file", r.image_check.file}, {"path", r.image_check.path},
                            {"line", r.image_check.line ? json(r.image_check.line) : json(nullptr)},
                            {"fault", r.image_check.fault}};
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace cli
}  // namespace flashdl
