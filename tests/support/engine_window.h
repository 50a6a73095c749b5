// The engine's surroundings without the program's start-up: a main window
// whose procedure is the system's WndProc but for start-up and the end of
// the window (the caller's own), the five panes, the chunk buffer, and port
// records as a fresh start leaves them. STOP and the timer entry are the
// real ones; the window only counts the stops. For tests and fuzz targets
// that drive the engine through the headless window layer.
#pragma once
#include <cstdlib>

#include "DL.h"

namespace flashdl {
namespace test {

// The runs that STOP has ended since the caller last set it to 0.
inline int engine_stops = 0;

inline LRESULT CALLBACK EngineWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_CREATE || m == WM_DESTROY)
        return DefWindowProcA(w, m, wp, lp);
    if (m == WM_COMMAND && LOWORD(wp) == ID_STOP && StartFlag)
        engine_stops++;
    return WndProc(w, m, wp, lp);
}

inline void CreateEngineWindow(const char *class_name)
{
    WNDCLASSA k{};
    k.lpfnWndProc = EngineWindowProc;
    k.lpszClassName = class_name;
    RegisterClassA(&k);
    k.lpfnWndProc = ChildProc;
    k.lpszClassName = "MSG";
    RegisterClassA(&k);
    hWnd = CreateWindowExA(0, class_name, "", 0, 0, 0, 370, 445, nullptr, nullptr, nullptr, nullptr);
    for (int p = 0; p < PANE_COUNT; p++)
        chd[p] = CreateWindowExA(0, "MSG", "", WS_CHILD, 0, 0, 10, 10, hWnd, nullptr, nullptr, nullptr);
    f_buf = static_cast<BYTE *>(malloc(F_BUF_SIZE));
    alloc_flag = 1;
    for (int i = 0; i < COM_RECORDS; i++)
        Com[i] = sCOM{};
    for (int i = 0; i < COM_PORTS; i++)
        Com[i].model = -1;
}

}  // namespace test
}  // namespace flashdl
