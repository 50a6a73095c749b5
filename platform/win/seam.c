/* The two routed calls of seam.h, over the real ones. */
#include "seam.h"

#include <stdio.h>
#include <string.h>

#include "com_name.h"

BOOL WINAPI flashdl_PeekMessageA(LPMSG msg, HWND wnd, UINT first, UINT last, UINT remove)
{
    if (PeekMessageA(msg, wnd, first, last, remove))
        return TRUE;
    /* MWMO_INPUTAVAILABLE: input that an earlier look saw but left queued
     * wakes us too, so nothing waiting can be slept over. */
    MsgWaitForMultipleObjectsEx(0, NULL, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    return PeekMessageA(msg, wnd, first, last, remove);
}

/* A line on the standard error handle, if the program was given one (a GUI
 * program started from a .cmd with 2> has it; from Explorer it has none). */
static void tell(const char *line)
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD put;
    if (err == NULL || err == INVALID_HANDLE_VALUE)
        return;
    WriteFile(err, line, (DWORD)strlen(line), &put, NULL);
}

/* What to do about a port that did not open, by the system's error code. */
static const struct {
    DWORD code;
    const char *reason;
} open_reasons[] = {
    {ERROR_FILE_NOT_FOUND, "missing: no such port on this machine (Device Manager, Ports, lists them)"},
    {ERROR_PATH_NOT_FOUND, "missing: no such port on this machine (Device Manager, Ports, lists them)"},
    {ERROR_ACCESS_DENIED, "busy: it is open already, in this or another program"},
    {ERROR_SHARING_VIOLATION, "busy: it is open already, in this or another program"},
};

/* Each port's last reason, so that the sweep's repeated opens tell it once. */
static char told[4][256];

static void tell_once(int com, const char *line)
{
    if (strcmp(told[com - 1], line) == 0)
        return;
    snprintf(told[com - 1], sizeof told[com - 1], "%s", line);
    tell(line);
}

static void tell_open_failure(int com, const char *device, DWORD code)
{
    char line[256];
    const char *reason = NULL;
    size_t i;
    for (i = 0; i < sizeof open_reasons / sizeof open_reasons[0]; i++)
        if (open_reasons[i].code == code)
            reason = open_reasons[i].reason;
    if (reason)
        snprintf(line, sizeof line, "flashdl: COM%d (%s): %s\r\n", com, device, reason);
    else
        snprintf(line, sizeof line, "flashdl: COM%d (%s): cannot be opened (Windows error %lu)\r\n", com, device,
                 (unsigned long)code);
    tell_once(com, line);
}

HANDLE WINAPI flashdl_CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                  DWORD disposition, DWORD flags, HANDLE template_file)
{
    char variable[16], value[64], device[FLASHDL_COM_DEVICE_SIZE], line[256];
    int com = flashdl_com_number(name);
    DWORD len;
    HANDLE h;
    if (com == 0)
        return CreateFileA(name, access, share, security, disposition, flags, template_file);

    snprintf(variable, sizeof variable, "FLASHDL_COM%d", com);
    value[0] = '\0';
    SetLastError(ERROR_SUCCESS);
    len = GetEnvironmentVariableA(variable, value, sizeof value);
    if (len >= sizeof value) {
        /* Longer than any value we know: bad, whatever it says. */
        snprintf(line, sizeof line, "flashdl: %s is too long: %s\r\n", variable, flashdl_com_expected);
        tell_once(com, line);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    switch (flashdl_com_device(name, len == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND ? NULL : value, device)) {
    case FLASHDL_COM_NONE:
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    case FLASHDL_COM_BAD:
        snprintf(line, sizeof line, "flashdl: %s=%s: %s\r\n", variable, value, flashdl_com_expected);
        tell_once(com, line);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    case FLASHDL_COM_DEVICE:
        break;
    }
    h = CreateFileA(device, access, share, security, disposition, flags, template_file);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        tell_open_failure(com, device, code);
        SetLastError(code);
    } else {
        told[com - 1][0] = '\0';
    }
    return h;
}
