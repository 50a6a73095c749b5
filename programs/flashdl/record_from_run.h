// record_from_run.h - what the driver's facts of a run put into the command
// line's record, the same on Linux and on Windows.
//
// The facts (run_record.h) are the typed events of one run; this reads them
// and nothing else, so the two platforms' records of the same download agree
// field by field. What only the platform knows is handed in: the port the
// run used and the ports the user mapped, each with its device as asked.
// The outcome, success, times, model and the simulator's verdict are the
// caller's; this fills the port, the ports, the reasons, the identification,
// the images and, for a run that did not succeed, the step it failed in.
#pragma once
#include <string>
#include <vector>

#include "record.h"
#include "run_record.h"

namespace flashdl {
namespace cli {

struct RunPorts {
    int com = 0;                        // the port the run used, 0 for none
    std::string device;                 // its device as asked
    std::vector<Record::Port> mapped;   // the user's ports, COM1 first
};

// The step a run failed in: the script's last if it was downloading, else
// the last step met (null for none).
const driver::StepFacts *failed_step_of(const driver::RunRecord &facts, bool downloading);

void record_from_run(Record &rec, const driver::RunRecord &facts, const RunPorts &ports, bool downloading);

}  // namespace cli
}  // namespace flashdl
