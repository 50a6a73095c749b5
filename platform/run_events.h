/*
 * run_events.h - what happened in a run, told by the entry point that knew it.
 *
 * Principles of operation
 * -----------------------
 * Each fact of a run is known, typed, at one entry point of our Win32 layer:
 * CreateFileA knows which device a port was mapped to and whether it opened
 * (and why not), WriteFile the bytes handed to a device, the request service
 * the bytes that left it and the bytes that came in, ClearCommError and
 * GetCommModemStatus the modem lines, _lopen and _lread the image file and
 * its bytes as they are read, SetWindowTextA each pane's text, MessageBoxA
 * each box and its answer, SetTimer each timer armed, the reasons store every
 * reason told. Each entry
 * point publishes its fact here with one call, and one observer (the
 * headless driver, or none) takes it at once, on the one thread. With no
 * observer a publication costs a test of a pointer.
 *
 * The event carries only what the call itself has: nothing of which step of
 * which script is running. The observer reads that from the system's records
 * at the moment of the event (tools/driver/system_view.h). Pointers in an
 * event are valid only during the call to the observer.
 *
 * Plain C, so that the Windows seam (platform/win) publishes the same events.
 */
#ifndef FLASHDL_RUN_EVENTS_H
#define FLASHDL_RUN_EVENTS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Each kind with its publisher and the fields it fills; `com` is 1 to 4 for
 * a port's event, 0 for any other. */
typedef enum RunEventKind {
    RUN_PORT_MAPPED,    /* CreateFileA on a COM name: text = the device as asked ("none" too) */
    RUN_PORT_OPENED,    /* CreateFileA: text = the device */
    RUN_PORT_REFUSED,   /* CreateFileA: text = the device, detail = the reason in force
                           (or null), value = the Win32 error */
    RUN_PORT_CLOSED,    /* CloseHandle on a port */
    RUN_MODEM_LINES,    /* ClearCommError, GetCommModemStatus: value = RUN_LINE_* bits on */
    RUN_BYTES_HANDED,   /* WriteFile: data, size = the bytes given to the device */
    RUN_BYTES_LEFT,     /* the request service: value = bytes that left the device
                           since the last such event of the port */
    RUN_BYTES_RECEIVED, /* the request service, as ReadFile delivers them: data, size */
    RUN_FILE_OPENED,    /* _lopen: text = the name as asked, value = the file's size */
    RUN_FILE_REFUSED,   /* _lopen: text = the name, detail = the reason */
    RUN_FILE_READ,      /* _lread: text = the name, data, size = the bytes read */
    RUN_FILE_CLOSED,    /* _lclose: text = the name */
    RUN_PANE,           /* SetWindowTextA on a pane: value = the pane, text */
    RUN_BOX,            /* MessageBoxA, once answered: text, detail = the caption,
                           value = the answer (IDOK, IDYES, ...) */
    RUN_REASON,         /* the reasons store: text = the subject ("COM1", "file"),
                           detail = the line as on stderr */
    RUN_TIMER_SET,      /* SetTimer: value = its period in ms (a wait step arms
                           one and does nothing else that an event would see) */
    RUN_END             /* the driver, when WinMain has returned: value = its result */
} RunEventKind;

#define RUN_LINE_CTS 1
#define RUN_LINE_DSR 2

typedef struct RunEvent {
    RunEventKind kind;
    int com;
    int64_t value;
    const char *text;          /* never null: "" when the kind has none */
    const char *detail;        /* never null: "" when the kind has none */
    const unsigned char *data; /* size bytes, NUL bytes included */
    size_t size;
} RunEvent;

typedef void (*RunObserver)(const RunEvent *event, void *context);

/* The one observer; null for none. */
void run_events_observe(RunObserver observer, void *context);

/* Publishes one event to the observer, if there is one. */
void run_event(RunEventKind kind, int com, int64_t value, const char *text, const char *detail,
               const void *data, size_t size);

/* The kind's name in the JSON Lines form of an event ("port_mapped", ...). */
const char *run_event_name(RunEventKind kind);

#ifdef __cplusplus
}
#endif

#endif /* FLASHDL_RUN_EVENTS_H */
