// loader_advice.h - what the operator must do after a run that ended once
// the modem's loader was started: switch the modem off and on, then detect
// it again.
//
// Principles of operation
// -----------------------
// A model's script starts the modem's loader in one of its steps (the
// model's row names it: VRN-R2's "AT**0", VRX-T0's "ATGBOOT5"). A run that
// fails or is stopped in that step or any later one may leave the modem in
// its loader, where it answers nothing that a next DOWNLOAD sends ("No
// Response!!") until it is switched off and on. The step a run ended in is
// the run record's: the step the port ran when the run's STOP closed it,
// read at that event by the system view. The loader's step is the model
// row's, through the catalogue's query; no text is compared.
//
// The command line puts the advice in its record (`advice`) and its result;
// the window adds it to the failure pane's tooltip, beneath the reasons.
// Nothing the system shows or sends changes.
#pragma once
#include <string>

#include "run_events.h"
#include "system_view.h"

namespace flashdl {
namespace driver {

extern const char kLoaderAdvice[];

// The advice after a run that failed or was stopped in `step`; "" when the
// step is no model's, or comes before its loader's.
std::string loader_advice(const StepRef &step);

// An observer of the run events (RunRecord::advise): when a download run
// ends (its port closed by STOP) in or after the loader's step, the failure
// pane's tooltip gains the advice. With our window system only
// (pane_advice.cpp); the rule above builds for Windows too.
void advise_failure_pane(const RunEvent &e, const SystemMoment &m);

}  // namespace driver
}  // namespace flashdl
