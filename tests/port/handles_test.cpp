// The handle table: a handle names one live object, also once the count of
// ids has gone round.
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

}  // namespace
