// The window's half of the loader's advice (loader_advice.h): our window
// system's failure pane takes it. Windows' own window has no tooltip there.
#include "backend.h"
#include "loader_advice.h"

namespace flashdl {
namespace driver {

void advise_failure_pane(const RunEvent &e, const SystemMoment &m)
{
    // STOP closes the ports while the run's port still points at the step
    // the run ended in; a run at its end row ran no step then.
    if (e.kind == RUN_PORT_CLOSED && !loader_advice(m.step).empty())
        user::advise_failure_pane(kLoaderAdvice);
}

}  // namespace driver
}  // namespace flashdl
