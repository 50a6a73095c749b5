// The engine tick (timer 1): line watch, transmit, receive, match, count
// down. Every request on the port is overlapped and only looked at, never
// waited for, so a tick never blocks; whatever ends the step or the run is
// sent as a message and the tick returns at once after it.
#include "engine.h"

namespace {

const char kStatusFails[] = "Read status from COM%1d fails";
const uint32_t kLoaderChatter = 112;

sCOM *Active() { return &Com[A_COM]; }

// A completed event wait: the line changed. DSR off means the modem is gone.
bool DsrStillOn(sCOM *c)
{
    GetCommModemStatus(c->handler, &c->dwMask);
    if (!(c->dwMask & MS_DSR_ON)) {
        StepFailed("MODEM OFFLINE");
        return false;
    }
    return true;
}

// The wait for a CTS or DSR change stays outstanding until it completes; a
// second wait may not be issued while one is out. Each tick collects at most
// one completed wait and issues at most one new one.
bool EventCheck(sCOM *c)
{
    if (c->WaitPending) {
        DWORD n;
        if (!GetOverlappedResult(c->handler, &c->o, &n, FALSE)) {
            if (GetLastError() == ERROR_IO_INCOMPLETE)
                return true;
            c->WaitPending = 0;
            StepFailed("Wait COM port event error");
            return false;
        }
        c->WaitPending = 0;
        if (!DsrStillOn(c))
            return false;
    }
    if (WaitCommEvent(c->handler, &c->WaitMask, &c->o))
        return DsrStillOn(c);
    if (GetLastError() != ERROR_IO_PENDING) {
        StepFailed("Wait COM port event error");
        return false;
    }
    c->WaitPending = 1;
    return true;
}

// A write's bytes are the caller's until its own request has completed. A
// driver that counts a pending write in cbOutQue completes it as the queue
// empties; one that counts only what it has passed on to the line (0 while
// the rest still waits in the request) completes it later, and until then
// neither f_buf nor the write's record may be used again. A write that
// completes having taken less than it was given (a write time-out left set
// on the port) has not sent the rest: that is a failed write, not bytes
// counted as gone.
bool WriteDone(sCOM *c, bool *done)
{
    DWORD n = 0;
    *done = GetOverlappedResult(c->handler, &c->o_tx, &n, FALSE) != 0;
    if (*done ? n >= c->w_issued : GetLastError() == ERROR_IO_INCOMPLETE)
        return true;
    if (*done)
        c->TxPending = 0;  // completed, short: nothing is out any more
    StepFailed("Write data to COM%1d fails");
    return false;
}

int OnlyLineEnds(const BYTE *b, uint32_t n)
{
    for (uint32_t k = 0; k < n; k++)
        if (b[k] != '\r' && b[k] != '\n')
            return 0;
    return 1;
}

// Moves the step's bytes into the port; returns false when the run ended.
bool TransmitPhase(sCOM *c, sAT_CMD *st, int *TxRx)
{
    COMSTAT cs;
    if (st->cmd_len == 0) {
        // Nothing (more) to send; for an image this is the empty last chunk.
        *TxRx = 1;
        if (st->type == STEP_FILE)
            CloseImage(c);
    } else if (c->TxBufPtr < st->cmd_len || c->TxPending) {
        // A write still out is watched until it is done, also once all of
        // its bytes have been counted as gone.
        if (!c->TxPending) {
            if (!ClearCommError(c->handler, &c->dwMask, &cs)) {
                StepFailed(kStatusFails);
                return false;
            }
            // What is waiting now came before any of the step's bytes.
            if (c->RxStale == kStaleUntilFirstWrite)
                c->RxStale = cs.cbInQue;
            uint32_t left = st->cmd_len - c->TxBufPtr;
            uint32_t room = c->TxQueSize > cs.cbOutQue ? c->TxQueSize - cs.cbOutQue : 0;
            c->w_size = left < room ? left : room;
            DWORD put;
            if (!WriteFile(c->handler, c->TxBuf + c->TxBufPtr, c->w_size, &put, &c->o_tx) &&
                GetLastError() != ERROR_IO_PENDING) {
                StepFailed("Write data to COM%1d fails");
                return false;
            }
            c->TxPending = 1;
            c->w_issued = c->w_size;
            c->TxHanded += c->w_size;
            // More of the step's bytes after a success reply: that reply was early.
            if (c->RcEarly && !OnlyLineEnds(c->TxBuf + c->TxBufPtr, c->w_size))
                c->RcEarly = 0;
        }
        if (!ClearCommError(c->handler, &c->dwMask, &cs)) {
            StepFailed(kStatusFails);
            return false;
        }
        uint32_t gone = c->w_size > cs.cbOutQue ? c->w_size - cs.cbOutQue : 0;
        c->TxBufPtr += gone;
        c->d_byte += gone;
        c->w_size = cs.cbOutQue;
        if (!cs.fCtsHold && cs.cbOutQue == 0) {
            bool done;
            if (!WriteDone(c, &done))
                return false;
            if (done)
                c->TxPending = 0;
        }
    } else {
        if (st->type != STEP_FILE) {
            *TxRx = 1;
        } else if (c->feof) {
            CloseImage(c);
            *TxRx = 1;
        }
    }

    if (c->TxBufPtr >= st->cmd_len && !c->TxPending && st->type == STEP_FILE && !c->feof) {
        UINT got = _lread(c->fp, f_buf, CHUNK_SIZE);
        if (got == (UINT)HFILE_ERROR) {
            wsprintfA(string, "Read file %.200s error", st->cmd);
            FailureExit();
            return false;
        }
        c->feof = got < CHUNK_SIZE;
        c->TxBufPtr = 0;
        c->TxHanded = 0;
        st->cmd_len = got;
    }
    return true;
}

void ShowText(int pane, const char *text)
{
    SetWindowTextA(chd[pane], text);
}

// A matched reply, or a transmission done on a step that awaits none.
void StepEnd(sCOM *c, sAT_CMD *st, int matched)
{
    c->RxBuf[c->RxBufPtr] = 0;
    ShowText(PANE_RECEIVED, (const char *)c->RxBuf);
    if (st->rc_cnt > 0) {
        c->error = 1 - st->Rc[matched].RetValue;
        if (c->error) {
            StepFailed("Error result code");
            return;
        }
        c->error = 0;
    }
    // An image whose reply came before its last byte went out is done with.
    if (st->type == STEP_FILE)
        CloseImage(c);
    if (c->detect) {
        DetectIdentify();
        return;
    }
    c->ptr++;
    ChangeStep(A_COM);
}

void TimedOut(sCOM *c, sAT_CMD *st)
{
    // Nothing at all, not only nothing since RxBuf last wrapped.
    if (c->r_byte == 0) {
        if (c->detect) {
            DetectSilent();
            return;
        }
        c->error = 1;
        wsprintfA(string, "No Response!!");
        ShowText(PANE_STATUS, string);
        SendStop();
        return;
    }
    c->RxBuf[c->RxBufPtr] = 0;
    // An image step's first kLoaderChatter bytes are the loader's chatter; a
    // shorter answer is shown whole rather than from beyond its end.
    const char *text = (const char *)c->RxBuf;
    ShowText(PANE_RECEIVED, st->type == STEP_FILE && c->RxBufPtr > kLoaderChatter ? text + kLoaderChatter : text);
    ShowText(PANE_STATUS, text);
    if (c->detect) {
        DetectNextCOM(0);
        return;
    }
    c->error = 1;
    wsprintfA(string, "Time Out Error!!");
    ShowText(PANE_STATUS, string);
    SendStop();
}

void ReceivePhase(sCOM *c, sAT_CMD *st, int TxRx)
{
    int matched = -1;
    if (st->rc_cnt <= 0) {
        TxRx += 1;
    } else {
        bool done = false;
        BYTE *fresh = c->RxBuf + c->RxBufPtr;
        if (c->RxStale == kStaleUntilFirstWrite)
            c->RxStale = 0;  // nothing was sent: nothing came before it
        if (!c->RxPending) {
            COMSTAT cs;
            if (!ClearCommError(c->handler, &c->dwMask, &cs)) {
                StepFailed(kStatusFails);
                return;
            }
            c->r_outq = cs.cbOutQue;
            uint32_t room = c->RxQueSize - c->RxBufPtr;
            c->r_size = cs.cbInQue < room ? cs.cbInQue : room;
            if (ReadFile(c->handler, fresh, c->r_size, &c->r_num, &c->o_rx)) {
                done = true;
            } else if (GetLastError() == ERROR_IO_PENDING) {
                c->RxPending = 1;
            } else {
                StepFailed("Read data from COM%1d fails");
                return;
            }
        }
        if (!done && c->RxPending) {
            if (GetOverlappedResult(c->handler, &c->o_rx, &c->r_num, FALSE)) {
                done = true;
            } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
                c->RxPending = 0;
                StepFailed("Get Overlapped Error!!");
                return;
            }
        }
        if (done) {
            c->RxPending = 0;
            c->RxBufPtr += c->r_num;
            c->r_byte += c->r_num;
            if (c->RxBufPtr >= c->RxQueSize)
                c->RxBufPtr = 0;
            // Bytes that were waiting before the step sent anything (the
            // tail of the last step's answer, words said during a wait) are
            // shown with the rest but answer nothing: taken as the reply,
            // they would end the step before the modem had heard it.
            uint32_t stale = c->RxStale < c->r_num ? c->RxStale : c->r_num;
            c->RxStale -= stale;
            matched = MatchReplies(c, st, fresh + stale, c->r_num - stale);
            if (matched >= 0)
                TxRx = 2;
        }
        // A success reply followed by no more than the step's last line
        // ends; where the driver does not count a write still out, once
        // that write has completed.
        if (matched < 0 && c->RcEarly && StepHandedOver(c, st) && !(c->TxPending && c->r_outq == 0)) {
            matched = c->RcEarly - 1;
            TxRx = 2;
        }
    }

    if (TxRx >= 2) {
        StepEnd(c, st, matched);
        return;
    }

    if (c->TimeTick != 0) {
        if (--c->TimeTick == 0) {
            TimedOut(c, st);
            return;
        }
        bool image = st->type == STEP_FILE;
        wsprintfA(string, "Tx=%06ld bytes,Rx=%06ld bytes,Remainder Time=%04ld",
                  (LONG)(image ? c->d_byte : c->TxBufPtr), (LONG)(image ? c->r_byte : c->RxBufPtr),
                  (LONG)(c->TimeTick / TICKS_PER_SECOND));
        ShowText(PANE_PROGRESS, string);
    }
    ArmTick(TICK_MS);
}

}  // namespace

// What was handed over, not what has left the queue: the loader's answer
// comes after its last byte was written, and a queue count a tick late
// must not throw that answer away.
int StepHandedOver(const sCOM *c, const sAT_CMD *st)
{
    return c->TxHanded >= st->cmd_len && (st->type != STEP_FILE || c->feof);
}

// The queue count is taken just before the read that brings the reply, so
// it cannot lag behind the reply: what was still queued then had not
// reached the modem when it answered. Queued bytes are always the last
// ones handed over of the current chunk or command. A modem answers a
// command at its CR, and a loader an image at its end record, so a line
// end still queued proves nothing; a write still out that the driver does
// not count (its queue reads empty) proves nothing either way until it
// completes.
int UnsentAtRead(const sCOM *c, const sAT_CMD *st)
{
    uint32_t q = c->r_outq;
    if (q > c->TxHanded || !OnlyLineEnds(c->TxBuf + (c->TxHanded - q), q))
        return 2;
    if (!StepHandedOver(c, st))
        return 1;  // what is still to be read may prove the reply early
    if (c->TxPending && q == 0)
        return 1;
    return q ? 1 : 0;
}

void FailureExit(void)
{
    sCOM *c = Active();
    if (c->detect) {
        DetectNextCOM(0);
        return;
    }
    SetWindowTextA(chd[PANE_STATUS], string);
    c->error = 1;
    SendStop();
}

void StepFailed(const char *fmt)
{
    wsprintfA(string, fmt, A_COM + 1);
    FailureExit();
}

void ChangeStep(int ComPort)
{
    sCOM *c = &Com[ComPort];
    PurgeComm(c->handler, PURGE_TXCLEAR);
    PurgeComm(c->handler, PURGE_RXCLEAR);
    // A read still out would deliver into the next step; a write still out
    // (a reply may come before the last of an image has gone) may still be
    // taking its bytes from f_buf, which the next step refills. Either one's
    // record would be issued again while in use: cancel them and collect
    // them. CancelIo ends the line wait as well.
    if (c->RxPending || c->TxPending) {
        DWORD n;
        CancelIo(c->handler);
        if (c->RxPending)
            GetOverlappedResult(c->handler, &c->o_rx, &n, TRUE);
        if (c->TxPending)
            GetOverlappedResult(c->handler, &c->o_tx, &n, TRUE);
        if (c->WaitPending) {
            GetOverlappedResult(c->handler, &c->o, &n, TRUE);
            c->WaitPending = 0;
        }
        c->RxPending = 0;
        c->TxPending = 0;
    }
    SendMessageA(hWnd, WM_USER, 0, 0);
}

void EngineTick(HWND w)
{
    (void)w;
    if (!StartFlag || A_COM < 0 || A_COM >= COM_PORTS)
        return;
    sCOM *c = Active();
    sAT_CMD *st = c->ptr;

    if (st->type == STEP_WAIT) {
        c->error = 0;
        c->ptr++;
        SendMessageA(hWnd, WM_USER, 0, 0);
        return;
    }
    // The operator may make another port active during a sweep; a port that
    // is not open has nothing to tick.
    if (!c->Use) {
        StepFailed(kStatusFails);
        return;
    }
    if (!EventCheck(c))
        return;
    int TxRx = 0;
    if (!TransmitPhase(c, st, &TxRx))
        return;
    ReceivePhase(c, st, TxRx);
}
