// The entry point: two window classes, the main window (whose creation does
// the start-up), five status panes, and a message loop that polls.
#include "DL.h"

// Builds the windows, then hands all work to the messages it dispatches. The handles are globals
// that the window procedures share, and the order they are filled in matters: hinst comes first
// because both classes and the buttons use it. WM_CREATE runs inside the creation of the main
// window, so btn is filled before hWnd is assigned and before a pane exists in chd.
HINSTANCE hinst;
HWND hWnd;
WNDCLASSA wc;
MSG msg;
HWND btn[BUTTON_COUNT];
HWND chd[PANE_COUNT];

static const char kTitle[] = "Zorv Quilmo 56K Flash Download Utility V1.2A 07/28/1998";

static BOOL RegisterClasses(void)
{
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = WndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = hinst;
    wc.hIcon = LoadIconA(hinst, "ICON_1");
    wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
    // A class brush may be a system colour index plus one, which keeps index 0 apart from a null
    // brush.
    wc.hbrBackground = (HBRUSH)(UINT_PTR)(COLOR_INACTIVEBORDER + 1);
    wc.lpszMenuName = NULL;
    wc.lpszClassName = "Modem";
    if (!RegisterClassA(&wc))
        return FALSE;

    // The same wc serves again, so style, instance and cursor carry over from the main window's
    // class.
    wc.lpfnWndProc = ChildProc;
    wc.hIcon = NULL;
    wc.hbrBackground = (HBRUSH)(UINT_PTR)(COLOR_BTNSHADOW + 1);
    wc.lpszClassName = "MSG";
    return RegisterClassA(&wc) != 0;
}

int WINAPI WinMain(HINSTANCE inst, HINSTANCE prev, LPSTR cmdline, int show)
{
    (void)prev;
    (void)cmdline;
    hinst = inst;
    if (!RegisterClasses())
        return 0;

    hWnd = CreateWindowExA(0, "Modem", kTitle, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, 110, 2, 370, 445,
                           NULL, NULL, hinst, NULL);
    if (!hWnd) {
        MessageBeep(0);
        return 0;
    }
    ShowWindow(hWnd, show);
    UpdateWindow(hWnd);

    int n;
    for (n = 0; n < PANE_COUNT; n++) {
        chd[n] = CreateWindowExA(0, "MSG", "", WS_CHILD | WS_CLIPSIBLINGS | WS_CAPTION, cw[n].left, cw[n].top,
                                 cw[n].right, cw[n].bottom, hWnd, NULL, hinst, NULL);
        if (!chd[n]) {
            // WM_CLOSE leads to WM_DESTROY and a posted quit, so the loop below still runs and
            // ends on WM_QUIT; n stays short of PANE_COUNT, which skips the port line.
            SendMessageA(hWnd, WM_CLOSE, 0, 0);
            break;
        }
        ShowWindow(chd[n], show);
        UpdateWindow(chd[n]);
    }
    // The fallback port's line, whichever port the start-up chose.
    if (n == PANE_COUNT) {
        wsprintfA(string, "COM%1d : UNKNOW MODEM", FALLBACK_COM + 1);
        SetWindowTextA(chd[PANE_PORT_MODEL], string);
    }

    // Polls and never blocks; our platform layer idles inside PeekMessageA.
    for (;;) {
        if (!PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
            continue;
        if (msg.message == WM_QUIT)
            break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return (int)msg.wParam;
}

// The range start to end is inclusive. An auto checkbox toggles itself when clicked, so setting
// btn_no again keeps a second click on the chosen button from clearing it.
void SetCheckButton(int btn_no, int start, int end)
{
    SendMessageA(btn[btn_no], BM_SETCHECK, 1, 0);
    for (int j = start; j <= end; j++)
        if (j != btn_no)
            SendMessageA(btn[j], BM_SETCHECK, 0, 0);
}

LRESULT CALLBACK ChildProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
}
