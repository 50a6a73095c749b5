#include "loader_advice.h"

#include "backend.h"
#include "catalogue/query.h"

namespace flashdl {
namespace driver {

const char kLoaderAdvice[] =
    "the modem may be left in its loader: switch it off and on, then detect it again before the next download";

std::string loader_advice(const StepRef &step)
{
    if (!step.running() || step.identification)
        return "";
    int loader = CatalogueLoaderStep(step.model);
    return loader >= 0 && step.index >= loader ? kLoaderAdvice : "";
}

void advise_failure_pane(const RunEvent &e, const SystemMoment &m)
{
    // STOP closes the ports while the run's port still points at the step
    // the run ended in; a run at its end row ran no step then.
    if (e.kind == RUN_PORT_CLOSED && !loader_advice(m.step).empty())
        user::advise_failure_pane(kLoaderAdvice);
}

}  // namespace driver
}  // namespace flashdl
