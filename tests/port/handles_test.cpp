// The handle table: a handle names one live object, also once the count of
// ids has gone round; an object closes itself, whatever it is.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "comm_control.h"
#include "kernel/handles.h"

using namespace flashdl;

namespace {

uintptr_t id_of(HANDLE h) { return reinterpret_cast<uintptr_t>(h); }

class Handles : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (HANDLE h : live)
            CloseHandle(h);
        kernel::handle_set_next_id(0);
    }
    HANDLE event()
    {
        HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        live.push_back(h);
        return h;
    }
    std::vector<HANDLE> live;
};

TEST_F(Handles, AfterTheWrapIdsInUseArePassedOver)
{
    // Two old objects at the bottom of the ids, then the count near its top.
    kernel::handle_set_next_id(0);
    HANDLE first = event(), second = event();
    ASSERT_EQ(id_of(first), 0x1000u);
    ASSERT_EQ(id_of(second), 0x1004u);
    kernel::handle_set_next_id(0x7ffffff0u - 8);

    std::set<uintptr_t> seen = {id_of(first), id_of(second)};
    for (int i = 0; i < 4; i++) {
        HANDLE h = event();
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(seen.insert(id_of(h)).second) << std::hex << id_of(h) << " given to two live objects";
        EXPECT_LT(id_of(h), 0x7ffffff0u);  // still an HFILE, never -1
    }
    // The two below the top, then the bottom with its two live ids skipped.
    EXPECT_EQ(id_of(live[2]), 0x7ffffff0u - 8);
    EXPECT_EQ(id_of(live[3]), 0x7ffffff0u - 4);
    EXPECT_EQ(id_of(live[4]), 0x1008u);
    EXPECT_EQ(id_of(live[5]), 0x100cu);

    // The old objects are still theirs: signalling one reaches it alone.
    ASSERT_TRUE(SetEvent(first));
    EXPECT_TRUE(comm_event_signalled(first));
    for (size_t i = 1; i < live.size(); i++)
        EXPECT_FALSE(comm_event_signalled(live[i])) << i;
}

TEST_F(Handles, AClosedIdIsFreeOnlyOnceTheCountComesRound)
{
    kernel::handle_set_next_id(0);
    HANDLE a = event();
    ASSERT_TRUE(CloseHandle(a));
    live.clear();
    HANDLE b = event();
    EXPECT_NE(id_of(b), id_of(a));   // a stale handle finds nothing ...
    EXPECT_FALSE(SetEvent(a));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    kernel::handle_set_next_id(0x7ffffff0u);  // ... until the ids come round
    EXPECT_EQ(id_of(event()), id_of(a));
}

// An object of the kernel's that is none of the Win32 ones: what it does at
// its close is its own, the table only asks.
struct Record {
    bool refuse = false;
    HANDLE signal = nullptr;  // an event it signals at its close
    int closes = 0;
    bool signal_landed = false;  // the event was still there to take it
};

struct Closer : kernel::Object {
    explicit Closer(Record *r) : Object(Kind::file), r(r) {}
    bool close() override
    {
        r->closes++;
        if (r->refuse) {
            kernel::set_error(ERROR_BAD_COMMAND);
            return false;
        }
        if (r->signal) {
            kernel::event_signal(r->signal);
            r->signal_landed = comm_event_signalled(r->signal);
        }
        return true;
    }
    Record *r;
};

TEST_F(Handles, AnObjectThatRefusesItsCloseKeepsItsHandle)
{
    Record r;
    r.refuse = true;
    HANDLE h = kernel::handle_add(std::make_unique<Closer>(&r));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_COMMAND);
    EXPECT_NE(kernel::handle_find(h), nullptr);
    r.refuse = false;
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(r.closes, 2);
    EXPECT_EQ(kernel::handle_find(h), nullptr);
}

TEST_F(Handles, ClosingEverythingClosesEventsLastForWhatSignalsThem)
{
    // The event is the older: closing oldest first would lose the signal.
    Record r;
    r.signal = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    kernel::handle_add(std::make_unique<Closer>(&r));
    kernel::handle_close_all();
    EXPECT_EQ(r.closes, 1);
    EXPECT_TRUE(r.signal_landed);
    EXPECT_EQ(comm_handle_count(), 0u);
}

}  // namespace
