// A program built on flashdl_main and this library runs without a display, on the
// real clock, with its trace on stdout unless FLASHDL_TRACE names a file.
#include "backend.h"
#include "headless.h"
#include "trace.h"

namespace flashdl {
namespace user {

Backend *backend_for_main()
{
    if (!trace_enabled())
        trace_to_stdout();
    return headless::backend();
}

}  // namespace user
}  // namespace flashdl
