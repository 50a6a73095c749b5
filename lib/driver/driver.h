// driver.h - the whole program without a display, and an operator who acts
// on its window: the one way that tests, the scenario runner, the bench and
// the command line run WinMain headless.
//
// Principles of operation
// -----------------------
// A Program maps the four ports, installs the headless backend (on the
// virtual clock, where a 90-second step costs no wall time, or on the real
// one) and runs the system's own WinMain. It never calls into the system: it
// reads the window (panes, buttons, boxes) and acts on it as an operator
// would, from the message loop's idle moments, never from inside a handler.
//
// What the operator does is a queue of steps. A step comes up when the one
// before it is done; it waits until its time has come and its condition
// holds, then acts. A step that waits longer than it may gives up: by
// default the failure is noted (failure()) and the close box ends the
// program. When the queue is empty the close box ends the program too,
// unless `when_done` says otherwise. A step's action may queue more steps.
//
// Everything shown is also handed to the watchers as it happens: each new
// text of a pane, and each message box with its answer, so a caller misses
// none of them, however quickly the program moves on.
//
// What happened is in the Program's run record (run_record.h), filled by the
// typed events of our Win32 layer: a caller learns facts there, never from
// a text the window shows.
#pragma once
#include <array>
#include <deque>
#include <functional>
#include <string>

#include "DL.h"
#include "headless.h"
#include "port_variables.h"
#include "run_record.h"

namespace flashdl {
namespace driver {

// COM1..COM4, each "none", a device path or "sim:MODEL[,OPTION...]".
// The system's four port records and the layer's COM1 to COM4 are one count.
static_assert(kComPorts == COM_PORTS, "a mapping for every port of the system");
using PortMappings = std::array<std::string, kComPorts>;
inline const PortMappings kNoPorts = {"none", "none", "none", "none"};

// A fresh comm layer with all four ports mapped, whatever FLASHDL_COMn say.
void map_ports(const PortMappings &mappings);
// A fresh comm layer whose ports are what FLASHDL_COM1..4 say, read as the
// program itself reads them; a "sim:" one is the modem simulator.
void ports_from_environment();

enum class Clock { virtual_time, real_time };

struct Step {
    std::string what;                    // named when the step gives up
    std::function<bool(nsec now)> ready; // null: ready once its time has come
    std::function<void(nsec now)> act;   // null: nothing to do
    double after = 0;                    // seconds after it comes up before it may be ready
    nsec at = 0;                         // and not before this time on the clock
    double within = 0;                   // seconds it may wait past that; < 0: for ever
    double poll = 0;                     // > 0: look at `ready` at least this often
    bool settle = true;                  // false: the next step comes up at once, at this moment
    std::function<void()> give_up;       // null: the failure is noted and the program closed
};

class Program {
public:
    // The virtual clock starts at 0 with a fresh window system; the real
    // clock is the process's own (a program that runs once).
    explicit Program(Clock clock = Clock::virtual_time);
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    void then(Step s) { steps_.push_back(std::move(s)); }
    // The common steps.
    void wait_for(std::string what, std::function<bool(nsec)> ready, double within,
                  std::function<void(nsec)> act = nullptr);
    void pause(double seconds);
    void act(std::string what, std::function<void(nsec)> act);
    void click_step(int id, std::string what);
    // Once `ready` holds, DOWNLOAD is clicked and `with_click` acts at that
    // same moment (a fault on the line that the run should meet); the step
    // after it waits until the run has ended. Each waits `within` seconds.
    void download_when(std::string what, std::function<bool(nsec)> ready, double within,
                       std::function<void(nsec)> with_click = nullptr);
    void clear_steps() { steps_.clear(); }
    bool steps_done() const { return steps_.empty(); }

    // Asked at every idle moment before the steps; may act; returns the time
    // up to which the program may run before it is asked again.
    std::function<nsec(nsec now)> watch;
    // The queue is empty: default, the close box.
    std::function<void(nsec now)> when_done;
    // Each new text of a pane of the main window; each box and its answer.
    std::function<void(int pane, const std::string &text, nsec now)> on_pane;
    std::function<void(const headless::Box &box)> on_box;

    // Runs WinMain to its end; returns its result.
    int run(const char *cmdline = "");

    // The run's typed record, and its events as they come.
    RunRecord &record() { return record_; }
    const RunRecord &record() const { return record_; }

    // What went wrong with the steps; "" when nothing did.
    const std::string &failure() const { return failure_; }
    void fail(const std::string &why);

    // ---- the window as the operator sees it (valid while WinMain runs)
    static HWND main();                 // the main window, or null
    static HWND control(int id);        // a button by control id, or null
    static std::string pane(int n);     // "" without a window
    static std::string reason(int n);   // the reason behind a pane's text; "" for none
    static bool click(int id);          // false when ignored or absent
    static bool close();                // the close box; false without a window
    static void answer(bool yes);       // the next Yes/No box
    static bool enabled(int id);
    static bool checked(int id);
    // A run (download or detection) is in progress: STOP can be pressed.
    static bool running();
    // The window is there and nothing runs: DOWNLOAD can be pressed.
    static bool idle();
    // The start-up detection has been and gone, and the program is idle.
    static bool swept();

    nsec now() const;

    // For the backend that watches (driver.cpp).
    nsec idle(nsec now);

private:
    RunRecord record_;
    std::deque<Step> steps_;
    bool armed_ = false;
    nsec due_ = 0, deadline_ = 0;
    std::string failure_;
};

}  // namespace driver
}  // namespace flashdl
