// The main window's start-up when something is missing, and the check
// groups, through the headless window system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "DL.h"
#include "comm_control.h"
#include "headless.h"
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

// Runs the program from start-up, with COM1 a modem that answers, until it
// ends by itself or 1 s has passed (then closes it).
Outcome Start(const char *com1 = "sim:VRNR2")
{
    comm_reset();
    comm_map_port(1, com1);
    for (int n = 2; n <= 4; n++)
        comm_map_port(n, "none");
    char path[] = "/tmp/flashdl-ui-trace-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    trace_to_file(path);
    headless::start();
    headless::set_idle_hook([](nsec now) {
        if (now < kSec)
            return kSec;
        if (HWND top = headless::top_window("Modem"))
            headless::close(top);
        return now;
    });
    Outcome o;
    o.result = WinMain(nullptr, nullptr, const_cast<char *>(""), SW_SHOWNORMAL);
    headless::set_idle_hook(nullptr);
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

// Every port is mapped, also where start-up should end before any is opened.
void MapNoPorts()
{
    comm_reset();
    for (int n = 1; n <= 4; n++)
        comm_map_port(n, "none");
}

TEST(StartUp, AClassThatCannotBeRegisteredEndsAtOnceWithoutASound)
{
    for (const char *cls : {"Modem", "MSG"}) {
        headless::start();
        headless::fail_register_class(cls);
        MapNoPorts();
        EXPECT_EQ(WinMain(nullptr, nullptr, const_cast<char *>(""), SW_SHOWNORMAL), 0) << cls;
        EXPECT_EQ(headless::beeps(), 0) << cls;
        EXPECT_TRUE(headless::top_windows().empty()) << cls;
    }
}

TEST(StartUp, AMainWindowThatCannotBeCreatedBeeps)
{
    headless::start();
    headless::fail_create("Modem", 1);
    MapNoPorts();
    EXPECT_EQ(WinMain(nullptr, nullptr, const_cast<char *>(""), SW_SHOWNORMAL), 0);
    EXPECT_EQ(headless::beeps(), 1);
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

TEST(StartUp, AButtonThatCannotBeCreatedEndsTheProgram)
{
    comm_reset();
    comm_map_port(1, "sim:VRNR2");
    for (int n = 2; n <= 4; n++)
        comm_map_port(n, "none");
    headless::start();
    headless::fail_create("button", 5);
    EXPECT_EQ(WinMain(nullptr, nullptr, const_cast<char *>(""), SW_SHOWNORMAL), 0);
    EXPECT_TRUE(headless::top_windows().empty());
    // The window destroyed itself inside its creation: the quit is posted,
    // and WinMain, given no window, beeps and returns.
    EXPECT_GE(headless::quit().posts, 1);
    for (int id = 0; id < BUTTON_COUNT; id++)
        EXPECT_EQ(btn[id], nullptr) << id;  // the four made were destroyed
}

TEST(StartUp, APaneThatCannotBeCreatedLeavesPaneZeroEmptyAndEnds)
{
    comm_reset();
    comm_map_port(1, "sim:VRNR2");
    for (int n = 2; n <= 4; n++)
        comm_map_port(n, "none");
    char path[] = "/tmp/flashdl-ui-trace-XXXXXX";
    close(mkstemp(path));
    trace_to_file(path);
    headless::start();
    headless::fail_create("MSG", 3);
    int result = WinMain(nullptr, nullptr, const_cast<char *>(""), SW_SHOWNORMAL);
    trace_to_file(nullptr);
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    unlink(path);
    EXPECT_EQ(result, 0);
    EXPECT_NE(text.str().find("pane 1 \"\" created"), std::string::npos);
    EXPECT_EQ(text.str().find("pane 2 \"\" created"), std::string::npos);
    EXPECT_EQ(text.str().find("COM2 : UNKNOW MODEM"), std::string::npos);
    EXPECT_EQ(text.str().find("timer 2 fired"), std::string::npos);  // ended before any run
    EXPECT_TRUE(headless::quit().received);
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
