// The detection sweep through the whole program, headless: each
// identifiable model alone on each port.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DL.h"
#include "comm_control.h"
#include "faults.h"
#include "headless.h"
#include "modem.h"
#include "support/run_program.h"

namespace flashdl {
namespace {

// Runs the whole program against simulated modems and checks what the sweep leaves on the window,
// in the modem and in the program's globals. RunProgram maps one port and passes on to RunPorts,
// whose callback fills a Seen while the window still exists. The tests then compare that snapshot,
// and read A_COM, A_MODEL and Com directly once the run is over. The -1 defaults mean that no such
// button was checked or that the port has no simulated modem.
struct Seen {
    std::string pane0, pane1;
    int checked_port = -1, checked_model = -1;
    int commands = -1;
    bool button_enabled = false;
};

// Runs the program with these port mappings until `until` seconds, looks at
// `port`, then closes the window. `arm` runs just before start-up.
Seen RunPorts(int port, const std::vector<std::string> &mappings, double until,
              const std::function<void()> &arm = nullptr)
{
    // The mappings are indexed 0 to 3 without a check, so a caller must pass four. The port counts
    // from 0 here, while sim_port_endpoint takes it from 1.
    Seen seen;
    test::PortMappings four = {mappings[0], mappings[1], mappings[2], mappings[3]};
    auto look = [&](HWND top) {
        seen.pane0 = headless::text(headless::pane(top, 0));
        seen.pane1 = headless::text(headless::pane(top, 1));
        for (int id = 0; id < BUTTON_COUNT; id++) {
            // What is kept is the button's id, not a model index: ids below ID_MODEL0 are ports
            // and the others models. Model 2 is therefore expected as 2 + ID_MODEL0.
            if (headless::check(headless::child(top, id)) != BST_CHECKED)
                continue;
            (id < ID_MODEL0 ? seen.checked_port : seen.checked_model) = id;
        }
        seen.button_enabled = headless::enabled(headless::child(top, port));
        if (Modem *m = as_modem(sim_port_endpoint(port + 1)))
            seen.commands = m->commands_heard();
    };
    test::RunProgram(four, static_cast<nsec>(until * kSec), look, arm);
    return seen;
}

Seen RunProgram(int port, const std::string &mapping, double until)
{
    std::vector<std::string> m(4, "none");
    m[port] = mapping;
    return RunPorts(port, m, until);
}

// The commands column fixes the order of the sweep's rows: VRXR0 is found by the first command and
// VRNR2, though its index is 0, by the third. Reordering the rows changes these counts even if
// each modem is still identified.
TEST(DetectionSweep, IdentifiesEachModelOnEachPortWithOneCommandPerRowTried)
{
    struct Row {
        const char *token;
        int index;
        int commands;  // rows tried until its id is found
    } models[] = {{"VRXR0", 3, 1}, {"VRNR0", 2, 2}, {"VRNR2", 0, 3},
                  {"VRXR2", 1, 4}, {"VRNT0", 6, 5}, {"VRXT0", 7, 6}};
    for (const Row &m : models) {
        for (int port = 0; port < COM_PORTS; port++) {
            SCOPED_TRACE(std::string(m.token) + " on COM" + std::to_string(port + 1));
            Seen s = RunProgram(port, std::string("sim:") + m.token, 10);
            EXPECT_EQ(s.pane0, "COM" + std::to_string(port + 1) + " : " + Model[m.index]);
            EXPECT_EQ(s.checked_port, port);
            EXPECT_EQ(s.checked_model, m.index + ID_MODEL0);
            EXPECT_EQ(s.commands, m.commands);
            EXPECT_TRUE(s.button_enabled);
            EXPECT_EQ(A_COM, port);
            EXPECT_EQ(A_MODEL, m.index);
            EXPECT_EQ(Com[port].model, m.index);
        }
    }
}

TEST(DetectionSweep, QuilmoModemsAnswerEveryRowAndAreNeverIdentified)
{
    for (const char *token : {"QLM2", "QLM"}) {
        Seen s = RunProgram(2, std::string("sim:") + token, 30);
        EXPECT_EQ(s.pane0, "COM3 : UNKNOW MODEM") << token;
        // A model button is checked although nothing was identified, so the button alone proves no
        // match; Com[2].model stays -1.
        EXPECT_EQ(s.checked_model, 3 + ID_MODEL0) << token;
        EXPECT_EQ(s.checked_port, 2) << token;
        EXPECT_EQ(s.commands, 7) << token;
        EXPECT_TRUE(s.button_enabled) << token;  // answered: enabled again by STOP
        EXPECT_EQ(Com[2].model, -1) << token;
    }
}

// With its usual id this model takes six commands, as in the table above; the other id costs one
// more.
TEST(DetectionSweep, TheSecondIdOfTheVrxT0IsFoundByTheSeventhCommand)
{
    Seen s = RunProgram(0, "sim:VRXT0,id=TRV2022", 10);
    EXPECT_EQ(s.pane0, "COM1 : T5 VRX-T0 Modem");
    EXPECT_EQ(s.commands, 7);
}

TEST(DetectionSweep, APortWhoseStatusCannotBeReadWhenItsProbeStartsFailsButStaysUsable)
{
    // Its third status read: the start-up probe's and the sweep start's pass.
    Seen s = RunPorts(1, {"sim:VRNR2", "sim:VRNR0", "none", "none"}, 10,
                      [] { comm_fail(2, CommOp::clear_comm_error, 1, 0, 2); });
    EXPECT_EQ(s.pane1, "Read COM port status error");
    EXPECT_EQ(s.pane0, "COM1 : 2M VRN-R2 Modem");
    // Zero rather than -1: COM2 does have a modem, but no command reached it. COM1 is still
    // identified, so one port's failure does not end the sweep.
    EXPECT_EQ(s.commands, 0);
    EXPECT_TRUE(s.button_enabled);
    EXPECT_EQ(Com[1].enable, 1);
    EXPECT_EQ(Com[1].model, -1);
}

}  // namespace
}  // namespace flashdl
