/*
 * port.c - the four port records, and opening, configuring, flow-control
 * switching and closing a port.
 *
 * A port is either closed (Use 0) or open with everything it needs for a
 * run: its handle, its receive buffer and the events of its three
 * overlapped records. InitCOM acquires them in a fixed order and, when a
 * step fails, gives back what it took, so a failed open always leaves the
 * port closed. Only the open may wait: CreateFileA takes as long as the
 * device needs to answer, some seconds for a port on a device server over
 * the network. Nothing else here waits on the device.
 */
#include <stdlib.h>
#include <string.h>

#include "DL.h"

sCOM Com[COM_RECORDS];
int32_t ErrorState;

/* The first property block: the size the driver is first asked with. */
#define COMMPROP_FIRST 62u

static int Fail(sCOM *c, int code)
{
    c->ErrorCode = code;
    ErrorState = code;
    return 0;
}

/* The record is the block's minimum: the driver writes a whole one. */
static LPCOMMPROP AllocProp(uint32_t len)
{
    size_t size = len > sizeof(COMMPROP) ? len : sizeof(COMMPROP);
    LPCOMMPROP p = (LPCOMMPROP)malloc(size);
    if (p) {
        memset(p, 0, size);
        p->wPacketLength = (WORD)len;
    }
    return p;
}

/* One pass of GetCommProperties into a block of len bytes: 0, or the
 * failure code with the block already released. */
static int ReadProps(sCOM *c, uint32_t len, LPCOMMPROP *out)
{
    LPCOMMPROP p = AllocProp(len);
    if (!p)
        return COM_NO_PROP_MEMORY;
    if (!GetCommProperties(c->handler, p)) {
        free(p);
        return COM_GET_PROPS_FAILED;
    }
    *out = p;
    return 0;
}

static void CloseEvents(sCOM *c)
{
    OVERLAPPED *rec[3];
    int i;
    rec[0] = &c->o;
    rec[1] = &c->o_tx;
    rec[2] = &c->o_rx;
    for (i = 0; i < 3; i++) {
        if (rec[i]->hEvent) {
            CloseHandle(rec[i]->hEvent);
            rec[i]->hEvent = NULL;
        }
    }
}

/* The record as a closed port's: its buffer and events gone, no wait out
 * (closing the handle, or letting it go, ended the one there was). */
static void ForgetOpen(sCOM *c)
{
    free(c->RxBuf);
    c->RxBuf = NULL;
    CloseEvents(c);
    c->WaitPending = 0;
    c->Use = 0;
}

/* Undo for COM_SET_MASK_FAILED and COM_NO_EVENT: the port was already
 * marked open. */
static int FailOpen(sCOM *c, int code)
{
    CloseHandle(c->handler);
    ForgetOpen(c);
    return Fail(c, code);
}

int InitCOM(int ComPort, uint32_t BaudRate, int Parity, int DataBit, int StopBit,
            uint32_t InQueSize, uint32_t OutQueSize)
{
    sCOM *c;
    LPCOMMPROP prop;
    uint32_t len;
    DCB dcb;
    OVERLAPPED *rec[3];
    int i, code;

    ErrorState = COM_OK;
    if (ComPort < 0 || ComPort > COM_PORTS - 1) {
        ErrorState = COM_BAD_PORT;
        return 0;
    }
    c = &Com[ComPort];

    /* The rates a UART clocked for 115200 divides down to (so 110 itself,
     * the bottom of the range, is refused: it does not divide 115200), and
     * 256000, the one rate above it. */
    if (!((BaudRate >= 110 && BaudRate <= 115200 && 115200 % BaudRate == 0) || BaudRate == 256000))
        return Fail(c, COM_BAD_BAUD);
    if (Parity < 0 || Parity > 4)
        return Fail(c, COM_BAD_PARITY);
    if (DataBit < 4 || DataBit > 8)
        return Fail(c, COM_BAD_DATA_BITS);
    if (StopBit < 0 || StopBit > 2)
        return Fail(c, COM_BAD_STOP_BITS);
    /* One and a half stop bits exist only with 5 data bits, so stop-bit code
     * 1 forces them whatever was asked: the start-up probe opens the port
     * this way, at a setting that no modem talks, and sends nothing. */
    if (StopBit == ONE5STOPBITS)
        DataBit = 5;

    /* The old handle would not close. The record lets it go all the same:
     * left open with its receive window gone, the port would be probed and
     * ticked as open and could hear nothing. */
    if (c->Use && !CloseCOM(ComPort))
        ForgetOpen(c);

    wsprintfA(string, "COM%1d", ComPort + 1);
    c->handler = CreateFileA(string, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, NULL);
    if (c->handler == INVALID_HANDLE_VALUE)
        return Fail(c, COM_OPEN_FAILED);

    if (InQueSize == 0)
        InQueSize = QUEUE_SIZE;
    if (OutQueSize == 0)
        OutQueSize = QUEUE_SIZE;

    /* Two passes: the first tells the size of the block the driver wants. */
    code = ReadProps(c, COMMPROP_FIRST, &prop);
    if (!code) {
        len = prop->wPacketLength;
        free(prop);
        code = ReadProps(c, len, &prop);
    }
    if (code) {
        CloseHandle(c->handler);
        return Fail(c, code);
    }
    if (prop->dwMaxRxQueue != 0 && prop->dwMaxRxQueue < InQueSize)
        InQueSize = prop->dwMaxRxQueue;
    if (prop->dwMaxTxQueue != 0 && prop->dwMaxTxQueue < OutQueSize)
        OutQueSize = prop->dwMaxTxQueue;
    free(prop);

    if (!GetCommState(c->handler, &dcb)) {
        CloseHandle(c->handler);
        return Fail(c, COM_GET_STATE_FAILED);
    }
    dcb.BaudRate = BaudRate;
    dcb.ByteSize = (BYTE)DataBit;
    dcb.Parity = (BYTE)Parity;
    dcb.StopBits = (BYTE)StopBit;
    dcb.fOutxCtsFlow = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(c->handler, &dcb)) {
        CloseHandle(c->handler);
        return Fail(c, COM_SET_STATE_FAILED);
    }

    if (!SetupComm(c->handler, InQueSize, OutQueSize)) {
        CloseHandle(c->handler);
        return Fail(c, COM_SETUP_FAILED);  /* -21, as below */
    }
    c->RxBuf = (BYTE *)malloc(InQueSize + RX_SLACK);
    if (!c->RxBuf) {
        CloseHandle(c->handler);
        return Fail(c, COM_NO_RX_MEMORY);  /* -21, as above */
    }

    c->Use = 1;
    c->TxQueSize = OutQueSize;
    c->TxBufPtr = 0;
    c->TxBuf = NULL;
    c->RxQueSize = InQueSize;
    c->RxBufPtr = 0;
    c->RcBufPtr[0] = c->RcBufPtr[1] = c->RcBufPtr[2] = 0;
    c->TimeTick = 0;
    c->ErrorCode = COM_OK;
    c->error = 0;
    /* The old handle's requests went with it. */
    c->WaitPending = 0;

    EscapeCommFunction(c->handler, SETDTR);
    EscapeCommFunction(c->handler, SETRTS);
    PurgeComm(c->handler, PURGE_TXCLEAR);
    PurgeComm(c->handler, PURGE_RXCLEAR);

    if (!SetCommMask(c->handler, EV_CTS | EV_DSR))
        return FailOpen(c, COM_SET_MASK_FAILED);

    rec[0] = &c->o;
    rec[1] = &c->o_tx;
    rec[2] = &c->o_rx;
    for (i = 0; i < 3; i++)
        memset(rec[i], 0, sizeof *rec[i]);
    for (i = 0; i < 3; i++) {
        rec[i]->hEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
        if (!rec[i]->hEvent)
            return FailOpen(c, COM_NO_EVENT);
    }
    return 1;
}

int CloseCOM(int ComPort)
{
    sCOM *c;

    if (ComPort < 0 || ComPort > COM_PORTS - 1)
        return 0;
    c = &Com[ComPort];
    if (!c->Use)
        return 1;

    c->TxBuf = NULL;
    c->TxBufPtr = 0;
    c->RxBufPtr = 0;
    c->RxQueSize = 0;
    c->TimeTick = 0;
    c->error = 0;

    PurgeComm(c->handler, PURGE_TXCLEAR);
    PurgeComm(c->handler, PURGE_RXCLEAR);
    if (!CloseHandle(c->handler))
        return 0;
    ForgetOpen(c);
    return 1;
}

int SetFlow(int ComPort, int flow)
{
    sCOM *c;
    DCB dcb;

    if (ComPort < 0 || ComPort > COM_PORTS - 1)
        return 0;
    c = &Com[ComPort];
    if (!c->Use)
        return 0;
    if (!GetCommState(c->handler, &dcb))
        return 0;
    dcb.fOutxCtsFlow = (DWORD)(flow & 1);
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    if (!SetCommState(c->handler, &dcb))
        return 0;
    return 1;
}
