// The engine's surroundings without the program's start-up: a main window of
// the caller's own class (its procedure decides what it takes over from the
// system's WndProc), the five panes, the chunk buffer, and port records as
// a fresh start leaves them. For tests and fuzz targets that drive the
// engine through the headless window layer.
#pragma once
#include <cstdlib>

#include "DL.h"

namespace flashdl {
namespace test {

inline void CreateEngineWindow(WNDPROC main, const char *class_name)
{
    WNDCLASSA k{};
    k.lpfnWndProc = main;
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
