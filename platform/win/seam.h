/*
 * seam.h - the Windows calls that the Windows programs make through us.
 *
 * Principles of operation
 * -----------------------
 * On Windows the system runs on the real <windows.h>, but some of its calls
 * need more than the system itself does, and win32.h's Windows side routes
 * exactly those here by name (seam_names.h); src/ is unchanged and knows
 * nothing of it. Each routed call does what the real one does, and:
 *
 *   PeekMessageA  The system's loop polls and never blocks; polled as
 *                 written it keeps a core busy while the window has
 *                 nothing to do. When the queue is empty we wait until
 *                 input, a sent message or a due timer arrives, then look
 *                 once more. The loop sees the same messages in the same
 *                 order, only later than never. A program that drives the
 *                 window (the idle hook) acts at that moment, and says how
 *                 long the wait may last.
 *   CreateFileA   "COM1".."COM4" are mapped by FLASHDL_COM1..4 (com_name.h)
 *                 at every open; a port that cannot be opened is told once
 *                 on the standard error handle, when the program has one.
 *                 Every other name passes through untouched.
 *   the comm calls on a port that opened (GetCommState, SetCommState,
 *                 ClearCommError, ...): a failure is told too, once, as a
 *                 port that went away after its open (a USB adapter pulled
 *                 out: the open itself may still succeed).
 *   MessageBoxA   with a box hook, answered by it and never shown: the
 *                 window of a program without a person is hidden.
 *
 * Every routed call publishes what it knew as a run event (run_events.h),
 * the same events as our own Win32 layer publishes on other hosts: the
 * port as mapped, opened or refused and why, the bytes handed to a port,
 * those that left it and those that came in, the image file's opening and
 * each read, each pane's text, each box and its answer, each timer armed,
 * each reason told.
 * Panes are the children of a top-level window that are not buttons,
 * numbered in creation order among their parent's children of their class.
 *
 * Declared here without the renaming macros, so that the seam can call the
 * real functions; the macros are in seam_names.h.
 */
#ifndef FLASHDL_WIN_SEAM_H
#define FLASHDL_WIN_SEAM_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a program around the system asks of the seam; all null, and no
 * hooks installed, in flashdl.exe. Called on the system's own thread. */
typedef struct FlashdlSeamHooks {
    /* The queue is empty: may act (click, close); returns the milliseconds
     * the wait may last before it is asked again, INFINITE for no limit. */
    DWORD (*idle)(void *context);
    /* A box the system would show: its answer (IDOK, IDYES, ...), given
     * instead of showing it. */
    int (*box)(void *context, HWND owner, const char *text, const char *caption, UINT type);
    void *context;
} FlashdlSeamHooks;

/* Installs the hooks (copied); null removes them. */
void flashdl_seam_hook(const FlashdlSeamHooks *hooks);

/* The first top-level window of the class that the process created and
 * that still exists, or null. */
HWND flashdl_seam_top_window(const char *class_name);
/* Pane n of a top-level window, or null. */
HWND flashdl_seam_pane(HWND top, int n);
/* Whether timer `id` of the window is armed (SetTimer, not yet killed or
 * fired: the system's timers are one-shots that kill themselves). */
BOOL flashdl_seam_timer_armed(HWND w, UINT_PTR id);

/* The routed calls. */
BOOL WINAPI flashdl_PeekMessageA(LPMSG msg, HWND wnd, UINT first, UINT last, UINT remove);
HANDLE WINAPI flashdl_CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                  DWORD disposition, DWORD flags, HANDLE template_file);
BOOL WINAPI flashdl_CloseHandle(HANDLE h);
BOOL WINAPI flashdl_WriteFile(HANDLE h, LPCVOID buf, DWORD n, LPDWORD put, LPOVERLAPPED o);
BOOL WINAPI flashdl_ReadFile(HANDLE h, LPVOID buf, DWORD n, LPDWORD got, LPOVERLAPPED o);
BOOL WINAPI flashdl_GetOverlappedResult(HANDLE h, LPOVERLAPPED o, LPDWORD n, BOOL wait);
BOOL WINAPI flashdl_GetCommProperties(HANDLE h, LPCOMMPROP p);
BOOL WINAPI flashdl_GetCommState(HANDLE h, LPDCB dcb);
BOOL WINAPI flashdl_SetCommState(HANDLE h, LPDCB dcb);
BOOL WINAPI flashdl_SetupComm(HANDLE h, DWORD in, DWORD out);
BOOL WINAPI flashdl_SetCommMask(HANDLE h, DWORD mask);
BOOL WINAPI flashdl_PurgeComm(HANDLE h, DWORD flags);
BOOL WINAPI flashdl_ClearCommError(HANDLE h, LPDWORD errors, LPCOMSTAT stat);
BOOL WINAPI flashdl_EscapeCommFunction(HANDLE h, DWORD f);
BOOL WINAPI flashdl_GetCommModemStatus(HANDLE h, LPDWORD status);
BOOL WINAPI flashdl_WaitCommEvent(HANDLE h, LPDWORD mask, LPOVERLAPPED o);
HFILE WINAPI flashdl__lopen(LPCSTR name, int mode);
UINT WINAPI flashdl__lread(HFILE f, LPVOID buf, UINT n);
HFILE WINAPI flashdl__lclose(HFILE f);
int WINAPI flashdl_MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
BOOL WINAPI flashdl_SetWindowTextA(HWND w, LPCSTR text);
HWND WINAPI flashdl_CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y,
                                    int w, int h, HWND parent, HMENU menu, HINSTANCE inst, LPVOID param);
UINT_PTR WINAPI flashdl_SetTimer(HWND w, UINT_PTR id, UINT ms, TIMERPROC proc);
BOOL WINAPI flashdl_KillTimer(HWND w, UINT_PTR id);

#ifdef __cplusplus
}
#endif

#endif /* FLASHDL_WIN_SEAM_H */
