/*
 * Turns what a flashdl child writes, and the paths of its device, into what the board shows.
 * EventFeed::take carries state from line to line: replies gathered while the modem is identified
 * are handed over when the first script step names a model, and later events move the step and
 * byte counts, so lines must arrive in the order they were written. ending_of reads the finished
 * record instead, and the path functions resolve links so that different names of one tty compare
 * equal.
 */
#include "board_feed.h"

#include "utc_time.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>

#include "catalogue/query.h"

namespace station {

namespace {

// realpath allocates the result, so it is freed here; a path that does not resolve becomes "",
// which callers test for.
std::string real_path(const std::string &path)
{
    char *r = realpath(path.c_str(), nullptr);
    std::string s = r ? r : "";
    free(r);
    return s;
}

// A missing key and a value that is no string both give "", so callers cannot tell them apart.
std::string text_of(const nlohmann::json &j, const char *key)
{
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// The identification is the modem's replies, without their line ends.
std::string identification_of(const nlohmann::json &j)
{
    std::vector<std::string> replies;
    auto it = j.find("identification");
    if (it == j.end() || !it->is_array())
        return "";
    for (const nlohmann::json &a : *it)
        if (a.is_object())
            replies.push_back(text_of(a, "reply"));
    return identification_line(replies);
}

int steps_of(int model)
{
    // Indices are probed from 0 until the catalogue gives none: commands at 0 to 6 and none at 7
    // make 7 steps.
    int n = 0;
    while (CatalogueStepCommand(model, n))
        n++;
    return n;
}

}  // namespace

std::string identification_line(const std::vector<std::string> &replies)
{
    std::string all;
    for (const std::string &reply : replies) {
        std::string line;
        for (char c : reply)
            line += c == '\r' || c == '\n' ? ' ' : c;
        // "\r\nOK\r\n" is trimmed to "OK", while a line break inside a reply stays as spaces. A
        // blank reply is skipped, so no doubled separator appears: "OK\r", "\r\n", "V1" give "OK /
        // V1".
        size_t b = line.find_first_not_of(' '), e = line.find_last_not_of(' ');
        if (b == std::string::npos)
            continue;
        all += (all.empty() ? "" : " / ") + line.substr(b, e - b + 1);
    }
    return all;
}

std::string EventFeed::take(const std::string &line, double now)
{
    (void)now;
    // With exceptions off, malformed text yields a discarded value, which is no object and is
    // dropped by the next test.
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object())
        return "";
    std::string event = text_of(j, "event"), com = text_of(j, "port");
    auto st = j.find("step");
    bool in_step = st != j.end() && st->is_object();
    // A string "model" in the step marks an event of a script; a step without one belongs to the
    // identification.
    bool of_script = in_step && st->contains("model") && (*st)["model"].is_string();
    if (in_step && !of_script && event == "bytes_received") {
        // The identification: a reply a step of the detection on that port.
        std::string key = com + "\n" + text_of(*st, "description") + "\n" +
                          ((*st)["index"].is_number() ? std::to_string((*st)["index"].get<int>()) : "");
        std::vector<std::string> &replies = replies_[com];
        // One reply may arrive in several events. The same port, description and index append to
        // it; a change in any of them starts a new one.
        if (key != id_step_ || replies.empty()) {
            replies.emplace_back();
            id_step_ = key;
        }
        replies.back() += text_of(j, "data");
        id_com_ = com;
    }
    std::string said;
    if (of_script) {
        int model = CatalogueModel(text_of(*st, "model").c_str());
        int index = (*st)["index"].is_number() ? (*st)["index"].get<int>() : -1;
        // Forgetting the step lets step 0 of a new model be announced even if the previous model
        // also stood at 0.
        if (model >= 0 && model != model_) {
            model_ = model;
            step_ = -1;
            // The script's first event (its first step's timer) names no
            // port; the script runs where the modem was just identified.
            board_->identified(port_, CatalogueToken(model), CatalogueName(model) ? CatalogueName(model) : "",
                               identification_line(replies_[com.empty() ? id_com_ : com]));
        }
        // Only a change of index gets through, so further events of the same step announce
        // nothing. The new Place also empties modem_said.
        if (index >= 0 && index != step_) {
            step_ = index;
            sent_ = total_ = 0;
            place_ = Place{CatalogueToken(model_), index, text_of(*st, "type"), text_of(*st, "description"), ""};
            int of = steps_of(model_);
            std::string text = text_of(*st, "description");
            // Indices count from 0 and the shown step from 1: index 3 of 7 steps reads "step 4 of
            // 7".
            board_->step(port_, index + 1, of, text);
            said = std::string(CatalogueToken(model_)) + ": step " + std::to_string(index + 1) + " of " +
                   std::to_string(of) + (text.empty() ? "" : ": " + text);
        }
    }
    // This follows the step change above, so bytes in the event that opens a step are kept for
    // that step.
    if (of_script && event == "bytes_received" && place_.step >= 0) {
        // As the record's modem_said: the step's last bytes, not all of them.
        constexpr size_t kSaidKept = 1024;
        place_.modem_said += text_of(j, "data");
        // With 1000 bytes held and 100 added, the first 76 are erased and the last 1024 remain.
        if (place_.modem_said.size() > kSaidKept)
            place_.modem_said.erase(0, place_.modem_said.size() - kSaidKept);
    }
    if (event == "file_opened" && j["bytes"].is_number_unsigned()) {
        total_ = j["bytes"].get<uint64_t>();
        sent_ = 0;
        board_->progress(port_, sent_, total_);
    } else if (event == "bytes_left" && of_script && text_of(*st, "type") == "file" && j["bytes"].is_number()) {
        // The count is added as a piece just sent, not taken as a remainder: 512 and then 512 give
        // 1024.
        sent_ += j["bytes"].get<uint64_t>();
        board_->progress(port_, sent_, total_);
    }
    return said;
}

std::string port_key_of(const std::string &device, const std::string &dev)
{
    std::string target = real_path(device);
    if (target.empty())
        return device;
    std::string folder = dev + "/serial/by-path";
    DIR *d = opendir(folder.c_str());
    if (!d)
        return device;
    std::string found;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        // Several links may lead to one tty; taking the smallest name keeps the key independent of
        // the order readdir returns.
        if (real_path(folder + "/" + name) == target && (found.empty() || name < found))
            found = name;
    }
    closedir(d);
    return found.empty() ? device : folder + "/" + found;
}

Ending ending_of(const std::string &record, bool success, const std::string &reason)
{
    Ending e;
    e.success = success;
    e.reason = reason;
    e.record = record;
    // The time is that of this call, not one read from the record. A record that does not parse
    // still gives an Ending, with only the fields above filled.
    e.at = utc_now();
    nlohmann::json j = nlohmann::json::parse(record, nullptr, false);
    if (j.is_object()) {
        e.model = text_of(j, "model");
        e.model_name = text_of(j, "model_name");
        e.identification = identification_of(j);
        e.last_words = text_of(j, "modem_said");
        if (!text_of(j, "port").empty() && !text_of(j, "device").empty())
            e.place = text_of(j, "port") + " (" + text_of(j, "device") + ")";
    }
    return e;
}


std::string usb_serial_of(const std::string &device, const std::string &sysfs)
{
    std::string tty = real_path(device), top = real_path(sysfs);
    if (tty.empty() || top.empty())
        return "";
    // The tty's device, then up to the USB device that holds it: the one
    // with a vendor id.
    std::string dir = real_path(sysfs + "/class/tty/" + tty.substr(tty.rfind('/') + 1) + "/device");
    // Each turn drops the last path component and stops at the sysfs root, as from
    // 1-2/1-2:1.0/ttyUSB0 up to 1-2. An unresolved start is empty and skips the loop.
    for (; dir.size() > top.size() && dir.compare(0, top.size(), top) == 0; dir.erase(dir.rfind('/'))) {
        if (access((dir + "/idVendor").c_str(), F_OK) != 0)
            continue;
        // The first directory with a vendor id ends the search even without a serial, so a hub
        // further up never lends its own.
        std::ifstream in(dir + "/serial");
        std::string serial;
        std::getline(in, serial);
        // A USB string is at most 126 characters; more is no serial.
        return serial.size() <= 126 ? serial : "";
    }
    return "";
}

std::string utc_now() { return flashdl::utc_now(flashdl::UtcPrecision::seconds); }

}  // namespace station
