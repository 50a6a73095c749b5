// A program on flashdl_main: WinMain gets the command line and show command that
// Windows would give it, and its result is the process's exit code.
#include <cstring>

#include "win32.h"

static LRESULT CALLBACK probe_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
}

int WINAPI WinMain(HINSTANCE inst, HINSTANCE prev, LPSTR cmdline, int show)
{
    if (!inst || prev || std::strcmp(cmdline, "7 x") || show != SW_SHOWNORMAL)
        return 1;
    WNDCLASSA wc{};
    wc.lpfnWndProc = probe_proc;
    wc.lpszClassName = "P";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "P", "probe", WS_CAPTION, 0, 0, 10, 10, NULL, NULL, inst, NULL);
    PostMessageA(w, WM_CLOSE, 0, 0);
    MSG msg;
    for (;;) {
        if (!PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
            continue;
        if (msg.message == WM_QUIT)
            break;
        DispatchMessageA(&msg);
    }
    return 7 + static_cast<int>(msg.wParam);
}
