// The handle table, the last-error word, events and CloseHandle.
#include "handles.h"

#include <map>
#include <vector>

#include "kernel_control.h"

namespace flashdl {
namespace kernel {

namespace {

struct Event : Object {
    Event(bool manual, bool state) : Object(Kind::event), manual(manual), signalled(state) {}
    bool manual;
    bool signalled;
};

// Ordered, so that closing everything goes oldest first.
std::map<uintptr_t, std::unique_ptr<Object>> &table()
{
    static std::map<uintptr_t, std::unique_ptr<Object>> t;
    return t;
}

// Multiples of 4 from kFirstId to below kEndId: never 0, never -1, and they
// fit an HFILE (an int).
constexpr uintptr_t kFirstId = 0x1000;
constexpr uintptr_t kEndId = 0x7ffffff0u;
constexpr uintptr_t kIdStep = 4;
uintptr_t next_id = kFirstId;

thread_local DWORD last_error = ERROR_SUCCESS;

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

void set_error(DWORD code) { last_error = code; }

HANDLE handle_add(std::unique_ptr<Object> obj)
{
    // Past the top the count wraps; an id still in use is passed over.
    for (;; next_id += kIdStep) {
        if (next_id >= kEndId)
            next_id = kFirstId;
        if (!table().count(next_id))
            break;
    }
    uintptr_t id = next_id;
    next_id += kIdStep;
    table()[id] = std::move(obj);
    return reinterpret_cast<HANDLE>(id);
}

void handle_set_next_id(uintptr_t id)
{
    next_id = id < kFirstId ? kFirstId : id - (id - kFirstId) % kIdStep;
}

Object *handle_find(HANDLE h)
{
    auto it = table().find(reinterpret_cast<uintptr_t>(h));
    return it == table().end() ? nullptr : it->second.get();
}

Object *handle_get(HANDLE h, Object::Kind k)
{
    Object *o = handle_find(h);
    if (!o || o->kind != k) {
        set_error(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return o;
}

std::unique_ptr<Object> handle_take(HANDLE h)
{
    auto it = table().find(reinterpret_cast<uintptr_t>(h));
    if (it == table().end())
        return nullptr;
    std::unique_ptr<Object> o = std::move(it->second);
    table().erase(it);
    return o;
}

void handle_close_all()
{
    // Events last: closing another object may signal one still in the table.
    for (int pass = 0; pass < 2; pass++) {
        std::vector<uintptr_t> ids;
        for (auto &e : table())
            if ((e.second->kind == Object::Kind::event) == (pass == 1))
                ids.push_back(e.first);
        for (uintptr_t id : ids) {
            HANDLE h = reinterpret_cast<HANDLE>(id);
            Object *o = handle_find(h);
            if (!o)
                continue;
            o->close();
            handle_take(h);
        }
    }
}

void event_signal(HANDLE h) { set_state(h, true); }

void event_reset(HANDLE h) { set_state(h, false); }

void event_set_refusal(EventRefusal refuse) { event_refusal = refuse; }

}  // namespace kernel

size_t comm_handle_count() { return kernel::table().size(); }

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

extern "C" DWORD WINAPI GetLastError(void) { return last_error; }

extern "C" void WINAPI SetLastError(DWORD code) { last_error = code; }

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

extern "C" BOOL WINAPI CloseHandle(HANDLE h)
{
    Object *o = handle_find(h);
    if (!o) {
        set_error(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!o->close())
        return FALSE;
    handle_take(h);
    return TRUE;
}
