// A program built on flashdl_main and this library shows its windows on the
// display; the trace goes to FLASHDL_TRACE only.
#include "backend.h"
#include "fltk_backend.h"

namespace flashdl {
namespace user {

Backend *backend_for_main() { return fltk::backend(); }

}  // namespace user
}  // namespace flashdl
