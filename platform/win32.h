/*
 * win32.h - the one platform header the system includes.
 *
 * Principles of operation
 * -----------------------
 * The system (everything under src/) is written against the Win32 API and
 * nothing else: window classes and messages, timers, message boxes, the comm
 * functions on "COM1".."COM4", overlapped I/O and the old _lopen file calls.
 * It never sees a POSIX name and carries no #ifdef of its own.
 *
 * On Windows this header is <windows.h> and the system is an ordinary Win32
 * program, but for the calls routed through platform/win/seam.h (the idle
 * wait, the COM port mapping, and the run's events).  Everywhere else it declares our own
 * subset of the same names, with the same values and record layouts, and
 * platform/ implements them:
 * platform/comm over real ttys or a simulated line, platform/user over a
 * real window or a headless test backend, platform/clock for time.
 *
 * Only platform/ knows the host.  A name missing here means the system
 * started using something new: declare it here with its Win32 value and
 * implement it in platform/, never work around it in src/.
 */
#ifndef FLASHDL_WIN32_H
#define FLASHDL_WIN32_H

#ifdef _WIN32
#include <windows.h>
/* The calls that the Windows programs make through their seam (win/seam.h):
 * the idle wait behind the polling loop, the COM port mapping, and the
 * calls whose facts a run's events carry. */
#include "win/seam_names.h"
#else

#include <stddef.h>
#include <stdint.h>

/* ---- basic types: widths as on Win32 (LONG and DWORD are 32 bits) ---- */
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef char CHAR;
typedef unsigned short WCHAR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t DWORD_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef WORD ATOM;
typedef void *PVOID;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef DWORD *LPDWORD;
typedef int HFILE;

typedef void *HANDLE;
/* Distinct handle types, as Win32 declares them in strict mode. */
#define FLASHDL_DECLARE_HANDLE(name) \
    struct name##__ { int unused; }; \
    typedef struct name##__ *name
FLASHDL_DECLARE_HANDLE(HWND);
FLASHDL_DECLARE_HANDLE(HINSTANCE);
FLASHDL_DECLARE_HANDLE(HICON);
FLASHDL_DECLARE_HANDLE(HBRUSH);
FLASHDL_DECLARE_HANDLE(HMENU);
FLASHDL_DECLARE_HANDLE(HDC);
typedef HICON HCURSOR;
#undef FLASHDL_DECLARE_HANDLE

#define WINAPI
#define WINAPIV
#define CALLBACK
#define APIENTRY
#define TRUE 1
#define FALSE 0
#ifndef NULL
#define NULL 0
#endif

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define HFILE_ERROR ((HFILE)-1)
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))

typedef struct tagRECT {
    LONG left, top, right, bottom;
} RECT;

typedef struct tagPOINT {
    LONG x, y;
} POINT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

typedef LRESULT (CALLBACK *WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (CALLBACK *TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASSA;

typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        } s;
        PVOID Pointer;
    } u;
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

typedef struct _COMMPROP {
    WORD wPacketLength;
    WORD wPacketVersion;
    DWORD dwServiceMask;
    DWORD dwReserved1;
    DWORD dwMaxTxQueue;
    DWORD dwMaxRxQueue;
    DWORD dwMaxBaud;
    DWORD dwProvSubType;
    DWORD dwProvCapabilities;
    DWORD dwSettableParams;
    DWORD dwSettableBaud;
    WORD wSettableData;
    WORD wSettableStopParity;
    DWORD dwCurrentTxQueue;
    DWORD dwCurrentRxQueue;
    DWORD dwProvSpec1;
    DWORD dwProvSpec2;
    WCHAR wcProvChar[1];
} COMMPROP, *LPCOMMPROP;

typedef struct _DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
} DCB, *LPDCB;

typedef struct _COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
} COMSTAT, *LPCOMSTAT;

/* ---- window messages and styles ---- */
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_USER 0x0400

#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define BN_CLICKED 0

#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_AUTOCHECKBOX 0x00000003L

#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CAPTION 0x00C00000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002

#define COLOR_INACTIVEBORDER 11
#define COLOR_BTNSHADOW 16

#define IDC_ARROW MAKEINTRESOURCEA(32512)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define MB_OK 0x00000000L
#define MB_YESNO 0x00000004L
#define MB_ICONHAND 0x00000010L
#define MB_ICONEXCLAMATION 0x00000030L
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

/* ---- files and comm ---- */
#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define OPEN_EXISTING 3
#define FILE_FLAG_OVERLAPPED 0x40000000UL
#define OF_READ 0x00000000

#define SETRTS 3
#define CLRRTS 4
#define SETDTR 5
#define CLRDTR 6

#define PURGE_TXABORT 0x0001
#define PURGE_RXABORT 0x0002
#define PURGE_TXCLEAR 0x0004
#define PURGE_RXCLEAR 0x0008

#define EV_CTS 0x0008
#define EV_DSR 0x0010

#define MS_CTS_ON 0x0010
#define MS_DSR_ON 0x0020

#define DTR_CONTROL_DISABLE 0x00
#define DTR_CONTROL_ENABLE 0x01
#define RTS_CONTROL_DISABLE 0x00
#define RTS_CONTROL_ENABLE 0x01

#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4
#define ONESTOPBIT 0
#define ONE5STOPBITS 1
#define TWOSTOPBITS 2

#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_BAD_COMMAND 22
#define ERROR_SHARING_VIOLATION 32
#define ERROR_INVALID_PARAMETER 87
#define ERROR_OPERATION_ABORTED 995
#define ERROR_IO_INCOMPLETE 996
#define ERROR_IO_PENDING 997

#ifdef __cplusplus
extern "C" {
#endif

/* ---- kernel: handles, events, errors, files, comm (platform/comm, platform/file) ---- */
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD code);
BOOL WINAPI CloseHandle(HANDLE h);
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL WINAPI SetEvent(HANDLE h);
BOOL WINAPI ResetEvent(HANDLE h);

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                          DWORD disposition, DWORD flags, HANDLE templ);
BOOL WINAPI ReadFile(HANDLE h, LPVOID buf, DWORD n, LPDWORD got, LPOVERLAPPED o);
BOOL WINAPI WriteFile(HANDLE h, LPCVOID buf, DWORD n, LPDWORD put, LPOVERLAPPED o);
BOOL WINAPI GetOverlappedResult(HANDLE h, LPOVERLAPPED o, LPDWORD n, BOOL wait);
BOOL WINAPI CancelIo(HANDLE h);

BOOL WINAPI GetCommProperties(HANDLE h, LPCOMMPROP p);
BOOL WINAPI GetCommState(HANDLE h, LPDCB dcb);
BOOL WINAPI SetCommState(HANDLE h, LPDCB dcb);
BOOL WINAPI SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue);
BOOL WINAPI EscapeCommFunction(HANDLE h, DWORD func);
BOOL WINAPI SetCommMask(HANDLE h, DWORD mask);
BOOL WINAPI WaitCommEvent(HANDLE h, LPDWORD mask, LPOVERLAPPED o);
BOOL WINAPI GetCommModemStatus(HANDLE h, LPDWORD status);
BOOL WINAPI ClearCommError(HANDLE h, LPDWORD errors, LPCOMSTAT stat);
BOOL WINAPI PurgeComm(HANDLE h, DWORD flags);

HFILE WINAPI _lopen(LPCSTR name, int mode);
UINT WINAPI _lread(HFILE f, LPVOID buf, UINT n);
HFILE WINAPI _lclose(HFILE f);

/* ---- user: windows, messages, timers, boxes, text (platform/user) ---- */
ATOM WINAPI RegisterClassA(const WNDCLASSA *wc);
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR text, DWORD style, int x, int y,
                            int w, int h, HWND parent, HMENU menu, HINSTANCE inst, LPVOID param);
BOOL WINAPI DestroyWindow(HWND w);
BOOL WINAPI ShowWindow(HWND w, int cmd);
BOOL WINAPI UpdateWindow(HWND w);
BOOL WINAPI EnableWindow(HWND w, BOOL enable);
BOOL WINAPI IsWindow(HWND w);
BOOL WINAPI IsWindowEnabled(HWND w);
BOOL WINAPI SetWindowTextA(HWND w, LPCSTR text);
int WINAPI GetWindowTextA(HWND w, LPSTR buf, int max);
LRESULT WINAPI DefWindowProcA(HWND w, UINT m, WPARAM wp, LPARAM lp);
LRESULT WINAPI SendMessageA(HWND w, UINT m, WPARAM wp, LPARAM lp);
BOOL WINAPI PostMessageA(HWND w, UINT m, WPARAM wp, LPARAM lp);
void WINAPI PostQuitMessage(int code);
BOOL WINAPI PeekMessageA(LPMSG m, HWND w, UINT first, UINT last, UINT remove);
BOOL WINAPI TranslateMessage(const MSG *m);
LRESULT WINAPI DispatchMessageA(const MSG *m);
UINT_PTR WINAPI SetTimer(HWND w, UINT_PTR id, UINT ms, TIMERPROC proc);
BOOL WINAPI KillTimer(HWND w, UINT_PTR id);
int WINAPI MessageBoxA(HWND w, LPCSTR text, LPCSTR caption, UINT type);
BOOL WINAPI MessageBeep(UINT type);
HICON WINAPI LoadIconA(HINSTANCE inst, LPCSTR name);
HCURSOR WINAPI LoadCursorA(HINSTANCE inst, LPCSTR name);
HDC WINAPI BeginPaint(HWND w, PAINTSTRUCT *ps);
BOOL WINAPI EndPaint(HWND w, const PAINTSTRUCT *ps);
int WINAPI lstrlenA(LPCSTR s);
int WINAPIV wsprintfA(LPSTR out, LPCSTR fmt, ...);

/* The program's entry point: defined by the system, called by platform/user's main. */
int WINAPI WinMain(HINSTANCE inst, HINSTANCE prev, LPSTR cmdline, int show);

#ifdef __cplusplus
}
#endif

#endif /* _WIN32 */
#endif /* FLASHDL_WIN32_H */
