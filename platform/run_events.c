/* The one observer of run_events.h. */
#include "run_events.h"

static RunObserver observer;
static void *observer_context;

void run_events_observe(RunObserver o, void *context)
{
    observer = o;
    observer_context = context;
}

void run_event(RunEventKind kind, int com, int64_t value, const char *text, const char *detail, const void *data,
               size_t size)
{
    RunEvent e;
    /* Leaves before `e` is filled, so without an observer no argument is looked at. */
    if (!observer)
        return;
    e.kind = kind;
    e.com = com;
    e.value = value;
    e.text = text ? text : "";
    e.detail = detail ? detail : "";
    e.data = (const unsigned char *)data;
    /* A null `data` forces the size to 0, so an observer may loop up to `size` without a null
       test. */
    e.size = data ? size : 0;
    observer(&e, observer_context);
}

const char *run_event_name(RunEventKind kind)
{
    /* Indexed by RunEventKind, so a kind added there needs its name at the same place here. */
    static const char *const names[] = {
        "port_mapped", "port_opened", "port_refused", "port_closed", "modem_lines", "bytes_handed",
        "bytes_left",  "bytes_received", "file_opened", "file_refused", "file_read", "file_closed",
        "pane",        "box",         "reason",      "timer_set", "end",
    };
    return (unsigned)kind < sizeof names / sizeof names[0] ? names[kind] : "unknown";
}
