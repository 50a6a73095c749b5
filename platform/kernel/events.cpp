// Events: CreateEventA, SetEvent and ResetEvent, and the kernel's own
// signalling of a request's record. An event is state only: nothing waits
// on it here, whoever looks reads it.
#include "handles.h"
#include "kernel_control.h"

namespace flashdl {
namespace kernel {

namespace {

struct Event : Object {
    Event(bool manual, bool state) : Object(Kind::event), manual(manual), signalled(state) {}
    bool manual;
    bool signalled;
};

EventRefusal event_refusal = nullptr;

Event *event_of(HANDLE h) { return static_cast<Event *>(handle_get(h, Object::Kind::event)); }

// The one place an event's state changes; false when h is no event.
bool set_state(HANDLE h, bool signalled)
{
    Object *o = handle_find(h);
    if (!o || o->kind != Object::Kind::event)
        return false;
    static_cast<Event *>(o)->signalled = signalled;
    return true;
}

}  // namespace

void event_signal(HANDLE h) { set_state(h, true); }

void event_reset(HANDLE h) { set_state(h, false); }

void event_set_refusal(EventRefusal refuse) { event_refusal = refuse; }

}  // namespace kernel

bool comm_event_signalled(HANDLE h)
{
    kernel::Event *e = kernel::event_of(h);
    return e && e->signalled;
}

bool comm_event_take(HANDLE h)
{
    kernel::Event *e = kernel::event_of(h);
    if (!e || !e->signalled)
        return false;
    if (!e->manual)
        e->signalled = false;
    return true;
}

}  // namespace flashdl

using namespace flashdl::kernel;

extern "C" HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState,
                                      LPCSTR name)
{
    (void)sa;
    (void)name;  // every event is private to the process
    if (event_refusal && event_refusal()) {
        set_error(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return handle_add(std::make_unique<Event>(manualReset != FALSE, initialState != FALSE));
}

// Events as the system sees them: a handle that is no event fails, where
// the ports' own event_signal on a request's record ignores it.
static BOOL set_event_state(HANDLE h, bool signalled)
{
    if (set_state(h, signalled))
        return TRUE;
    set_error(ERROR_INVALID_HANDLE);
    return FALSE;
}

extern "C" BOOL WINAPI SetEvent(HANDLE h) { return set_event_state(h, true); }

extern "C" BOOL WINAPI ResetEvent(HANDLE h) { return set_event_state(h, false); }
