// A far end for the simulated line that says "on X, reply Y": enough of a
// modem to drive the engine through each of its paths, and a record of
// every byte that reached it.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "sim_endpoint.h"

namespace flashdl {

class ScriptedEndpoint : public SimEndpoint {
public:
    struct Rule {
        std::string on;     // when the received bytes end with this...
        std::string reply;  // ...send this, after the latency
    };

    std::vector<Rule> rules;
    nsec latency = 10 * kMs;
    // Replies once when this many bytes have arrived in all (0: off).
    size_t reply_after = 0;
    std::string reply_after_text;
    bool lines_cts = true, lines_dsr = true;

    std::vector<uint8_t> got;

    // Queued in time order; what is due at the same time keeps its order.
    void say(const std::string &text, nsec at)
    {
        auto pos = out_.begin();
        while (pos != out_.end() && pos->at <= at)
            ++pos;
        for (char c : text)
            pos = out_.insert(pos, Out{at, static_cast<uint8_t>(c)}) + 1;
    }
    std::string received() const { return std::string(got.begin(), got.end()); }

    void advance(nsec t) override
    {
        now_ = t;
        if (reply_after && got.size() >= reply_after && !replied_) {
            replied_ = true;
            say(reply_after_text, t + latency);
        }
    }
    void receive(uint8_t byte, nsec t) override
    {
        got.push_back(byte);
        std::string all = received();
        for (const Rule &r : rules)
            if (all.size() >= r.on.size() && all.compare(all.size() - r.on.size(), r.on.size(), r.on) == 0)
                say(r.reply, t + latency);
        advance(t);
    }
    bool take_output(nsec t, uint8_t *byte) override
    {
        if (out_.empty() || out_.front().at > t)
            return false;
        *byte = out_.front().byte;
        out_.pop_front();
        return true;
    }
    nsec next_event() const override { return out_.empty() ? kNever : out_.front().at; }
    bool cts() const override { return lines_cts; }
    bool dsr() const override { return lines_dsr; }

private:
    struct Out {
        nsec at;
        uint8_t byte;
    };
    std::deque<Out> out_;
    nsec now_ = 0;
    bool replied_ = false;
};

}  // namespace flashdl
