/* The window calls of seam.h: the panes by their number, the boxes, and the
 * timers that are armed. */
#include "seam.h"

#include <string.h>

#include "run_events.h"

/* Nonzero when a hook has answered the box, with the answer in *answer; on zero the caller has to
   show the real box. */
int seam_box_hooked(HWND owner, const char *text, const char *caption, UINT type, int *answer);

/* --------------------------------------------------------- windows and panes */

/* The system makes one main window with five panes, and a second window
 * of any kind would show as the sweep's box does: a few slots are plenty. */
typedef struct Made {
    /* `w` is null in a free slot; `parent` is null for a top-level window. */
    HWND w, parent;
    char class_name[32];
    int pane;  /* -1: a top-level window or a button */
} Made;

static Made made[32];

/* Null is refused, as it would otherwise match a free slot. */
static Made *made_of(HWND w)
{
    size_t i;
    for (i = 0; i < sizeof made / sizeof made[0]; i++)
        if (w && made[i].w == w)
            return &made[i];
    return NULL;
}

/* Records a new window and works out its pane number. With the table full the window exists all
   the same, but cannot be found by the lookups below. */
static void note(HWND w, HWND parent, const char *class_name)
{
    size_t i, slot = sizeof made / sizeof made[0];
    int pane = -1;
    if (!class_name || ((UINT_PTR)class_name >> 16) == 0)
        return;  /* an atom: not one the system uses */
    for (i = 0; i < sizeof made / sizeof made[0]; i++) {
        /* Destroyed windows are swept out here, on the next creation, and not when they go; that
           is why the lookups below ask IsWindow again. */
        if (made[i].w && !IsWindow(made[i].w))
            made[i].w = NULL;  /* gone: its slot is free again */
        if (!made[i].w && slot == sizeof made / sizeof made[0])
            slot = i;
    }
    if (parent && lstrcmpiA(class_name, "button") != 0) {
        pane = 0;
        /* The number is the count of listed siblings of the same class, compared without regard to
           case: after two of them, the next gets 2. */
        for (i = 0; i < sizeof made / sizeof made[0]; i++)
            if (made[i].w && made[i].parent == parent && lstrcmpiA(made[i].class_name, class_name) == 0)
                pane++;
    }
    if (slot == sizeof made / sizeof made[0])
        return;
    made[slot].w = w;
    made[slot].parent = parent;
    lstrcpynA(made[slot].class_name, class_name, sizeof made[slot].class_name);
    made[slot].pane = pane;
}

HWND WINAPI flashdl_CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y,
                                    int w, int h, HWND parent, HMENU menu, HINSTANCE inst, LPVOID param)
{
    HWND made_w = CreateWindowExA(ex_style, class_name, title, style, x, y, w, h, parent, menu, inst, param);
    DWORD code = GetLastError();
    /* For a window without WS_CHILD the parent argument names an owner, so it is recorded as
       top-level. */
    if (made_w)
        note(made_w, (style & WS_CHILD) ? parent : NULL, class_name);
    SetLastError(code);
    return made_w;
}

HWND flashdl_seam_top_window(const char *class_name)
{
    size_t i;
    for (i = 0; i < sizeof made / sizeof made[0]; i++)
        if (made[i].w && !made[i].parent && lstrcmpiA(made[i].class_name, class_name) == 0 && IsWindow(made[i].w))
            return made[i].w;
    return NULL;
}

HWND flashdl_seam_pane(HWND top, int n)
{
    size_t i;
    for (i = 0; i < sizeof made / sizeof made[0]; i++)
        if (top && made[i].w && made[i].parent == top && made[i].pane == n && IsWindow(made[i].w))
            return made[i].w;
    return NULL;
}

BOOL WINAPI flashdl_SetWindowTextA(HWND w, LPCSTR text)
{
    Made *m = made_of(w);
    BOOL ok = SetWindowTextA(w, text);
    DWORD code = GetLastError();
    /* Only text that was really set on a known pane is published; buttons and top-level windows
       have pane -1. */
    if (ok && m && m->pane >= 0)
        run_event(RUN_PANE, 0, m->pane, text, NULL, NULL, 0);
    SetLastError(code);
    return ok;
}

/* --------------------------------------------------------------------- boxes */

int WINAPI flashdl_MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    int answer;
    /* The hook and the event get "Error" for a null caption, the title Windows itself uses then;
       the real call gets the null unchanged. */
    if (!seam_box_hooked(owner, text ? text : "", caption ? caption : "Error", type, &answer))
        answer = MessageBoxA(owner, text, caption, type);
    run_event(RUN_BOX, 0, answer, text, caption ? caption : "Error", NULL, 0);
    return answer;
}

/* -------------------------------------------------------------------- timers */

static struct {
    HWND w;
    /* Zero marks a free slot. */
    UINT_PTR id;
} armed[8];

static int armed_slot(HWND w, UINT_PTR id)
{
    size_t i;
    for (i = 0; i < sizeof armed / sizeof armed[0]; i++)
        if (armed[i].id && armed[i].w == w && armed[i].id == id)
            return (int)i;
    return -1;
}

/* Publishes each successful arming with its interval, re-arming included, but lists a timer once:
   setting a listed one again keeps its slot. Timers without a window are not listed. */
UINT_PTR WINAPI flashdl_SetTimer(HWND w, UINT_PTR id, UINT ms, TIMERPROC proc)
{
    UINT_PTR made_id = SetTimer(w, id, ms, proc);
    size_t i;
    if (made_id)
        run_event(RUN_TIMER_SET, 0, ms, NULL, NULL, NULL, 0);
    if (made_id && w && armed_slot(w, id) < 0) {
        for (i = 0; i < sizeof armed / sizeof armed[0]; i++) {
            if (!armed[i].id) {
                armed[i].w = w;
                armed[i].id = id;
                break;
            }
        }
    }
    return made_id;
}

BOOL WINAPI flashdl_KillTimer(HWND w, UINT_PTR id)
{
    /* The slot is freed whatever the real KillTimer returns, so a timer counts as armed from
       SetTimer until the first attempt to kill it. */
    int slot = armed_slot(w, id);
    if (slot >= 0)
        armed[slot].id = 0;
    return KillTimer(w, id);
}

BOOL flashdl_seam_timer_armed(HWND w, UINT_PTR id) { return w && armed_slot(w, id) >= 0; }
