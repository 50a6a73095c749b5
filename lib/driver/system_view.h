// system_view.h - the one place outside the system that reads the system's
// own records: at the moment of a run event, which port is active, which
// model each port was identified as, and which step of which script the
// port is running. Read only; named by the catalogue.
//
// Principles of operation
// -----------------------
// No Win32 call carries these facts, and no tool may read them from what the
// window shows. The run record (run_record.h) asks here once per event and
// keeps the answer with the event; everything else learns them from it.
#pragma once
#include <array>
#include <string>

#include "port_variables.h"

namespace flashdl {
namespace driver {

struct StepRef {
    int index = -1;           // in its script, from 0; -1: no step runs
    bool identification = false;  // the detection's step, not a model's script
    int model = -1;           // the model whose script it is
    int type = -1;            // STEP_COMMAND, STEP_FILE or STEP_WAIT
    std::string description;  // the catalogue's (the detection's as patched for this row)
    std::string command;      // what it sends: the command, or the image file's name
    unsigned time_limit = 0;  // seconds; 0: none
    const void *key = nullptr;  // the step's row: the same row is the same step
    int id_row = -1;          // the detection's: the identification row it tries (rows may share a command)

    bool running() const { return index >= 0; }
    bool same(const StepRef &o) const { return key == o.key && id_row == o.id_row && command == o.command; }
};

struct SystemMoment {
    int active_com = 0;                 // 1..4, 0 while none is chosen
    std::array<int, kComPorts + 1> model{{-1, -1, -1, -1, -1}};  // by COM number: the model identified, -1 for none
    StepRef step;                       // of the port asked for
    bool script_end = false;            // that port is on the end row of a model's script:
                                        // every step of it was answered as expected
};

// The system now, with the step of port `com` (0: the active port's).
SystemMoment read_system(int com);

// "command", "file" or "wait".
const char *step_type_name(int type);

}  // namespace driver
}  // namespace flashdl
