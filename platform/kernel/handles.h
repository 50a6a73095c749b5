// handles.h - the kernel's one table behind every HANDLE and HFILE we give
// out, its events and the last-error word.
//
// Principles of operation
// -----------------------
// A handle is a number, a multiple of 4 from 0x1000 up to below 0x7ffffff0
// (never 0, never -1, and it fits an HFILE). The ids are given out in rising
// order; when they run out the count starts again at the bottom and skips
// every id whose object still lives. So no two live objects ever share an
// id, however long the process runs, and a stale or made-up handle finds
// nothing and fails with ERROR_INVALID_HANDLE instead of reaching another
// object, until some 500 million handles later its id comes round again.
//
// The table knows its objects only through Object: each one closes itself
// (a port ends its requests and closes its device, a file its descriptor),
// so CloseHandle serves every kind alike and the kernel calls nothing of
// what lies above it. The devices and ports build on this; nothing here
// includes them. The table is handles.cpp, events events.cpp, the
// last-error word last_error.cpp, and _lopen's files file.cpp.
#pragma once
#include <cstdint>
#include <memory>

#include "win32.h"

namespace flashdl {
namespace kernel {

class Object {
public:
    enum class Kind { port, event, file };
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    // What CloseHandle does before the handle goes: false (the error set)
    // and the handle stays. Events and files need nothing beyond their
    // destructors.
    virtual bool close() { return true; }
    const Kind kind;
};

// Always finds a free id: the half-billion live objects that would fill
// every id would need tens of gigabytes first.
HANDLE handle_add(std::unique_ptr<Object> obj);
// The object behind h if it is of kind k, else null with ERROR_INVALID_HANDLE set.
Object *handle_get(HANDLE h, Object::Kind k);
Object *handle_find(HANDLE h);  // any kind; null (and no error set) if none
std::unique_ptr<Object> handle_take(HANDLE h);
// Closes every object, as the end of a process does; events last, since
// closing another object may signal one.
void handle_close_all();

// Events: state only; whoever completes a request signals its record's event.
void event_signal(HANDLE h);
void event_reset(HANDLE h);
// What tests put in CreateEventA's way: true and it fails (out of memory).
// None in a program as shipped.
using EventRefusal = bool (*)();
void event_set_refusal(EventRefusal refuse);

void set_error(DWORD code);

// Where the count of ids stands (rounded down to a valid id): for a test of
// the wrap, which a process does not reach in a day.
void handle_set_next_id(uintptr_t id);

}  // namespace kernel
}  // namespace flashdl
