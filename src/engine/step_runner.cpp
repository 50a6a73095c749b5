// The step runner: WM_USER starts the step that the active port's ptr names.
// It never moves ptr; the tick does, when a step ends.
#include "engine.h"

void SendStop(void)
{
    SendMessageA(hWnd, WM_COMMAND, ID_STOP, 0);
}

static void ShowStepFailure(sCOM *c, const char *fmt, const char *name)
{
    // A file name is the catalogue's, but it is still bounded: string is 255 bytes.
    wsprintfA(string, fmt, name);
    SetWindowTextA(chd[PANE_STATUS], string);
    c->error = 1;
}

void ArmTick(UINT ms)
{
    SetTimer(hWnd, TIMER_TICK, ms, NULL);
    TimerFlag = 1;
}

int RunAT(int ComPort, sAT_CMD *at)
{
    sCOM *c = &Com[ComPort];
    if (!c->Use || c->error)
        return 0;

    // A wait is counted in milliseconds, not ticks: timer 1 is armed once
    // for the whole of it.
    if (at->type == STEP_WAIT) {
        c->TimeTick = at->tm_out * 1000;
        if (c->TimeTick == 0)
            c->TimeTick = 1000;
        ArmTick(c->TimeTick);
        return 1;
    }

    COMSTAT cs;
    DWORD errors;
    if (!ClearCommError(c->handler, &errors, &cs)) {
        ShowStepFailure(c, "Read COM port status error", "");
        return 0;
    }
    if (cs.fCtsHold) {
        ShowStepFailure(c, "Modem offline", "");
        SetFlow(ComPort, 0);
        CloseCOM(ComPort);
        return 0;
    }

    c->error = 0;
    SetWindowTextA(chd[PANE_STATUS], at->desc);
    SetWindowTextA(chd[PANE_COMMAND], "");
    SetWindowTextA(chd[PANE_RECEIVED], "");

    if (at->type == STEP_COMMAND)
        ResolveLength(&at->cmd_len, at->cmd);
    for (int i = 0; i < at->rc_cnt; i++) {
        c->RcBufPtr[i] = 0;
        ResolveLength(&at->Rc[i].RcBufLen, at->Rc[i].RcBuf);
    }
    c->RcEarly = 0;
    c->RxStale = kStaleUntilFirstWrite;
    c->r_byte = 0;
    c->r_outq = 0;
    c->RxBufPtr = 0;
    c->TxBufPtr = 0;
    c->TxHanded = 0;
    c->TxPending = 0;
    c->RxPending = 0;
    c->w_size = 0;
    c->w_issued = 0;
    // Any other step counts its limit in ticks of timer 1.
    c->TimeTick = at->tm_out > 0 ? at->tm_out * TICKS_PER_SECOND : 0;

    if (at->type == STEP_FILE) {
        c->d_byte = 0;
        HFILE f = _lopen(at->cmd, OF_READ);
        if (f == HFILE_ERROR) {
            c->fp = 0;
            ShowStepFailure(c, "Can't open file %.200s", at->cmd);
            return 0;
        }
        c->fp = f;
        UINT got = _lread(f, f_buf, CHUNK_SIZE);
        if (got == (UINT)HFILE_ERROR) {
            ShowStepFailure(c, "Read file %.200s error", at->cmd);
            return 0;
        }
        c->feof = got < CHUNK_SIZE;
        at->cmd_len = got;
    }

    if (at->cmd_len > 0) {
        if (at->type == STEP_FILE) {
            c->TxBuf = f_buf;
        } else {
            c->TxBuf = (BYTE *)at->cmd;
            SetWindowTextA(chd[PANE_COMMAND], at->cmd);
        }
    }
    ArmTick(TICK_MS);
    return 1;
}

LRESULT RunCurrentStep(HWND w)
{
    (void)w;
    if (A_COM < 0 || A_COM >= COM_PORTS)
        return 0;
    sCOM *c = &Com[A_COM];
    sAT_CMD *step = c->ptr;

    if (step->type == STEP_END) {
        wsprintfA(string, "Modem Download Success!!");
        SetWindowTextA(chd[PANE_STATUS], string);
        SendStop();
        return 0;
    }
    if (c->detect)
        PatchDetectStep();
    if (!RunAT(A_COM, step)) {
        if (c->detect)
            DetectNextCOM(0);
        else
            SendStop();
    }
    return 0;
}
