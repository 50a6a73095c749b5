// The detection sweep: the engine runs the identification step on one open
// port after the other, each row of dl in turn, and the outcomes decide each
// port's enable and model; GetActiveModem then chooses from them.
#include <string.h>

#include "engine/engine.h"

static void ProbeStart(int port)
{
    Com[port].detect = 1;
    Com[port].ptr = ati;
}

void StartDetect(HWND w)
{
    (void)w;
    DI_Ptr = 0;
    A_COM = -1;
    for (int i = 0; i < COM_PORTS; i++) {
        ProbeCOM(i, ONESTOPBIT);
        EnableWindow(btn[i], Com[i].Use);
        if (Com[i].Use && A_COM == -1)
            A_COM = i;
        if (!Com[i].Use)
            Com[i].model = -1;
        Com[i].enable = Com[i].Use;
        ProbeStart(i);
    }
    if (A_COM == -1) {
        wsprintfA(string, "No any COM port can be detect!!");
        SetWindowTextA(chd[PANE_STATUS], string);
        SendStop();
        return;
    }
    SendMessageA(hWnd, WM_USER, 0, 0);
}

void PatchDetectStep(void)
{
    char digit = (char)('0' + dl[DI_Ptr].n);
    ati[0].cmd[ATI_CMD_DIGIT] = digit;
    ati[0].desc[ATI_DESC_DIGIT] = digit;
    ati[0].desc[ATI_DESC_PORT] = (char)('1' + A_COM);
}

void DetectIdentify(void)
{
    sCOM *c = &Com[A_COM];
    // The text ends at its first zero byte; the id's letter case counts.
    if (strstr((const char *)c->RxBuf, dl[DI_Ptr].id)) {
        c->model = dl[DI_Ptr].model;
        c->error = 0;
        DetectNextCOM(1);
        return;
    }
    DI_Ptr++;
    if (dl[DI_Ptr].n >= 0) {
        ChangeStep(A_COM);  // the same step again, patched for the next row
        return;
    }
    DetectNextCOM(0);
}

void DetectSilent(void)
{
    Com[A_COM].model = -1;
    Com[A_COM].enable = 0;
    EnableWindow(btn[A_COM], FALSE);
    DetectNextCOM(0);
}

void DetectNextCOM(int ret)
{
    if (ret == 0) {
        EnableWindow(btn[A_COM], FALSE);
        CloseCOM(A_COM);
        Com[A_COM].model = -1;
        Com[A_COM].error = 1;  // after the close, which clears it
    } else {
        EnableWindow(btn[A_COM], TRUE);
    }
    for (A_COM++; A_COM < COM_PORTS; A_COM++) {
        if (Com[A_COM].Use) {
            ProbeStart(A_COM);
            DI_Ptr = 0;
            SendMessageA(hWnd, WM_USER, 0, 0);
            return;
        }
    }
    GetActiveModem();
    SendStop();
}

void GetActiveModem(void)
{
    int first_use = -1;
    int chosen = 0;
    for (int i = 0; i < COM_PORTS && !chosen; i++) {
        if (!Com[i].enable)
            continue;
        if (first_use == -1)
            first_use = i;
        if (Com[i].model != -1) {
            A_COM = i;
            A_MODEL = Com[i].model;
            EnableWindow(btn[i], TRUE);
            chosen = 1;
        }
    }
    if (!chosen) {
        if (first_use != -1) {
            A_COM = first_use;
        } else {
            A_COM = FALLBACK_COM;
            Com[FALLBACK_COM].model = -1;
        }
        A_MODEL = FALLBACK_MODEL;
    }
    if (Com[A_COM].model != -1)
        wsprintfA(string, "COM%1d : %s", A_COM + 1, Model[Com[A_COM].model]);
    else
        wsprintfA(string, "COM%1d : UNKNOW MODEM", A_COM + 1);
    SetWindowTextA(chd[PANE_PORT_MODEL], string);
    SetCheckButton(MODEL_BUTTON(A_MODEL), ID_MODEL0, MODEL_BUTTON(MODEL_COUNT - 1));
    SetCheckButton(A_COM, ID_COM1, ID_COM1 + COM_PORTS - 1);
}
