// A scripted far end for simulated lines: "on X, reply Y after d", lines
// that change at given times, and a record of everything it was told.
#pragma once
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comm_control.h"

namespace flashdl {
namespace test {

class ScriptEndpoint : public SimEndpoint {
public:
    struct Rule {
        std::string on, reply;
        nsec latency;
    };

    void on(const std::string &trigger, const std::string &reply, nsec latency = 0)
    {
        rules_.push_back({trigger, reply, latency});
    }
    // Output goes out in time order; bytes due at the same time in the order said.
    void say(const std::string &bytes, nsec at)
    {
        auto pos = std::upper_bound(out_.begin(), out_.end(), at,
                                    [](nsec t, const std::pair<nsec, uint8_t> &e) { return t < e.first; });
        for (char c : bytes)
            pos = out_.insert(pos, {at, static_cast<uint8_t>(c)}) + 1;
    }
    // Once this many bytes have arrived in all, say `reply` (a loader's answer
    // to a whole image).
    void after_bytes(size_t n, const std::string &reply, nsec latency = 0)
    {
        after_n_ = n;
        after_reply_ = reply;
        after_latency_ = latency;
    }
    void cts_at(bool on, nsec at) { changes_.insert({at, {0, on}}); }
    // Once this many bytes have arrived in all, CTS off for good (a modem
    // whose buffer is full, or that stops taking while it programs).
    void cts_off_after_bytes(size_t n) { cts_off_n_ = n; }
    void dsr_at(bool on, nsec at) { changes_.insert({at, {1, on}}); }

    std::string received;
    std::vector<nsec> received_at;
    std::vector<LineSettings> settings;
    std::vector<std::pair<bool, bool>> host_line_calls;  // dtr, rts
    int opens = 0, closes = 0;
    nsec last_advance = 0;
    bool time_went_back = false;

    void advance(nsec t) override
    {
        if (t < last_advance)
            time_went_back = true;
        last_advance = t;
        while (!changes_.empty() && changes_.begin()->first <= t) {
            auto c = changes_.begin()->second;
            (c.first ? dsr_ : cts_) = c.second;
            changes_.erase(changes_.begin());
        }
    }
    void receive(uint8_t byte, nsec t) override
    {
        received += static_cast<char>(byte);
        received_at.push_back(t);
        if (after_n_ && received.size() == after_n_)
            say(after_reply_, t + after_latency_);
        if (cts_off_n_ && received.size() == cts_off_n_)
            cts_ = false;
        for (const Rule &r : rules_)
            if (received.size() >= r.on.size() &&
                received.compare(received.size() - r.on.size(), r.on.size(), r.on) == 0)
                say(r.reply, t + r.latency);
    }
    bool take_output(nsec t, uint8_t *byte) override
    {
        if (out_.empty() || out_.front().first > t)
            return false;
        *byte = out_.front().second;
        out_.pop_front();
        return true;
    }
    nsec next_event() const override
    {
        nsec t = kNever;
        if (!out_.empty())
            t = out_.front().first;
        if (!changes_.empty())
            t = std::min(t, changes_.begin()->first);
        return t;
    }
    bool cts() const override { return cts_; }
    bool dsr() const override { return dsr_; }
    void host_lines(bool dtr, bool rts, nsec) override { host_line_calls.push_back({dtr, rts}); }
    void host_settings(const LineSettings &s, nsec) override { settings.push_back(s); }
    void host_open(nsec) override { opens++; }
    void host_close(nsec) override { closes++; }

    bool cts_ = true, dsr_ = true;

private:
    std::vector<Rule> rules_;
    std::deque<std::pair<nsec, uint8_t>> out_;
    std::multimap<nsec, std::pair<int, bool>> changes_;
    size_t after_n_ = 0, cts_off_n_ = 0;
    std::string after_reply_;
    nsec after_latency_ = 0;
};

// Knows "SCRIPT" with the options "cts-off" and "dsr-off" (the line's state
// from the start); refuses every other token and option with a reason.
inline std::unique_ptr<SimEndpoint> script_factory(const std::string &setting, std::string *why)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        size_t comma = setting.find(',', at);
        parts.push_back(setting.substr(at, comma - at));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    if (parts[0] != "SCRIPT") {
        *why = "unknown model \"" + parts[0] + "\"";
        return nullptr;
    }
    auto ep = std::make_unique<ScriptEndpoint>();
    for (size_t i = 1; i < parts.size(); i++) {
        if (parts[i] == "cts-off")
            ep->cts_ = false;
        else if (parts[i] == "dsr-off")
            ep->dsr_ = false;
        else {
            *why = "unknown option \"" + parts[i] + "\"";
            return nullptr;
        }
    }
    return ep;
}

inline ScriptEndpoint *script(int com) { return dynamic_cast<ScriptEndpoint *>(sim_port_endpoint(com)); }

// Every test maps all four ports: COM1 to the given value, the rest to none.
inline void map_ports(const std::string &com1, const std::string &com2 = "none")
{
    comm_reset();
    comm_set_endpoint_factory(script_factory);
    comm_map_port(1, com1);
    comm_map_port(2, com2);
    comm_map_port(3, "none");
    comm_map_port(4, "none");
}

}  // namespace test
}  // namespace flashdl
