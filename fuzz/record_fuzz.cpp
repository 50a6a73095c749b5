// The JSON record of flashdl --download: whatever bytes the modem sent (in
// the identification replies, in the outcome the pane shows), the record is
// one line of valid JSON, with no raw control byte, and every field that was
// valid UTF-8 reads back exactly as it was.
#include <nlohmann/json.hpp>
#include <string>

#include "input.h"
#include "record.h"

using namespace flashdl;

namespace {

bool valid_utf8(const std::string &s)
{
    nlohmann::json j;
    try {
        j = s;
        (void)j.dump();
        return true;
    } catch (const nlohmann::json::exception &) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    cli::Record r;
    r.version = "0";
    r.command = in.byte() & 1 ? "detect" : "download";
    r.device = in.bytes(in.byte() % 16);
    r.model_name = in.bytes(in.byte() % 16);
    int answers = in.byte() % 4;
    for (int i = 0; i < answers; i++) {
        std::string command = in.bytes(in.byte() % 8);
        r.identification.push_back({command, in.bytes(in.byte())});
    }
    r.seconds = static_cast<double>(in.byte()) / 7;
    r.outcome = in.rest();
    std::string line = cli::record_json(r);
    for (unsigned char c : line)
        FUZZ_CHECK(c >= 0x20, "a raw control byte in the record");
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    FUZZ_CHECK(!j.is_discarded() && j.is_object(), line);
    if (valid_utf8(r.outcome))
        FUZZ_CHECK(j["outcome"] == r.outcome, "the outcome changed");
    for (size_t i = 0; i < r.identification.size(); i++)
        if (valid_utf8(r.identification[i].reply))
            FUZZ_CHECK(j["identification"][i]["reply"] == r.identification[i].reply, "a reply changed");
    return 0;
}
