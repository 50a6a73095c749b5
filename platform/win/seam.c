/* The idle wait, the hooks, the port mapping and the told lines of seam.h,
 * over the real calls. */
#include "seam.h"

#include <stdio.h>
#include <string.h>

#include "run_events.h"
#include "seam_state.h"

static FlashdlSeamHooks hooks;

void flashdl_seam_hook(const FlashdlSeamHooks *h)
{
    if (h)
        hooks = *h;
    else
        memset(&hooks, 0, sizeof hooks);
}

/* Called from seam_user.c for MessageBoxA. */
int seam_box_hooked(HWND owner, const char *text, const char *caption, UINT type, int *answer)
{
    if (!hooks.box)
        return 0;
    *answer = hooks.box(hooks.context, owner, text, caption, type);
    return 1;
}

BOOL WINAPI flashdl_PeekMessageA(LPMSG msg, HWND wnd, UINT first, UINT last, UINT remove)
{
    DWORD wait = INFINITE;
    if (PeekMessageA(msg, wnd, first, last, remove))
        return TRUE;
    if (hooks.idle) {
        wait = hooks.idle(hooks.context);
        /* What the hook did (a click sends, a close posts) is looked at
         * before any wait. */
        if (PeekMessageA(msg, wnd, first, last, remove))
            return TRUE;
    }
    /* MWMO_INPUTAVAILABLE: input that an earlier look saw but left queued
     * wakes us too, so nothing waiting can be slept over. */
    MsgWaitForMultipleObjectsEx(0, NULL, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    return PeekMessageA(msg, wnd, first, last, remove);
}

/* ---------------------------------------------------------------- told lines */

/* Each port's last line, so that the sweep's repeated opens tell it once. */
static char told[4][256];

void seam_tell(const char *subject, int com, const char *line)
{
    /* A GUI program started from a .cmd with 2> has a standard error; from
     * Explorer it has none. */
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    char out[300];
    DWORD put;
    int n = snprintf(out, sizeof out, "flashdl: %s\r\n", line);
    if (err != NULL && err != INVALID_HANDLE_VALUE && n > 0)
        WriteFile(err, out, (DWORD)(n < (int)sizeof out ? n : (int)sizeof out - 1), &put, NULL);
    run_event(RUN_REASON, com, 0, subject, line, NULL, 0);
}

void seam_tell_once(int com, const char *line)
{
    char subject[8];
    if (strcmp(told[com - 1], line) == 0)
        return;
    snprintf(told[com - 1], sizeof told[com - 1], "%s", line);
    snprintf(subject, sizeof subject, "COM%d", com);
    seam_tell(subject, com, line);
}

void seam_port_works(int com) { told[com - 1][0] = '\0'; }

/* ---------------------------------------------------------------- the ports */

static SeamPort ports[4] = {
    {INVALID_HANDLE_VALUE, ""}, {INVALID_HANDLE_VALUE, ""}, {INVALID_HANDLE_VALUE, ""}, {INVALID_HANDLE_VALUE, ""}};

int seam_port_of(HANDLE h)
{
    int i;
    if (h == INVALID_HANDLE_VALUE || h == NULL)
        return 0;
    for (i = 0; i < 4; i++)
        if (ports[i].handle == h)
            return i + 1;
    return 0;
}

const SeamPort *seam_port(int com) { return &ports[com - 1]; }

void seam_port_failed(int com, const char *call, DWORD code)
{
    char line[256];
    /* A run's own cancelling is no fault of the port. */
    if (code == ERROR_OPERATION_ABORTED || code == ERROR_IO_PENDING || code == ERROR_IO_INCOMPLETE)
        return;
    snprintf(line, sizeof line,
             "COM%d (%s): gone: it opened, but %s failed (Windows error %lu): no serial port answers there now "
             "(a USB adapter unplugged?): plug it in, then DETECT MODEM",
             com, ports[com - 1].device, call, (unsigned long)code);
    seam_tell_once(com, line);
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

/* The reason in force of each port, for its refusal's event. */
static char in_force[4][256];

static void refuse(int com, const char *line)
{
    if (line) {
        snprintf(in_force[com - 1], sizeof in_force[com - 1], "%s", line);
        seam_tell_once(com, line);
    }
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
        snprintf(line, sizeof line, "COM%d (%s): %s", com, device, reason);
    else
        snprintf(line, sizeof line, "COM%d (%s): cannot be opened (Windows error %lu)", com, device,
                 (unsigned long)code);
    refuse(com, line);
}

static HANDLE refused(int com, const char *asked, DWORD code)
{
    run_event(RUN_PORT_REFUSED, com, code, asked, in_force[com - 1][0] ? in_force[com - 1] : NULL, NULL, 0);
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

HANDLE WINAPI flashdl_CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                  DWORD disposition, DWORD flags, HANDLE template_file)
{
    char variable[16], value[64], device[FLASHDL_COM_DEVICE_SIZE], line[256];
    const char *asked;
    int com = flashdl_com_number(name);
    DWORD len;
    HANDLE h;
    if (com == 0)
        return CreateFileA(name, access, share, security, disposition, flags, template_file);

    snprintf(variable, sizeof variable, "FLASHDL_COM%d", com);
    value[0] = '\0';
    in_force[com - 1][0] = '\0';
    SetLastError(ERROR_SUCCESS);
    len = GetEnvironmentVariableA(variable, value, sizeof value);
    asked = len == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND ? NULL : value;
    if (len >= sizeof value) {
        /* Longer than any value we know: bad, whatever it says. */
        run_event(RUN_PORT_MAPPED, com, 0, "", NULL, NULL, 0);
        snprintf(line, sizeof line, "%s is too long: %s", variable, flashdl_com_expected);
        refuse(com, line);
        return refused(com, "", ERROR_FILE_NOT_FOUND);
    }
    run_event(RUN_PORT_MAPPED, com, 0, asked ? asked : name, NULL, NULL, 0);
    switch (flashdl_com_device(name, asked, device)) {
    case FLASHDL_COM_NONE:
        return refused(com, asked, ERROR_FILE_NOT_FOUND);
    case FLASHDL_COM_BAD:
        snprintf(line, sizeof line, "%s=%s: %s", variable, value, flashdl_com_expected);
        refuse(com, line);
        return refused(com, asked, ERROR_FILE_NOT_FOUND);
    case FLASHDL_COM_DEVICE:
        break;
    }
    h = CreateFileA(device, access, share, security, disposition, flags, template_file);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        tell_open_failure(com, device, code);
        return refused(com, device, code);
    }
    ports[com - 1].handle = h;
    snprintf(ports[com - 1].device, sizeof ports[com - 1].device, "%s", device);
    run_event(RUN_PORT_OPENED, com, 0, device, NULL, NULL, 0);
    SetLastError(ERROR_SUCCESS);
    return h;
}
