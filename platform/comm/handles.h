// handles.h - the one table behind every HANDLE and HFILE we give out.
//
// A handle is a number, never 0 and never -1, and is never given out twice
// in a process, so a stale or made-up handle finds nothing and fails with
// ERROR_INVALID_HANDLE instead of reaching another object.
#pragma once
#include <cstdint>
#include <memory>

#include "win32.h"

namespace flashdl {
namespace comm {

class Object {
public:
    enum class Kind { port, event, file };
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    const Kind kind;
};

HANDLE handle_add(std::unique_ptr<Object> obj);
// The object behind h if it is of kind k, else null with ERROR_INVALID_HANDLE set.
Object *handle_get(HANDLE h, Object::Kind k);
Object *handle_find(HANDLE h);  // any kind; null (and no error set) if none
std::unique_ptr<Object> handle_take(HANDLE h);
void handle_close_all();

// Events: state only; whoever completes a request signals its record's event.
void event_signal(HANDLE h);
void event_reset(HANDLE h);

void set_error(DWORD code);

// What CloseHandle does for a port before the handle goes (false: it stays).
// Events and files need nothing beyond their destructors.
bool port_close(HANDLE h);

}  // namespace comm
}  // namespace flashdl
