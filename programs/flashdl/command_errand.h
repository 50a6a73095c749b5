// command_errand.h - what the command line asks of the driver's operator
// (operator.h), the same on Linux and on Windows.
#pragma once
#include "catalogue/query.h"
#include "command_args.h"
#include "operator.h"

namespace flashdl {
namespace cli {

inline driver::Errand errand_of(const CommandArgs &args)
{
    driver::Errand e;
    e.detect = args.command == CommandArgs::Command::detect;
    e.model = args.model.empty() ? -1 : CatalogueModel(args.model.c_str());
    e.force = args.force;
    return e;
}

}  // namespace cli
}  // namespace flashdl
