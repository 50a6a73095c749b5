// The comm functions on an open port: its properties, its device control
// block, queue sizes, modem lines, event mask, status and purge. Each one
// services the port first (comm_port.h), so what it reports is as of now.
#include <algorithm>
#include <cstring>

#include "comm_port.h"
#include "reasons.h"
#include "run_events.h"

namespace flashdl {
namespace comm {
namespace {

LineSettings settings_of(const DCB &d)
{
    LineSettings s;
    s.baud = d.BaudRate;
    s.data_bits = d.ByteSize;
    s.parity = d.Parity;
    s.stop_bits = d.StopBits;
    return s;
}

// What a reader of the lines learned, published; and when they hold the
// system back (CTS holds its output, or DSR is off), why, once a port: the
// system itself says only that no port could be used, or "MODEM OFFLINE".
void lines_read(Port *p, bool cts, bool dsr, bool holding)
{
    run_event(RUN_MODEM_LINES, p->com, (cts ? RUN_LINE_CTS : 0) | (dsr ? RUN_LINE_DSR : 0), nullptr, nullptr,
              nullptr, 0);
    if (!holding)
        return;
    std::string line = p->place() + ": the modem's lines are off (CTS " + (cts ? "on" : "off") +
                       ", DSR " + (dsr ? "on" : "off") +
                       "): switch the modem on and check its cable; a serial device server must pass the modem "
                       "lines (CTS, DSR) through; then " + reason_retry();
    reason_tell(p->name, line, line);
}

}  // namespace
}  // namespace comm
}  // namespace flashdl

using namespace flashdl;
using namespace flashdl::comm;

extern "C" BOOL WINAPI GetCommProperties(HANDLE h, LPCOMMPROP prop)
{
    Port *p = enter(h, CommOp::get_comm_properties);
    if (!p)
        return FALSE;
    if (!prop || prop->wPacketLength < sizeof(WORD)) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    COMMPROP c;
    memset(&c, 0, sizeof c);
    c.wPacketLength = sizeof(COMMPROP);
    c.wPacketVersion = 2;
    c.dwServiceMask = 1;         // serial communications
    p->dev->maxima(&c.dwMaxRxQueue, &c.dwMaxTxQueue);
    c.dwMaxBaud = 0x10000000;    // any rate
    c.dwProvSubType = 1;         // RS-232
    c.dwProvCapabilities = 0x0003;  // DTR/DSR and RTS/CTS
    c.dwSettableParams = 0x001F;    // parity, baud, data bits, stop bits, handshaking
    c.dwSettableBaud = 0x10000000;
    c.wSettableData = 0x000F;       // 5 to 8
    c.wSettableStopParity = 0x1F07; // 1, 1.5, 2 stop bits; every parity
    c.dwCurrentTxQueue = p->out_size;
    c.dwCurrentRxQueue = p->in_size;
    // The caller's block may be shorter than the record: never write past it.
    memcpy(prop, &c, std::min<size_t>(prop->wPacketLength, sizeof c));
    return TRUE;
}

extern "C" BOOL WINAPI GetCommState(HANDLE h, LPDCB dcb)
{
    Port *p = enter(h, CommOp::get_comm_state);
    if (!p)
        return FALSE;
    if (!dcb) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *dcb = p->dcb;
    return TRUE;
}

extern "C" BOOL WINAPI SetCommState(HANDLE h, LPDCB dcb)
{
    Port *p = enter(h, CommOp::set_comm_state);
    if (!p)
        return FALSE;
    // Win32's rules: 5 to 8 data bits, one and a half stop bits only at 5,
    // two stop bits not at 5.
    if (!dcb || !dcb->BaudRate || dcb->ByteSize < 5 || dcb->ByteSize > 8 || dcb->Parity > SPACEPARITY ||
        dcb->StopBits > TWOSTOPBITS || (dcb->StopBits == ONE5STOPBITS && dcb->ByteSize != 5) ||
        (dcb->StopBits == TWOSTOPBITS && dcb->ByteSize == 5)) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (DWORD e = p->dev->apply(settings_of(*dcb), dcb->fOutxCtsFlow)) {
        set_error(p->dev->gone() ? ERROR_BAD_COMMAND : e);
        return FALSE;
    }
    p->dcb = *dcb;
    p->dcb.DCBlength = sizeof(DCB);
    p->dtr = dcb->fDtrControl != DTR_CONTROL_DISABLE;
    p->rts = dcb->fRtsControl != RTS_CONTROL_DISABLE;
    p->dev->set_lines(p->dtr, p->rts);
    return TRUE;
}

extern "C" BOOL WINAPI SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue)
{
    Port *p = enter(h, CommOp::setup_comm);
    if (!p)
        return FALSE;
    p->in_size = inQueue;
    p->out_size = outQueue;
    p->dev->setup(inQueue, outQueue);
    return TRUE;
}

extern "C" BOOL WINAPI EscapeCommFunction(HANDLE h, DWORD func)
{
    Port *p = enter(h);
    if (!p)
        return FALSE;
    switch (func) {
    case SETDTR: p->dtr = true; break;
    case CLRDTR: p->dtr = false; break;
    case SETRTS: p->rts = true; break;
    case CLRRTS: p->rts = false; break;
    default: set_error(ERROR_INVALID_PARAMETER); return FALSE;
    }
    p->dev->set_lines(p->dtr, p->rts);
    return TRUE;
}

extern "C" BOOL WINAPI SetCommMask(HANDLE h, DWORD mask)
{
    Port *p = enter(h, CommOp::set_comm_mask);
    if (!p)
        return FALSE;
    // A wait still out ends with an empty mask, as on Win32.
    for (Request &w : p->waits) {
        *w.mask = 0;
        finish(w.o, 0, 0);
    }
    p->waits.clear();
    p->mask = mask & (EV_CTS | EV_DSR);
    p->history = 0;
    return TRUE;
}

extern "C" BOOL WINAPI GetCommModemStatus(HANDLE h, LPDWORD status)
{
    Port *p = enter(h);
    if (!p)
        return FALSE;
    bool cts, dsr;
    p->dev->lines(&cts, &dsr);
    if (status)
        *status = (cts ? MS_CTS_ON : 0) | (dsr ? MS_DSR_ON : 0);
    lines_read(p, cts, dsr, !dsr);
    return TRUE;
}

extern "C" BOOL WINAPI ClearCommError(HANDLE h, LPDWORD errors, LPCOMSTAT stat)
{
    Port *p = enter(h, CommOp::clear_comm_error);
    if (!p)
        return FALSE;
    DWORD e = p->dev->take_errors();
    if (errors)
        *errors = e;
    bool cts = true, dsr = true, held = false;
    if (stat) {
        p->dev->lines(&cts, &dsr);
        memset(stat, 0, sizeof *stat);
        // Held whenever the line is off, queued output or not: callers use it
        // to see that no modem is there.
        stat->fCtsHold = p->dcb.fOutxCtsFlow && !cts;
        stat->fDsrHold = p->dcb.fOutxDsrFlow && !dsr;
        stat->cbInQue = static_cast<DWORD>(p->dev->in_queue());
        stat->cbOutQue = p->lagging ? 0 : static_cast<DWORD>(p->dev->out_queue());
        held = stat->fCtsHold || stat->fDsrHold;
    }
    if (p->dev->gone()) {
        set_error(ERROR_BAD_COMMAND);
        return FALSE;
    }
    reasons_settle();  // the port answers: a failure text after this is not a pending reason's
    if (stat)
        lines_read(p, cts, dsr, held);
    return TRUE;
}

extern "C" BOOL WINAPI PurgeComm(HANDLE h, DWORD flags)
{
    Port *p = enter(h);
    if (!p)
        return FALSE;
    if (!flags || (flags & ~DWORD(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (flags & PURGE_TXABORT) {
        for (Request &r : p->writes)
            finish(r.o, ERROR_OPERATION_ABORTED, 0);
        p->writes.clear();
    }
    if (flags & PURGE_RXABORT) {
        for (Request &r : p->reads)
            finish(r.o, ERROR_OPERATION_ABORTED, 0);
        p->reads.clear();
    }
    // An aborted write's queued bytes go with it.
    purge_device(p, flags & (PURGE_TXABORT | PURGE_TXCLEAR), flags & PURGE_RXCLEAR);
    service(p);  // writes whose bytes were discarded are done
    return TRUE;
}
