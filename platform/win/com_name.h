/*
 * com_name.h - which device the Windows program opens for COM1..COM4.
 *
 * Principles of operation
 * -----------------------
 * The system opens "COM1" to "COM4" and nothing else, while Windows gives a
 * USB serial adapter whatever number is free, usually above 4. FLASHDL_COM1
 * to FLASHDL_COM4 say which port each of the system's four is: another COM
 * port by its number ("COM7", opened as \\.\COM7, the one form that reaches
 * every number, COM10 and up included), "none" for no port, or, unset, the
 * port itself. The rule is host-free C so that it is tested on every host;
 * the Windows seam (seam.c) reads the variables and opens what it says.
 */
#ifndef FLASHDL_WIN_COM_NAME_H
#define FLASHDL_WIN_COM_NAME_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum flashdl_com_kind {
    FLASHDL_COM_DEVICE, /* open the name written to the caller's buffer */
    FLASHDL_COM_NONE,   /* no port here: the open fails as a missing port */
    FLASHDL_COM_BAD     /* not a value we know: the same, with a reason */
};

/* The highest COM number Windows hands out. */
#define FLASHDL_COM_MAX 256

/* Room for "\\.\COM256" and its terminator. */
#define FLASHDL_COM_DEVICE_SIZE 16

/* What the system's port `port` ("COM1".."COM4") is when its variable holds
 * `value` (NULL: unset). For FLASHDL_COM_DEVICE the name to open is written
 * to `device` (FLASHDL_COM_DEVICE_SIZE bytes). */
enum flashdl_com_kind flashdl_com_device(const char *port, const char *value, char device[FLASHDL_COM_DEVICE_SIZE]);

/* The system's port number 1..4 for a name it opens ("COM1".."COM4"
 * exactly), or 0 for any other name, which is not ours to map. */
int flashdl_com_number(const char *name);

/* What a FLASHDL_COMn value may be, for the reason told about a bad one. */
extern const char flashdl_com_expected[];

#ifdef __cplusplus
}
#endif

#endif /* FLASHDL_WIN_COM_NAME_H */
