// The fault tables' fixture: the whole program, headless on the virtual
// clock, with one simulated modem on COM1 behind a cable that the tests can
// spoil (CabledModem), and an operator who follows a script of actions.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DL.h"
#include "comm_control.h"
#include "driver.h"
#include "headless.h"
#include "modem.h"

namespace flashdl {
namespace faults {

// What sits behind COM1: the modem, and the cable to it. The cable can
// garble what the host sends; the modem can be swapped for a fresh one of
// the same setting, as an operator power-cycles a modem that has hung.
class CabledModem : public SimEndpoint {
public:
    CabledModem(const ModelInfo *model, const ModemOptions &opts) : model_(model), opts_(opts) { power_cycle(); }

    Modem &modem() { return *modem_; }
    void power_cycle() { modem_ = std::make_unique<Modem>(model_, opts_); }
    bool garble_to_modem = false;

    void advance(nsec t) override { modem_->advance(t); }
    void receive(uint8_t b, nsec t) override
    {
        // Never a printable byte: noise cannot become a command or a record.
        modem_->receive(garble_to_modem ? static_cast<uint8_t>(0x80 | ((b * 29 + 7) & 0x7F)) : b, t);
    }
    bool take_output(nsec t, uint8_t *b) override { return modem_->take_output(t, b); }
    nsec next_event() const override { return modem_->next_event(); }
    bool cts() const override { return modem_->cts(); }
    bool dsr() const override { return modem_->dsr(); }
    void host_lines(bool dtr, bool rts, nsec t) override { modem_->host_lines(dtr, rts, t); }
    void host_settings(const LineSettings &s, nsec t) override { modem_->host_settings(s, t); }
    void host_open(nsec t) override { modem_->host_open(t); }
    void host_close(nsec t) override { modem_->host_close(t); }

private:
    const ModelInfo *model_;
    ModemOptions opts_;
    std::unique_ptr<Modem> modem_;
};

// One thing the operator (or the world) does, once `ready` holds; `within`
// seconds of waiting for it before the script is abandoned. A pause is an
// action whose time has come after `pause` seconds.
struct Action {
    std::string what;
    std::function<bool(nsec now)> ready;
    std::function<void(nsec now)> act;
    double within = 0;
    double pause = -1;
};

// The main window while the program runs, else null.
inline HWND Main() { return headless::top_window("Modem"); }
inline std::string Pane(int n) { return Main() ? headless::text(headless::pane(Main(), n)) : ""; }

// Plays the actions against WinMain; what went wrong goes to `failure`. When
// the actions are done and the program still runs, its close box ends it.
inline int Play(const std::vector<Action> &script, std::string *failure)
{
    driver::Program p;
    for (const Action &a : script) {
        driver::Step s;
        s.what = a.what;
        if (a.pause >= 0) {
            s.after = a.pause;
        } else {
            s.ready = a.ready;
            s.within = a.within;
        }
        s.act = a.act;
        s.poll = 0.01;
        p.then(std::move(s));
    }
    int rc = p.run();
    *failure = p.failure();
    return rc;
}

}  // namespace faults
}  // namespace flashdl
