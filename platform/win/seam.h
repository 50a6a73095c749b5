/*
 * seam.h - the Windows calls that the Windows program makes through us.
 *
 * Principles of operation
 * -----------------------
 * On Windows the system runs on the real <windows.h>, but two of its calls
 * need more than the system itself does, and win32.h's Windows side routes
 * exactly those two here by name; src/ is unchanged and knows nothing of it.
 *
 *   PeekMessageA  The system's loop polls and never blocks; polled as
 *                 written it keeps a core busy while the window has
 *                 nothing to do. When the queue is empty we wait until
 *                 input, a sent message or a due timer arrives, then look
 *                 once more. The loop sees the same messages in the same
 *                 order, only later than never.
 *   CreateFileA   "COM1".."COM4" are mapped by FLASHDL_COM1..4 (com_name.h)
 *                 at every open; a port that cannot be opened is told once
 *                 on the standard error handle, when the program has one.
 *                 Every other name passes through untouched.
 *
 * Declared here without the renaming macros, so that seam.c can call the
 * real functions; the macros are in win32.h.
 */
#ifndef FLASHDL_WIN_SEAM_H
#define FLASHDL_WIN_SEAM_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

BOOL WINAPI flashdl_PeekMessageA(LPMSG msg, HWND wnd, UINT first, UINT last, UINT remove);
HANDLE WINAPI flashdl_CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                  DWORD disposition, DWORD flags, HANDLE template_file);

#ifdef __cplusplus
}
#endif

#endif /* FLASHDL_WIN_SEAM_H */
