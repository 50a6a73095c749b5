// The handle table and CloseHandle.
#include "handles.h"

#include <map>
#include <vector>

#include "kernel_control.h"

namespace flashdl {
namespace kernel {

namespace {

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

}  // namespace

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

}  // namespace kernel

size_t comm_handle_count() { return kernel::table().size(); }

}  // namespace flashdl

using namespace flashdl::kernel;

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
