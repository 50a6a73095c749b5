#include "start_up.h"

#include <cstdint>

namespace flashdl {
namespace driver {

HWND start_up_only()
{
    PostQuitMessage(0);
    // Any non-null instance serves: the system only hands it back to us.
    HINSTANCE inst = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));
    WinMain(inst, nullptr, const_cast<char *>(""), SW_SHOWNORMAL);
    return hWnd && IsWindow(hWnd) ? hWnd : nullptr;
}

}  // namespace driver
}  // namespace flashdl
