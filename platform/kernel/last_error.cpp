// The last-error word: what every failing call leaves for GetLastError.
// One per thread, as on Win32, though the system has only one.
#include "handles.h"

namespace {

thread_local DWORD last_error = ERROR_SUCCESS;

}  // namespace

void flashdl::kernel::set_error(DWORD code) { last_error = code; }

extern "C" DWORD WINAPI GetLastError(void) { return last_error; }

extern "C" void WINAPI SetLastError(DWORD code) { last_error = code; }
