// Drives the engine as the program does: WM_USER and timer 1 through the
// headless window layer, the port through the simulated line, on the
// virtual clock, in the window the program's own start-up made
// (driver/start_up.h), with its start-up detection stopped before it fires.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "DL.h"
#include "comm_control.h"
#include "headless.h"
#include "start_up.h"
#include "support/script_endpoint.h"
#include "port_variables.h"

namespace flashdl {

// The runs that STOP has ended since the case began. A case starts one run
// (StartFlag set) and only STOP clears StartFlag, so STOP has ended it once
// StartFlag is clear; a STOP after that finds no run and ends none.
struct Stops {
    operator int() const { return StartFlag ? 0 : 1; }
    friend std::ostream &operator<<(std::ostream &o, const Stops &s) { return o << static_cast<int>(s); }
};

class EngineTest : public ::testing::Test {
public:
    Stops stops;
    test::ScriptEndpoint *far = nullptr;  // the scripted far end of the opened port

    // Image files are opened by bare name: give the tests a directory of their own.
    static void SetUpTestSuite()
    {
        char dir[] = "/tmp/flashdl-engine-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        ASSERT_EQ(chdir(dir), 0);
    }

    void SetUp() override
    {
        // A table's row starts again from here: the process before it ends first.
        if (hWnd)
            TearDown();
        // As a fresh process has them: the start-up sets what it sets on top.
        for (int i = 0; i < COM_RECORDS; i++)
            Com[i] = sCOM{};
        headless::start();
        // The start-up's probe needs a port that opens; the case maps its own.
        test::map_ports("sim:SCRIPT");
        ASSERT_NE(driver::start_up_only(), nullptr);
        ASSERT_TRUE(KillTimer(hWnd, TIMER_DETECT));
        DetTimerFlag = 0;
        for (int n = 1; n <= kComPorts; n++)
            comm_map_port(n, "none");
        StartFlag = 1;
        TimerFlag = 0;
    }

    // The program's own end: the window's destruction releases the ports
    // and the chunk buffer.
    void TearDown() override
    {
        DestroyWindow(hWnd);
        hWnd = nullptr;
        comm_reset();
    }

    // Opens COMn (port index n-1) as DOWNLOAD does and makes it active.
    void Open(int n)
    {
        comm_map_port(n, "sim:SCRIPT");
        far = test::script(n);
        ASSERT_EQ(InitCOM(n - 1, 115200, 0, 8, 0, QUEUE_SIZE, QUEUE_SIZE), 1);
        A_COM = n - 1;
        Com[A_COM].detect = 0;
    }

    void Run(sAT_CMD *script)
    {
        Com[A_COM].ptr = script;
        SendMessageA(hWnd, WM_USER, 0, 0);
    }

    // Runs until STOP or until `limit` seconds of virtual time have passed.
    void RunUntilStopped(double limit)
    {
        nsec end = headless::now() + static_cast<nsec>(limit * kSec);
        while (!stops && headless::now() < end)
            headless::run_until(headless::now() + 100 * kMs);
    }

    void Tick() { headless::run_until(headless::now() + 100 * kMs); }

    static std::string Pane(int n) { return headless::text(chd[n]); }

    static void WriteFile(const std::string &name, const std::string &bytes)
    {
        std::ofstream(name, std::ios::binary) << bytes;
    }

    static std::string Pattern(size_t n)
    {
        std::string v(n, 0);
        uint32_t x = 12345;
        for (char &b : v) {
            x = x * 1103515245u + 12345u;
            b = static_cast<char>(x >> 16);
        }
        return v;
    }
};

// Step builders for scripts made up in a test.
// The engine writes into the texts it runs, so a made-up step needs texts
// that live as long as the test binary: a deque never moves its elements.
inline char *Text(const std::string &s)
{
    static std::deque<std::string> keep;
    keep.push_back(s);
    return keep.back().data();
}
inline sRC Reply(const std::string &s, int value) { return sRC{Text(s), LEN_AUTO, value}; }
inline sRC NoReply() { return sRC{Text(""), 0, 0}; }
inline sAT_CMD Command(const std::string &cmd, sRC a, sRC b, uint32_t tm)
{
    return sAT_CMD{STEP_COMMAND, Text("Test " + cmd.substr(0, cmd.find('\r')) + "..."), Text(cmd), LEN_AUTO, 2,
                   {a, b, NoReply()}, tm};
}
inline sAT_CMD Image(const std::string &file, sRC a, uint32_t tm)
{
    return sAT_CMD{STEP_FILE, Text("Download " + file + "..."), Text(file), 0, 1, {a, NoReply(), NoReply()}, tm};
}
inline sAT_CMD Wait(uint32_t tm) { return sAT_CMD{STEP_WAIT, Text("Wait..."), Text(""), 0, 0, {NoReply(), NoReply(), NoReply()}, tm}; }
inline sAT_CMD End() { return sAT_CMD{STEP_END, Text(""), Text(""), 0, 0, {NoReply(), NoReply(), NoReply()}, 3}; }

}  // namespace flashdl
