// InitCOM when memory runs out: the property blocks and the receive buffer.
// The binary links with --wrap=malloc and --wrap=calloc (the compiler may
// turn a malloc and a memset into a calloc), so the port code's come here.
#include <gtest/gtest.h>

#include <cstring>

#include "DL.h"
#include "support/script_endpoint.h"

extern "C" void *__real_malloc(size_t n);
extern "C" void *__real_calloc(size_t n, size_t size);

namespace {
size_t fail_size = 0;  // 0: never
int fail_nth = 0;      // the nth malloc of that size fails
int seen = 0;
}  // namespace

static bool fails(size_t n) { return fail_size && n == fail_size && ++seen == fail_nth; }

extern "C" void *__wrap_malloc(size_t n) { return fails(n) ? nullptr : __real_malloc(n); }
extern "C" void *__wrap_calloc(size_t n, size_t size) { return fails(n * size) ? nullptr : __real_calloc(n, size); }

using namespace flashdl;
using namespace flashdl::test;

namespace {

TEST(InitComMemory, NoMemoryFailsWithItsCodeAndLeavesNothingOpen)
{
    struct Case {
        const char *what;
        size_t size;
        int nth;
        int code;
    } cases[] = {
        {"the first property block", sizeof(COMMPROP), 1, -20},
        {"the second property block", sizeof(COMMPROP), 2, -20},
        {"the receive buffer", QUEUE_SIZE + 100, 1, -21},
    };
    for (const Case &c : cases) {
        clock_use_virtual();
        map_ports("sim:SCRIPT");
        memset(Com, 0, sizeof Com);
        fail_size = c.size;
        fail_nth = c.nth;
        seen = 0;
        EXPECT_EQ(InitCOM(0, 115200, 0, 8, 0, QUEUE_SIZE, QUEUE_SIZE), 0) << c.what;
        fail_size = 0;
        EXPECT_EQ(ErrorState, c.code) << c.what;
        EXPECT_EQ(Com[0].ErrorCode, c.code) << c.what;
        EXPECT_EQ(Com[0].Use, 0) << c.what;
        EXPECT_EQ(comm_handle_count(), 0u) << c.what;
        // And the next open starts from scratch.
        EXPECT_EQ(InitCOM(0, 115200, 0, 8, 0, QUEUE_SIZE, QUEUE_SIZE), 1) << c.what;
        EXPECT_EQ(CloseCOM(0), 1);
        comm_reset();
    }
}

}  // namespace
