/* The comm and file calls of seam.h: each does what the real one does, and
 * publishes what it learned; a port's comm call that fails is told. */
#include "seam.h"

#include <stdio.h>
#include <string.h>

#include "run_events.h"
#include "seam_state.h"

/* ------------------------------------------------ overlapped reads and writes */

/* A read or write that is still on its way: its bytes are published when
 * GetOverlappedResult says they arrived or left. The system keeps at most
 * one read, one write and one wait of each port in flight. */
typedef struct Pending {
    /* The caller's OVERLAPPED, which is also the key of the entry; null marks the slot as free. */
    LPOVERLAPPED o;
    int com;
    BOOL read;
    /* The caller's own buffer, not a copy: a read's bytes land here later, so it must stay valid
       until the read is done. For a write it is kept but not published again. */
    const void *buf;
} Pending;

/* Eight slots hold one read and one write for each of the four ports. */
static Pending pending[8];

/* Enters a transfer under its OVERLAPPED. With the table full the entry is dropped: the transfer
   itself goes on, but its bytes are not published on completion. */
static void pend(LPOVERLAPPED o, int com, BOOL read, const void *buf)
{
    size_t i, free_slot = sizeof pending / sizeof pending[0];
    for (i = 0; i < sizeof pending / sizeof pending[0]; i++) {
        /* The first free slot is taken, unless the same OVERLAPPED is already listed: with slot 0
           free and slot 2 holding `o`, slot 2 wins. One entry per OVERLAPPED keeps pending_of from
           finding an outdated one. */
        if (pending[i].o == o || (!pending[i].o && free_slot == sizeof pending / sizeof pending[0]))
            free_slot = i;
        if (pending[i].o == o)
            break;
    }
    if (free_slot < sizeof pending / sizeof pending[0]) {
        pending[free_slot].o = o;
        pending[free_slot].com = com;
        pending[free_slot].read = read;
        pending[free_slot].buf = buf;
    }
}

/* Null finds nothing; without that test it would match the free slots, whose `o` is null too. */
static Pending *pending_of(LPOVERLAPPED o)
{
    size_t i;
    for (i = 0; i < sizeof pending / sizeof pending[0]; i++)
        if (o && pending[i].o == o)
            return &pending[i];
    return NULL;
}

/* Publishes a finished transfer. A read carries its bytes, even when there are none; a write
   carries only its count, since WriteFile's wrapper has already published the bytes as handed
   over, and a count of zero is not published. */
static void moved(int com, BOOL read, const void *buf, DWORD n)
{
    if (read)
        run_event(RUN_BYTES_RECEIVED, com, 0, NULL, NULL, buf, n);
    else if (n)
        run_event(RUN_BYTES_LEFT, com, n, NULL, NULL, NULL, 0);
}

/* The real call's result, with its port told of a failure and the error
 * code kept for the caller. */
static BOOL checked(int com, const char *call, BOOL ok)
{
    /* Taken before anything else runs, because telling the failure makes calls of its own that may
       overwrite the thread's last error. */
    DWORD code = GetLastError();
    if (!ok && com)
        seam_port_failed(com, call, code);
    SetLastError(code);
    return ok;
}

BOOL WINAPI flashdl_CloseHandle(HANDLE h)
{
    /* The port must be looked up before the slot is reset below; after that the handle no longer
       leads to it. */
    int com = seam_port_of(h);
    size_t i;
    BOOL ok = CloseHandle(h);
    DWORD code = GetLastError();
    if (com) {
        /* Transfers still listed for this port are forgotten, so a later use of the same
           OVERLAPPED starts afresh. The slot's handle is reset as well, because Windows may give
           the same handle value to another object. */
        for (i = 0; i < sizeof pending / sizeof pending[0]; i++)
            if (pending[i].com == com)
                pending[i].o = NULL;
        ((SeamPort *)seam_port(com))->handle = INVALID_HANDLE_VALUE;
        run_event(RUN_PORT_CLOSED, com, 0, NULL, NULL, NULL, 0);
    }
    SetLastError(code);
    return ok;
}

/* A port's write shows as two steps: the bytes as handed over, before the real call and whatever
   its outcome, then the count that left, either here or from GetOverlappedResult. Handles that are
   no port go straight through. */
BOOL WINAPI flashdl_WriteFile(HANDLE h, LPCVOID buf, DWORD n, LPDWORD put, LPOVERLAPPED o)
{
    int com = seam_port_of(h);
    BOOL ok;
    DWORD code;
    if (!com)
        return WriteFile(h, buf, n, put, o);
    run_event(RUN_BYTES_HANDED, com, 0, NULL, NULL, buf, n);
    ok = WriteFile(h, buf, n, put, o);
    code = GetLastError();
    /* Finished at once: the count is *put, or the full `n` when the caller gave no place for it. */
    if (ok)
        moved(com, FALSE, buf, put ? *put : n);
    else if (code == ERROR_IO_PENDING && o)
        pend(o, com, FALSE, buf);
    else
        seam_port_failed(com, "WriteFile", code);
    SetLastError(code);
    return ok;
}

/* Nothing is published before the real call, as the buffer holds no data yet. A read that is still
   pending is listed by pend, and its bytes follow from GetOverlappedResult. */
BOOL WINAPI flashdl_ReadFile(HANDLE h, LPVOID buf, DWORD n, LPDWORD got, LPOVERLAPPED o)
{
    int com = seam_port_of(h);
    BOOL ok;
    DWORD code;
    if (!com)
        return ReadFile(h, buf, n, got, o);
    ok = ReadFile(h, buf, n, got, o);
    code = GetLastError();
    if (ok && got)
        moved(com, TRUE, buf, *got);
    else if (!ok && code == ERROR_IO_PENDING && o)
        pend(o, com, TRUE, buf);
    else if (!ok)
        seam_port_failed(com, "ReadFile", code);
    SetLastError(code);
    return ok;
}

/* Completes what WriteFile and ReadFile left pending. An OVERLAPPED that is not listed, such as
   that of a comm wait, publishes no bytes. */
BOOL WINAPI flashdl_GetOverlappedResult(HANDLE h, LPOVERLAPPED o, LPDWORD n, BOOL wait)
{
    int com = seam_port_of(h);
    Pending *p;
    BOOL ok = GetOverlappedResult(h, o, n, wait);
    DWORD code = GetLastError();
    if (!com)
        return ok;
    p = pending_of(o);
    /* ERROR_IO_INCOMPLETE means still on its way, so the entry stays for the next poll; any other
       outcome ends the transfer and frees the slot. A read cancelled after 3 bytes fails with *n
       at 3, and those 3 are published. */
    if (p && (ok || code != ERROR_IO_INCOMPLETE)) {
        /* Done, or cancelled: what did move is published either way. */
        if (n && (ok || *n))
            moved(com, p->read, p->buf, *n);
        p->o = NULL;
    }
    if (!ok)
        seam_port_failed(com, "GetOverlappedResult", code);
    SetLastError(code);
    return ok;
}

/* ----------------------------------------------------------- the comm calls */

BOOL WINAPI flashdl_GetCommProperties(HANDLE h, LPCOMMPROP p)
{
    return checked(seam_port_of(h), "GetCommProperties", GetCommProperties(h, p));
}

BOOL WINAPI flashdl_GetCommState(HANDLE h, LPDCB dcb)
{
    int com = seam_port_of(h);
    BOOL ok = checked(com, "GetCommState", GetCommState(h, dcb));
    if (ok && com) {
        /* seam_port_works may change the last error, so the value that checked left is put back
           after it. */
        DWORD code = GetLastError();
        seam_port_works(com);  /* it answers as a serial port: a later fault is news */
        SetLastError(code);
    }
    return ok;
}

BOOL WINAPI flashdl_SetCommState(HANDLE h, LPDCB dcb)
{
    return checked(seam_port_of(h), "SetCommState", SetCommState(h, dcb));
}

BOOL WINAPI flashdl_SetupComm(HANDLE h, DWORD in, DWORD out)
{
    return checked(seam_port_of(h), "SetupComm", SetupComm(h, in, out));
}

BOOL WINAPI flashdl_SetCommMask(HANDLE h, DWORD mask)
{
    return checked(seam_port_of(h), "SetCommMask", SetCommMask(h, mask));
}

BOOL WINAPI flashdl_PurgeComm(HANDLE h, DWORD flags)
{
    return checked(seam_port_of(h), "PurgeComm", PurgeComm(h, flags));
}

BOOL WINAPI flashdl_ClearCommError(HANDLE h, LPDWORD errors, LPCOMSTAT stat)
{
    return checked(seam_port_of(h), "ClearCommError", ClearCommError(h, errors, stat));
}

BOOL WINAPI flashdl_EscapeCommFunction(HANDLE h, DWORD f)
{
    return checked(seam_port_of(h), "EscapeCommFunction", EscapeCommFunction(h, f));
}

BOOL WINAPI flashdl_GetCommModemStatus(HANDLE h, LPDWORD status)
{
    int com = seam_port_of(h);
    BOOL ok = checked(com, "GetCommModemStatus", GetCommModemStatus(h, status));
    if (ok && com && status) {
        DWORD code = GetLastError();
        /* Only CTS and DSR are passed on, recoded as the event's own flags: a status of MS_CTS_ON
           with MS_DSR_ON clear gives RUN_LINE_CTS alone. Other bits of the status are left out. */
        run_event(RUN_MODEM_LINES, com,
                  ((*status & MS_CTS_ON) ? RUN_LINE_CTS : 0) | ((*status & MS_DSR_ON) ? RUN_LINE_DSR : 0), NULL, NULL,
                  NULL, 0);
        SetLastError(code);
    }
    return ok;
}

/* A wait moves no bytes, so it is not entered in the pending table even when it completes later. */
BOOL WINAPI flashdl_WaitCommEvent(HANDLE h, LPDWORD mask, LPOVERLAPPED o)
{
    int com = seam_port_of(h);
    BOOL ok = WaitCommEvent(h, mask, o);
    DWORD code = GetLastError();
    if (!ok && com)
        seam_port_failed(com, "WaitCommEvent", code);
    SetLastError(code);
    return ok;
}

/* ------------------------------------------------------------ the image files */

/* The files open now, by handle, with the name they were asked by. */
static struct {
    /* Meaningful only while `name` is not empty; an empty name marks the slot as free. */
    HFILE f;
    char name[MAX_PATH];
} files[4];

static const char *file_name(HFILE f)
{
    size_t i;
    for (i = 0; i < sizeof files / sizeof files[0]; i++)
        if (files[i].name[0] && files[i].f == f)
            return files[i].name;
    return NULL;
}

/* The system says only "Can't open file NAME": here is where it looked and
 * why it found nothing there. */
static void refuse_file(const char *name, DWORD code)
{
    /* The line has 3 * 260 + 200 = 980 bytes: path and folder take at most 259 each, which leaves
       461 for the fixed words and the reason. */
    char folder[MAX_PATH], path[MAX_PATH], line[3 * MAX_PATH + 200];
    const char *why = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? "no such file"
                      : code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION
                          ? "it cannot be read (in use, or not allowed)"
                          : "it cannot be opened";
    if (!GetCurrentDirectoryA(sizeof folder, folder))
        snprintf(folder, sizeof folder, ".");
    if (!GetFullPathNameA(name, sizeof path, path, NULL))
        snprintf(path, sizeof path, "%s", name);
    snprintf(line, sizeof line,
             "image file %s: %s (looked for in %s, the folder the program was started in: start it in the folder "
             "that holds the images)",
             path, why, folder);
    seam_tell("file", 0, line);
    run_event(RUN_FILE_REFUSED, 0, 0, name, line, NULL, 0);
}

/* Opens as _lopen does, then publishes either the refusal with its reason or the opening with the
   file's size. A null name is passed on without an event. */
HFILE WINAPI flashdl__lopen(LPCSTR name, int mode)
{
    HFILE f = _lopen(name, mode);
    DWORD code = GetLastError();
    size_t i;
    if (!name)
        return f;
    if (f == HFILE_ERROR) {
        refuse_file(name, code);
    } else {
        LARGE_INTEGER size;
        /* The size stays 0 in the event if it cannot be read. */
        size.QuadPart = 0;
        GetFileSizeEx((HANDLE)(INT_PTR)f, &size);
        /* With all four slots taken the file still opens and its opening is published, but
           file_name will not know it, so its reads and its close go unpublished. */
        for (i = 0; i < sizeof files / sizeof files[0]; i++) {
            if (!files[i].name[0]) {
                files[i].f = f;
                snprintf(files[i].name, sizeof files[i].name, "%s", name);
                break;
            }
        }
        run_event(RUN_FILE_OPENED, 0, size.QuadPart, name, NULL, NULL, 0);
    }
    SetLastError(code);
    return f;
}

UINT WINAPI flashdl__lread(HFILE f, LPVOID buf, UINT n)
{
    UINT got = _lread(f, buf, n);
    DWORD code = GetLastError();
    const char *name = file_name(f);
    /* A failed read returns HFILE_ERROR, which as a UINT is a huge count and must not be used as
       the length of `buf`. A read of 0 bytes, at the end of the file, is published. */
    if (name && got != (UINT)HFILE_ERROR)
        run_event(RUN_FILE_READ, 0, 0, name, NULL, buf, got);
    SetLastError(code);
    return got;
}

HFILE WINAPI flashdl__lclose(HFILE f)
{
    size_t i;
    const char *name = file_name(f);
    /* `name` points into the table, so the event must go out before the loop below empties the
       slot. */
    if (name)
        run_event(RUN_FILE_CLOSED, 0, 0, name, NULL, NULL, 0);
    for (i = 0; i < sizeof files / sizeof files[0]; i++)
        if (files[i].name[0] && files[i].f == f)
            files[i].name[0] = '\0';
    /* The real close comes last, so the caller sees its last error undisturbed. */
    return _lclose(f);
}
