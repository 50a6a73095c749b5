/*
 * Compares the row a run ended in with the row that starts its model's loader; at or past it the
 * advice applies, and a negative loader row gives none.
 */
#include "loader_advice.h"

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

}  // namespace driver
}  // namespace flashdl
