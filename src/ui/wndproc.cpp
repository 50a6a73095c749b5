// The main window's procedure: start-up, the sixteen buttons, STOP, the
// timer entry and the end of the window.
#include <stdlib.h>

#include "DL.h"

static const char kCaptionError[] = "Error Message";

static void ShowPane(int pane, const char *text)
{
    SetWindowTextA(chd[pane], text);
}

static void ClearPanes(void)
{
    for (int p = PANE_STATUS; p < PANE_COUNT; p++)
        ShowPane(p, "");
}

static void OnCreate(HWND w)
{
    for (int i = 0; i < COM_PORTS; i++) {
        Com[i].model = -1;
        Com[i].detect = 1;
    }
    f_buf = (BYTE *)malloc(F_BUF_SIZE);
    if (!f_buf) {
        alloc_flag = 0;
        SendMessageA(w, WM_CLOSE, 0, 0);
        return;
    }
    alloc_flag = 1;

    // Stop-bit code 1 opens the port at 5 data bits and 1.5 stop bits: the
    // probe sends nothing and only looks whether CTS holds the output.
    A_COM = -1;
    for (int i = 0; i < COM_PORTS; i++) {
        Com[i].enable = ProbeCOM(i, ONE5STOPBITS);
        if (Com[i].enable) {
            if (A_COM == -1)
                A_COM = i;
            CloseCOM(i);
        } else {
            Com[i].model = -1;
        }
    }
    if (A_COM == -1) {
        wsprintfA(string, "No any COM port can be detect");
        MessageBoxA(w, string, kCaptionError, MB_OK | MB_ICONHAND);
        SendMessageA(w, WM_CLOSE, 0, 0);
        return;
    }

    for (int id = 0; id < BUTTON_COUNT; id++) {
        const sBUTTON *b = &button[id];
        btn[id] = CreateWindowExA(0, "button", b->text, (DWORD)b->style | WS_CHILD | WS_VISIBLE, b->x, b->y, b->w,
                                  b->h, w, (HMENU)(UINT_PTR)id, hinst, NULL);
        if (!btn[id]) {
            SendMessageA(w, WM_CLOSE, 0, 0);
            return;
        }
    }
    for (int i = 0; i < COM_PORTS; i++)
        EnableWindow(btn[i], Com[i].enable);
    EnableWindow(btn[ID_STOP], FALSE);

    SendMessageA(btn[A_COM], BM_SETCHECK, 1, 0);
    A_MODEL = FALLBACK_MODEL;
    SetCheckButton(MODEL_BUTTON(A_MODEL), ID_MODEL0, MODEL_BUTTON(MODEL_COUNT - 1));
    BindDLCmdPtr();
    SetTimer(w, TIMER_DETECT, 300, NULL);
    DetTimerFlag = 1;
}

static void ShowPortAndModel(int port, int model)
{
    if (model != -1)
        wsprintfA(string, "COM%1d : %s", port + 1, Model[model]);
    else
        wsprintfA(string, "COM%1d : UNKNOW MODEM", port + 1);
    ShowPane(PANE_PORT_MODEL, string);
}

// A port chosen while the sweep runs is taken once the sweep has ended:
// the sweep probes the port A_COM names, and a click that moved A_COM at
// once had the tick drive a port whose step never started there (or cut
// another port's probe short, marking an identified modem unknown).
static int chosen_in_sweep = -1;

static void OnPortButton(int id)
{
    if (StartFlag && A_COM >= 0 && A_COM < COM_PORTS && Com[A_COM].detect) {
        chosen_in_sweep = id;
        return;
    }
    A_COM = id;
    SetCheckButton(id, ID_COM1, ID_COM1 + COM_PORTS - 1);
    if (Com[id].model != -1) {
        A_MODEL = Com[id].model;
        SetCheckButton(MODEL_BUTTON(A_MODEL), ID_MODEL0, MODEL_BUTTON(MODEL_COUNT - 1));
    }
    ShowPortAndModel(id, Com[id].model);
    ClearPanes();
}

static void OnModelButton(int id)
{
    A_MODEL = id - ID_MODEL0;
    SetCheckButton(id, ID_MODEL0, MODEL_BUTTON(MODEL_COUNT - 1));
    if (A_COM >= 0 && A_COM < COM_PORTS) {
        Com[A_COM].model = A_MODEL;
        ShowPortAndModel(A_COM, A_MODEL);
    }
    ClearPanes();
}

// Every run ends here, whatever ended it: the image, the timers, then the
// ports, and the buttons back to idle.
static void OnStop(HWND w)
{
    if (!StartFlag)
        return;
    if (A_COM == -1) {
        A_COM = FALLBACK_COM;
        A_MODEL = FALLBACK_MODEL;
    }
    if (Com[A_COM].detect)
        GetActiveModem();
    else
        CloseImage(&Com[A_COM]);
    if (TimerFlag) {
        KillTimer(w, TIMER_TICK);
        TimerFlag = 0;
    }
    if (DetTimerFlag) {
        KillTimer(w, TIMER_DETECT);
        DetTimerFlag = 0;
    }
    for (int i = 0; i < COM_PORTS; i++)
        ReleasePort(i);
    StartFlag = 0;
    for (int i = 0; i < COM_PORTS; i++)
        EnableWindow(btn[i], Com[i].enable);
    for (int id = ID_MODEL0; id < BUTTON_COUNT; id++)
        EnableWindow(btn[id], id != ID_STOP);
    int chosen = chosen_in_sweep;
    chosen_in_sweep = -1;
    if (chosen >= 0 && Com[chosen].enable)
        OnPortButton(chosen);
}

static void OnDownload(HWND w)
{
    sCOM *c = &Com[A_COM];
    if (!c->enable) {
        wsprintfA(string, "Current COM port is disable\r\nturn on your modem\r\nand run DETECT MODEM again!!\r\n");
        MessageBoxA(w, string, "INDICATION", MB_OK | MB_ICONHAND);
        SendMessageA(w, WM_COMMAND, ID_STOP, 0);
        return;
    }
    if (c->model == -1) {
        wsprintfA(string, "Current modem model type is UNKNOW\r\nyou must choose a correct modem model type "
                          "first\r\ndownload now?\r\n");
        if (MessageBoxA(w, string, "WARNING", MB_YESNO | MB_ICONEXCLAMATION) != IDYES) {
            SendMessageA(w, WM_COMMAND, ID_STOP, 0);
            return;
        }
    }
    if (!InitCOM(A_COM, 115200, 0, 8, 0, QUEUE_SIZE, QUEUE_SIZE)) {
        wsprintfA(string, "Can't initial COM port");
        ShowPane(PANE_STATUS, string);
        SendMessageA(w, WM_COMMAND, ID_STOP, 0);
        return;
    }
    c->ptr = DL[A_MODEL].ptr;
    SendMessageA(w, WM_USER, 0, 0);
}

// DOWNLOAD and DETECT start alike.
static void OnRunStart(HWND w, int id)
{
    chosen_in_sweep = -1;
    for (int i = 0; i < COM_PORTS; i++)
        Com[i].error = 0;
    for (int b = 0; b < BUTTON_COUNT; b++)
        EnableWindow(btn[b], b == ID_STOP);
    StartFlag = 1;
    // The start-up detection must not fire on top of a run that beat it.
    if (DetTimerFlag) {
        KillTimer(w, TIMER_DETECT);
        DetTimerFlag = 0;
    }
    Com[A_COM].detect = id == ID_DETECT;
    if (Com[A_COM].detect)
        StartDetect(w);
    else
        OnDownload(w);
}

static void OnCommand(HWND w, int id)
{
    if (id >= ID_COM1 && id < ID_COM1 + COM_PORTS)
        OnPortButton(id);
    else if (id >= ID_MODEL0 && id < MODEL_BUTTON(MODEL_COUNT))
        OnModelButton(id);
    else if (id == ID_DOWNLOAD || id == ID_DETECT)
        OnRunStart(w, id);
    else if (id == ID_STOP)
        OnStop(w);
    else if (id == ID_EXIT && StartFlag)
        SendMessageA(w, WM_COMMAND, ID_STOP, 0);  // a run ends first; the window stays
    else if (id == ID_EXIT)
        SendMessageA(w, WM_CLOSE, 0, 0);
}

static void OnTimer(HWND w, UINT_PTR id)
{
    // Every tick is a one-shot: whoever needs another arms it again.
    KillTimer(w, id);
    TimerFlag = 0;
    DetTimerFlag = 0;
    if (id == TIMER_DETECT)
        SendMessageA(w, WM_COMMAND, ID_DETECT, 0);
    else if (id == TIMER_TICK)
        EngineTick(w);
}

static void OnDestroy(void)
{
    // The close box works during a run too: nothing may still be sending
    // from f_buf once it is released.
    for (int i = 0; i < COM_PORTS; i++)
        ReleasePort(i);
    if (alloc_flag) {
        free(f_buf);
        f_buf = NULL;
        alloc_flag = 0;
    }
    for (int id = 0; id < BUTTON_COUNT; id++) {
        if (btn[id]) {
            DestroyWindow(btn[id]);
            btn[id] = NULL;
        }
    }
    PostQuitMessage(0);
}

LRESULT CALLBACK WndProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    switch (m) {
    case WM_CREATE:
        OnCreate(w);
        return 0;
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(w, &ps);
        EndPaint(w, &ps);
        return 0;
    }
    case WM_COMMAND:
        OnCommand(w, LOWORD(wp));
        return 0;
    case WM_TIMER:
        OnTimer(w, wp);
        return 0;
    case WM_USER:
        return RunCurrentStep(w);
    default:
        return DefWindowProcA(w, m, wp, lp);
    }
}
