#include "board_feed.h"

#include "utc_time.h"

#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>

namespace station {

namespace {

std::string text_of(const nlohmann::json &j, const char *key)
{
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// The identification is the modem's replies, without their line ends.
std::string identification_of(const nlohmann::json &j)
{
    std::string all;
    auto it = j.find("identification");
    if (it == j.end() || !it->is_array())
        return all;
    for (const nlohmann::json &a : *it) {
        if (!a.is_object())
            continue;
        std::string reply = text_of(a, "reply"), line;
        for (char c : reply)
            line += c == '\r' || c == '\n' ? ' ' : c;
        size_t b = line.find_first_not_of(' '), e = line.find_last_not_of(' ');
        if (b == std::string::npos)
            continue;
        all += (all.empty() ? "" : " / ") + line.substr(b, e - b + 1);
    }
    return all;
}

}  // namespace

Ending ending_of(const std::string &record, bool success, const std::string &reason)
{
    Ending e;
    e.success = success;
    e.reason = reason;
    e.record = record;
    e.at = utc_now();
    nlohmann::json j = nlohmann::json::parse(record, nullptr, false);
    if (j.is_object()) {
        e.model = text_of(j, "model");
        e.model_name = text_of(j, "model_name");
        e.identification = identification_of(j);
    }
    return e;
}

namespace {
std::string real_path(const std::string &path)
{
    char *r = realpath(path.c_str(), nullptr);
    std::string s = r ? r : "";
    free(r);
    return s;
}
}  // namespace

std::string usb_serial_of(const std::string &device, const std::string &sysfs)
{
    std::string tty = real_path(device), top = real_path(sysfs);
    if (tty.empty() || top.empty())
        return "";
    // The tty's device, then up to the USB device that holds it: the one
    // with a vendor id.
    std::string dir = real_path(sysfs + "/class/tty/" + tty.substr(tty.rfind('/') + 1) + "/device");
    for (; dir.size() > top.size() && dir.compare(0, top.size(), top) == 0; dir.erase(dir.rfind('/'))) {
        if (access((dir + "/idVendor").c_str(), F_OK) != 0)
            continue;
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
