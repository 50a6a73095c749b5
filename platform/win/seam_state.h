/*
 * seam_state.h - what the parts of the Windows seam share: the ports it
 * opened, by their handles, and the lines it tells.
 *
 * A port is the system's COM1..COM4 as opened through CreateFileA; a handle
 * that is none of them passes every routed call through untouched.
 * Internal to platform/win.
 */
#ifndef FLASHDL_WIN_SEAM_STATE_H
#define FLASHDL_WIN_SEAM_STATE_H

#include <windows.h>

#include "com_name.h"

typedef struct SeamPort {
    HANDLE handle;                         /* INVALID_HANDLE_VALUE while closed */
    char device[FLASHDL_COM_DEVICE_SIZE];  /* what was opened */
} SeamPort;

/* The port 1..4 that the handle is, or 0. */
int seam_port_of(HANDLE h);
const SeamPort *seam_port(int com);

/* A line on the standard error handle, when there is one, and as a run
 * event: the reason of `subject` ("COM1", "file"). */
void seam_tell(const char *subject, int com, const char *line);
/* The same, once: a port's line again only after another has been told or
 * the port has worked (seam_port_works). */
void seam_tell_once(int com, const char *line);
void seam_port_works(int com);

/* A comm call on port `com` failed with `code`: told once as a port that is
 * gone although it opened. */
void seam_port_failed(int com, const char *call, DWORD code);

#endif /* FLASHDL_WIN_SEAM_STATE_H */
