// The main window's start-up when something is missing, and the check
// groups, through the headless window system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "DL.h"
#include "comm_control.h"
#include "headless.h"
#include "support/run_program.h"
#include "trace.h"

// The chunk buffer's allocation can be made to fail: the test binary links
// with --wrap=malloc, so the system's malloc comes here.
extern "C" void *__real_malloc(size_t n);
static bool fail_chunk_buffer = false;
extern "C" void *__wrap_malloc(size_t n)
{
    if (fail_chunk_buffer && n == F_BUF_SIZE)
        return nullptr;
    return __real_malloc(n);
}

namespace flashdl {
namespace {

struct Outcome {
    int result = -1;
    std::string trace;
    std::vector<headless::Box> boxes;
    int beeps = 0;
};

// Runs the program from start-up, with COM1 `com1` and the other ports
// absent, until it ends by itself or 1 s has passed (then closes it), with
// the trace kept. `arm` asks for failures just before start-up.
Outcome Start(const char *com1 = "sim:VRNR2", const std::function<void()> &arm = nullptr)
{
    char path[] = "/tmp/flashdl-ui-trace-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    trace_to_file(path);
    Outcome o;
    o.result = test::RunProgram({com1, "none", "none", "none"}, kSec, nullptr, arm);
    trace_to_file(nullptr);
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    o.trace = text.str();
    o.boxes = headless::boxes();
    o.beeps = headless::beeps();
    unlink(path);
    return o;
}

bool Has(const Outcome &o, const std::string &line) { return o.trace.find(line) != std::string::npos; }

// A class that cannot be registered, or the nth window of a class that
// cannot be created: start-up ends, leaves no window and no timer behind,
// and beeps only where WinMain is left without a main window.
TEST(StartUp, AWindowSystemFailureEndsTheProgram)
{
    struct Case {
        const char *cls;
        int nth;           // 0: RegisterClassA fails; else the nth CreateWindowExA of cls
        const char *com1;  // where the failure comes after the port probe, a modem
        int beeps;
        const char *made;      // in the trace: what was made before the failure
        const char *not_made;  // not in the trace
        bool quit_received;    // the loop ran and took WM_QUIT
    } cases[] = {
        {"Modem", 0, "none", 0, nullptr, "window \"Modem\"", false},
        {"MSG", 0, "none", 0, nullptr, "window \"Modem\"", false},
        {"Modem", 1, "none", 1, nullptr, "button 0 ", false},
        {"button", 5, "sim:VRNR2", 1, "button 3 \"", "button 4 \"", false},
        {"MSG", 3, "sim:VRNR2", 0, "pane 1 \"\" created", "pane 2 \"\" created", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.nth));
        Outcome o = Start(c.com1, [&c] {
            if (c.nth == 0)
                headless::fail_register_class(c.cls);
            else
                headless::fail_create(c.cls, c.nth);
        });
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.beeps, c.beeps);
        EXPECT_TRUE(headless::top_windows().empty());
        if (c.made) {
            EXPECT_TRUE(Has(o, c.made));
        }
        EXPECT_FALSE(Has(o, c.not_made));
        EXPECT_FALSE(Has(o, "COM2 : UNKNOW MODEM"));
        EXPECT_FALSE(Has(o, "timer 2 fired"));  // ended before any run
        EXPECT_EQ(headless::quit().received, c.quit_received);
        for (int id = 0; id < BUTTON_COUNT; id++)
            EXPECT_EQ(btn[id], nullptr) << id;  // those made were destroyed
    }
}

// The window destroyed itself inside its creation: the quit is posted, and
// WinMain, given no window, beeps and returns.
TEST(StartUp, AButtonThatCannotBeCreatedPostsTheQuit)
{
    Outcome o = Start("sim:VRNR2", [] { headless::fail_create("button", 5); });
    EXPECT_GE(headless::quit().posts, 1);
    EXPECT_EQ(o.beeps, 1);
}

TEST(StartUp, NoChunkBufferClosesTheWindowDuringItsCreation)
{
    fail_chunk_buffer = true;
    Outcome o = Start();
    fail_chunk_buffer = false;
    EXPECT_EQ(o.result, 0);
    EXPECT_FALSE(Has(o, "button 0 \"COM1\" created"));
    EXPECT_FALSE(Has(o, "port COM1 open"));  // no probe
    EXPECT_TRUE(o.boxes.empty());
    EXPECT_EQ(alloc_flag, 0);
}

TEST(StartUp, NoUsablePortShowsTheErrorBoxAndEnds)
{
    Outcome o = Start("sim:VRNR2,cts-hold");
    EXPECT_EQ(o.result, 0);
    ASSERT_EQ(o.boxes.size(), 1u);
    EXPECT_EQ(o.boxes[0].text, "No any COM port can be detect");
    EXPECT_EQ(o.boxes[0].caption, "Error Message");
    EXPECT_EQ(o.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONHAND));
    EXPECT_FALSE(Has(o, "button 0 \"COM1\" created"));
    EXPECT_FALSE(Has(o, "timer 2 armed"));
}

TEST(StartUp, AnIdleProgramStartsAndClosesCleanly)
{
    Outcome o = Start();
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(Has(o, "pane 0 \"COM2 : UNKNOW MODEM\""));
    EXPECT_TRUE(Has(o, "pane 0 \"COM1 : 2M VRN-R2 Modem\""));
    EXPECT_EQ(alloc_flag, 0);
    EXPECT_EQ(f_buf, nullptr);
}

class CheckGroups : public ::testing::Test {
protected:
    void SetUp() override
    {
        headless::start();
        WNDCLASSA k{};
        k.lpfnWndProc = DefWindowProcA;
        k.lpszClassName = "Group";
        RegisterClassA(&k);
        parent = CreateWindowExA(0, "Group", "", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
        for (int id = 0; id < BUTTON_COUNT; id++)
            btn[id] = CreateWindowExA(0, "button", "", BS_AUTOCHECKBOX | WS_CHILD, 0, 0, 10, 10, parent,
                                      (HMENU)(UINT_PTR)id, nullptr, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(parent);
        for (HWND &b : btn)
            b = nullptr;
    }
    std::string Checked(int from, int to)
    {
        std::string s;
        for (int id = from; id <= to; id++)
            s += headless::check(btn[id]) == BST_CHECKED ? '1' : '0';
        return s;
    }
    HWND parent = nullptr;
};

TEST_F(CheckGroups, OneButtonCheckedInItsGroupAndTheOtherGroupUntouched)
{
    SendMessageA(btn[1], BM_SETCHECK, 1, 0);
    SendMessageA(btn[4], BM_SETCHECK, 1, 0);
    SendMessageA(btn[11], BM_SETCHECK, 1, 0);
    SetCheckButton(5, 4, 11);
    EXPECT_EQ(Checked(4, 11), "01000000");
    EXPECT_EQ(Checked(0, 3), "0100");
    SetCheckButton(2, 0, 3);
    EXPECT_EQ(Checked(0, 3), "0010");
    EXPECT_EQ(Checked(4, 11), "01000000");
}

TEST_F(CheckGroups, AButtonOutsideTheRangeIsCheckedAndTheWholeRangeCleared)
{
    SendMessageA(btn[6], BM_SETCHECK, 1, 0);
    SetCheckButton(2, 4, 11);
    EXPECT_EQ(headless::check(btn[2]), BST_CHECKED);
    EXPECT_EQ(Checked(4, 11), "00000000");
}

}  // namespace
}  // namespace flashdl
