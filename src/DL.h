/*
 * DL.h - the records and run globals that every part of flashdl shares.
 *
 * Principles of operation
 * -----------------------
 * flashdl is one window on one thread.  Everything it knows is in a few
 * static tables: the model scripts (catalogue/), the four port records
 * (port/), the button and pane layout (ui/).  A run is a chain of window
 * messages: WM_USER starts the current step of the active port, timer 1
 * ticks the step along (engine/), and STOP ends the run.  A detection run
 * uses the same engine on the identification script and hands each outcome
 * to the sweep (detect/) instead of stopping.
 *
 * Widths are fixed: flags are signed 32-bit integers holding 0 or 1, counts
 * and sizes unsigned 32-bit.  The catalogue is writable: the engine stores
 * computed lengths and chunk sizes back into it.
 *
 * Glossary: names whose meaning is not their look
 * -----------------------------------------------
 *   dl        the identification table: which ATI query answers which text
 *             for which model (lower case; read by the sweep only)
 *   DL        the script slots: model index to the first step of its script
 *             (upper case; filled by BindDLCmdPtr)
 *   Model     the model names shown in pane 0, by model index
 *   Com       the port records, by port index (0 is COM1)
 *   handler   the open port's handle (HANDLE), not a callback
 *   TxBufPtr, RxBufPtr, RcBufPtr
 *             counts used as indexes into TxBuf, RxBuf and a reply's text,
 *             not pointers
 *   TimeTick  two units: 100 ms ticks during a command or image-file step,
 *             milliseconds during a wait step
 *   fp        an HFILE (an int), 0 when no image file is open
 *   string    the one shared text buffer, not a type
 *   TxRx      a tick's progress through a step, counted up: 0 still sending,
 *             1 all of it sent, 2 (a reply matched, or 1 and no reply to
 *             wait for) the step is over; not a direction
 */
#ifndef FLASHDL_DL_H
#define FLASHDL_DL_H

#include <stdint.h>

#include "win32.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- catalogue */

/* A length with the top bit set stands for "the length of the text". */
#define LEN_AUTO 0xFFFFFFFFu

enum {
    STEP_END = -1,
    STEP_COMMAND = 0,
    STEP_FILE = 1,
    STEP_WAIT = 2
};

typedef struct sRC {
    char *RcBuf;       /* expected reply, matched without regard to case */
    uint32_t RcBufLen; /* characters that must match; LEN_AUTO until first use */
    int32_t RetValue;  /* 1: the step succeeded; anything else: it failed */
} sRC;

typedef struct sAT_CMD {
    int32_t type;     /* STEP_COMMAND, STEP_FILE, STEP_WAIT or STEP_END */
    char *desc;       /* shown in pane 1 when the step starts */
    char *cmd;        /* command bytes, or the image file's bare name */
    uint32_t cmd_len; /* command length (LEN_AUTO until first use), or current chunk length */
    int32_t rc_cnt;   /* leading Rc slots that are examined, 0 to 3 */
    sRC Rc[3];
    uint32_t tm_out;  /* seconds; wait: 0 counts as 1; others: 0 = no limit */
} sAT_CMD;

typedef struct sDLInfo {
    int32_t n;      /* ATI query number; negative ends the table */
    char *id;       /* text that identifies the model, case significant */
    int32_t model;  /* model index given to the port when id is found */
} sDLInfo;

typedef struct sDLPtr {
    sAT_CMD *ptr;
} sDLPtr;

#define MODEL_COUNT 8

extern sAT_CMD VRNR2_cmd[8];
extern sAT_CMD VRXR2_cmd[9];
extern sAT_CMD VRNR0_cmd[9];
extern sAT_CMD VRXR0_cmd[10];
extern sAT_CMD QLM2_cmd[7];
extern sAT_CMD QLM_cmd[7];
extern sAT_CMD VRNT0_cmd[11];
extern sAT_CMD VRXT0_cmd[12];
extern sAT_CMD ati[2];
/* The tables are declared larger than the eight models: Model has slots 8
 * to 19 and DL slots 8 and 9, all left null. */
#define MODEL_SLOTS 20
#define SCRIPT_SLOTS 10
#define ID_ROWS 8

extern sDLInfo dl[ID_ROWS];       /* the identification table; nothing writes it */
extern char *Model[MODEL_SLOTS];  /* model names by model index */
/* Filled by BindDLCmdPtr at every start-up (each WM_CREATE), and again by the
 * catalogue query and the tools that read the scripts; each binding writes
 * the same pointers. */
extern sDLPtr DL[SCRIPT_SLOTS];

void BindDLCmdPtr(void);

/* The length rule: a length with its top bit set is replaced by the length
 * of its text and stored back; any other length is used as it stands. */
uint32_t ResolveLength(uint32_t *len, const char *text);

/* Where the sweep patches ati step 0 in place. */
#define ATI_CMD_DIGIT 3
#define ATI_DESC_DIGIT 10
#define ATI_DESC_PORT 30

/* ------------------------------------------------------------------- ports */

#define COM_PORTS 4
#define QUEUE_SIZE 0x5000u   /* both queues, every open */
#define RX_SLACK 100u        /* RxBuf holds RxQueSize bytes and this many more */

/* Where start-up and a run that found nothing leave the operator: COM2 (port
 * index 1) with model 3, 1M VRX-R0. */
#define FALLBACK_COM 1
#define FALLBACK_MODEL 3

/* InitCOM's failure codes, left in ErrorState and the port's ErrorCode; the
 * values are the ones the design fixes (the gaps are codes never used). */
enum {
    COM_OK = 0,
    COM_BAD_PORT = -1,        /* port index outside 0 to 3; no record touched */
    COM_BAD_BAUD = -2,
    COM_BAD_PARITY = -3,
    COM_BAD_DATA_BITS = -4,
    COM_BAD_STOP_BITS = -5,
    COM_OPEN_FAILED = -6,     /* CreateFileA: absent, or in use */
    COM_GET_STATE_FAILED = -8,
    COM_SET_STATE_FAILED = -9,
    COM_NO_PROP_MEMORY = -20, /* no memory for the property block */
    /* -21 is two failures, told apart only by where InitCOM returns it: */
    COM_SETUP_FAILED = -21,   /* SetupComm refused the queue sizes */
    COM_NO_RX_MEMORY = -21,   /* no memory for RxBuf */
    COM_GET_PROPS_FAILED = -22,
    COM_SET_MASK_FAILED = -24,
    COM_NO_EVENT = -27        /* CreateEventA failed */
};
#define CHUNK_SIZE 20000u    /* image bytes read and written at a time */
#define F_BUF_SIZE 20100u    /* the chunk buffer, with its slack */

typedef struct sCOM {
    int32_t enable;        /* usable when last opened and tested */
    int32_t Use;           /* open */
    HANDLE handler;        /* the open port's handle */
    uint32_t TxQueSize;
    BYTE *TxBuf;           /* the step's command text or f_buf */
    uint32_t TxBufPtr;     /* bytes of TxBuf that have left the output queue */
    uint32_t TxHanded;     /* bytes of TxBuf handed to WriteFile */
    uint32_t RxQueSize;
    BYTE *RxBuf;           /* RxQueSize + 100 bytes */
    uint32_t RxBufPtr;     /* received bytes of the step, wrapping at RxQueSize */
    uint32_t RcBufPtr[3];  /* characters of each expected reply matched so far */
    int32_t RcEarly;       /* 1 + the success reply a step had while only line ends
                            * may have been unsent; 0 for none */
    uint32_t RxStale;      /* bytes still to be read that were in the input queue
                            * when the step's first write was issued: they came
                            * before its bytes and answer none of them */
    /* Two units: during a command or image-file step the TICK_MS ticks left
     * (TICKS_PER_SECOND a second, 0 = no limit); during a wait step the
     * wait itself in milliseconds, which arms timer 1 once. */
    uint32_t TimeTick;
    int32_t ErrorCode;     /* result of the last InitCOM: COM_OK or a COM_ code */
    int32_t error;         /* the current step failed; no further step starts */
    int32_t fp;            /* open image file, 0 when none */
    int32_t feof;          /* the chunk holding the end of the file has been read */
    sAT_CMD *ptr;          /* current step */
    int32_t model;         /* model index, -1 = none */
    int32_t detect;        /* 1: detection run on this port */
    uint32_t d_byte;       /* image bytes that have left the queue this step */
    uint32_t r_byte;       /* bytes received this step (RxBufPtr wraps) */
    DWORD dwMask;          /* scratch word for the comm calls */
    uint32_t w_size;       /* bytes of the last write still queued at the last look */
    uint32_t w_issued;     /* bytes the last write was given */
    uint32_t r_size;       /* bytes asked for by the last read */
    uint32_t r_outq;       /* bytes still in the output queue when it was issued */
    DWORD r_num;           /* bytes delivered by the last read */
    int32_t TxPending;     /* a write is out and the queue has not drained */
    int32_t RxPending;     /* a read is out and has not completed */
    OVERLAPPED o;          /* the event wait's record (its event made by InitCOM) */
    /* A request owns its overlapped record until it completes, so the write
     * and the read get records of their own, and the event wait, once
     * issued, stays outstanding until it completes. */
    OVERLAPPED o_tx;
    OVERLAPPED o_rx;
    int32_t WaitPending;   /* an event wait on o is outstanding */
    DWORD WaitMask;        /* receives that wait's event mask */
} sCOM;

/* One record more than there are ports; nothing touches the fifth. */
#define COM_RECORDS 5

extern sCOM Com[COM_RECORDS];
extern int32_t ErrorState;  /* written by InitCOM (and ProbeCOM through it) */

int InitCOM(int ComPort, uint32_t BaudRate, int Parity, int DataBit, int StopBit,
            uint32_t InQueSize, uint32_t OutQueSize);
int CloseCOM(int ComPort);
int SetFlow(int ComPort, int flow);
/* Opens the port at 115200 baud, no parity, 8 data bits and the given stop
 * bits, and keeps it open only if CTS does not hold its output. Returns Use. */
int ProbeCOM(int ComPort, int StopBit);
/* Closes the record's image file, if one is open. */
void CloseImage(sCOM *c);
/* Closes the port's image file and, if it is open, the port. */
void ReleasePort(int ComPort);

/* ------------------------------------------------------------- run globals */

/* Each with who writes it. */
extern int A_COM;            /* active port, -1 while none is chosen; WM_CREATE, the
                              * port buttons, STOP, the sweep (start, GetActiveModem) */
extern int A_MODEL;          /* active model; WM_CREATE, the port and model buttons,
                              * STOP, GetActiveModem */
extern int32_t StartFlag;    /* a run is in progress; DOWNLOAD and DETECT set it, STOP clears it */
extern int32_t TimerFlag;    /* timer 1 armed; the step runner's ArmTick sets it, the
                              * timer entry and STOP clear it */
extern int32_t DetTimerFlag; /* timer 2 armed; WM_CREATE sets it, the timer entry, a
                              * run's start and STOP clear it */
extern int DI_Ptr;           /* identification row being tried; the sweep only */
extern BYTE *f_buf;          /* image chunk buffer, F_BUF_SIZE bytes; WM_CREATE
                              * allocates it, WM_DESTROY frees it */
extern int32_t alloc_flag;   /* f_buf is allocated; WM_CREATE and WM_DESTROY */
#define TEXT_SIZE 255
extern char string[TEXT_SIZE]; /* every pane and box text is formatted here, by
                                * whoever shows one, just before it is shown */

/* ---------------------------------------------------------------- engine */

#define TIMER_TICK 1
#define TIMER_DETECT 2
#define TICK_MS 100
#define TICKS_PER_SECOND (1000 / TICK_MS)

int RunAT(int ComPort, sAT_CMD *at);
LRESULT RunCurrentStep(HWND w);   /* WM_USER */
void EngineTick(HWND w);          /* WM_TIMER, timer 1, after the timer entry */

/* --------------------------------------------------------------- detection */

void StartDetect(HWND w);
void PatchDetectStep(void);
void DetectIdentify(void);        /* after a matched reply in a detection run */
void DetectSilent(void);          /* time-out with nothing received */
void DetectNextCOM(int ret);
void GetActiveModem(void);

/* -------------------------------------------------------------------- ui */

#define ID_COM1 0
#define ID_MODEL0 4
#define ID_DOWNLOAD 12
#define ID_STOP 13
#define ID_EXIT 14
#define ID_DETECT 15
#define BUTTON_COUNT 16
#define PANE_COUNT 5
/* The layout has eight model buttons, ids ID_MODEL0 to ID_MODEL0 + 7; a ninth
 * model would need a button the layout lacks (its id would be DOWNLOAD's). */
#define MODEL_BUTTON(model) (ID_MODEL0 + (model))

/* The five status panes, chd[] by role. */
enum {
    PANE_PORT_MODEL = 0,  /* "COM%1d : %s" */
    PANE_STATUS = 1,      /* step description, outcome and error texts */
    PANE_COMMAND = 2,     /* the command being sent */
    PANE_RECEIVED = 3,    /* what the modem sent */
    PANE_PROGRESS = 4     /* "Tx=... Rx=... Remainder Time=..." */
};

typedef struct sBUTTON {
    int x, y, w, h;
    long style;
    const char *text;
} sBUTTON;

extern HINSTANCE hinst;
extern HWND hWnd;
extern WNDCLASSA wc;
extern MSG msg;
extern HWND btn[BUTTON_COUNT];
extern HWND chd[PANE_COUNT];
extern sBUTTON button[BUTTON_COUNT];
extern RECT cw[PANE_COUNT];

LRESULT CALLBACK WndProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
LRESULT CALLBACK ChildProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
void SetCheckButton(int btn_no, int start, int end);
int WINAPI WinMain(HINSTANCE inst, HINSTANCE prev, LPSTR cmdline, int show);

#ifdef __cplusplus
}
#endif

#endif /* FLASHDL_DL_H */
