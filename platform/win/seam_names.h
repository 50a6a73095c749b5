/*
 * seam_names.h - the calls of seam.h by their Win32 names, for the system's
 * sources on Windows (win32.h includes it there). Everything else is the
 * real <windows.h>.
 */
#ifndef FLASHDL_WIN_SEAM_NAMES_H
#define FLASHDL_WIN_SEAM_NAMES_H

#include "win/seam.h"

#define PeekMessageA flashdl_PeekMessageA
#define CreateFileA flashdl_CreateFileA
#define CloseHandle flashdl_CloseHandle
#define WriteFile flashdl_WriteFile
#define ReadFile flashdl_ReadFile
#define GetOverlappedResult flashdl_GetOverlappedResult
#define GetCommProperties flashdl_GetCommProperties
#define GetCommState flashdl_GetCommState
#define SetCommState flashdl_SetCommState
#define SetupComm flashdl_SetupComm
#define SetCommMask flashdl_SetCommMask
#define PurgeComm flashdl_PurgeComm
#define ClearCommError flashdl_ClearCommError
#define EscapeCommFunction flashdl_EscapeCommFunction
#define GetCommModemStatus flashdl_GetCommModemStatus
#define WaitCommEvent flashdl_WaitCommEvent
#define _lopen flashdl__lopen
#define _lread flashdl__lread
#define _lclose flashdl__lclose
#define MessageBoxA flashdl_MessageBoxA
#define SetWindowTextA flashdl_SetWindowTextA
#define CreateWindowExA flashdl_CreateWindowExA
#define SetTimer flashdl_SetTimer
#define KillTimer flashdl_KillTimer

#endif /* FLASHDL_WIN_SEAM_NAMES_H */
