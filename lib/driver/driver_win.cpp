// The Windows half of driver.h: the system's WinMain on the real
// <windows.h>, its window hidden, the operator's steps (steps.cpp) taken at
// the idle moments of its message loop, which the Windows seam hands us
// (platform/win/seam.h), and its boxes answered there instead of shown.
//
// The operator sees what a person would: the buttons by their control ids,
// whether they are enabled and checked, the panes' texts; and acts as one
// does, by a button's click (BN_CLICKED to its parent, as the button itself
// sends it) or the close box. Only the real clock: Windows has no other.
#include <deque>

#include "box_answers.h"

#include "driver.h"
#include "driver_win.h"

namespace flashdl {
namespace driver {

namespace {

Program *current = nullptr;
std::deque<int> answers;  // for the next Yes/No boxes
std::function<void(const RunEvent &)> event_watcher;

nsec real_now()
{
    static LARGE_INTEGER start, rate;
    LARGE_INTEGER t;
    if (!rate.QuadPart) {
        QueryPerformanceFrequency(&rate);
        QueryPerformanceCounter(&start);
    }
    QueryPerformanceCounter(&t);
    uint64_t ticks = static_cast<uint64_t>(t.QuadPart - start.QuadPart);
    uint64_t hz = static_cast<uint64_t>(rate.QuadPart);
    return ticks / hz * kSec + ticks % hz * kSec / hz;
}

DWORD WINAPI idle_hook(void *)
{
    if (!current)
        return INFINITE;
    nsec now = real_now();
    nsec until = current->idle(now);
    if (until == user::kForever)
        return INFINITE;
    if (until <= now)
        return 0;
    nsec ms = (until - now + kMs - 1) / kMs;
    return ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
}

int WINAPI box_hook(void *, HWND owner, const char *text, const char *caption, UINT type)
{
    int answer = next_box_answer(type, &answers);
    if (current && current->on_box)
        current->on_box(headless::Box{owner, caption, text, type, answer, real_now(), {}});
    return answer;
}

// Every event to its watcher; the panes' texts as they are set, to the
// Program's watcher of panes.
void observe(const RunEvent *e, void *)
{
    if (event_watcher)
        event_watcher(*e);
    if (current && current->on_pane && e->kind == RUN_PANE)
        current->on_pane(static_cast<int>(e->value), e->text, real_now());
}

}  // namespace

void watch_run_events(std::function<void(const RunEvent &e)> watcher) { event_watcher = std::move(watcher); }

void ports_from_environment() {}

void map_ports(const PortMappings &mappings)
{
    for (int n = 1; n <= 4; n++) {
        std::string name = "FLASHDL_COM" + std::to_string(n);
        SetEnvironmentVariableA(name.c_str(), mappings[n - 1].c_str());
    }
}

Program::Program(Clock)
{
    current = this;
    answers.clear();
    FlashdlSeamHooks h = {idle_hook, box_hook, nullptr};
    flashdl_seam_hook(&h);
    // The run record is the events' one observer; what it takes, we see.
    record_.on_event = [](const RunEvent &e, const SystemMoment &) { observe(&e, nullptr); };
}

Program::~Program()
{
    if (current == this) {
        current = nullptr;
        flashdl_seam_hook(nullptr);
    }
}

int Program::run(const char *cmdline)
{
    int result = WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<char *>(cmdline), SW_HIDE);
    run_event(RUN_END, 0, result, nullptr, nullptr, nullptr, 0);
    return result;
}

nsec Program::now() const { return clock_now(); }

HWND Program::main() { return flashdl_seam_top_window("Modem"); }

HWND Program::control(int id)
{
    HWND m = main();
    return m ? GetDlgItem(m, id) : nullptr;
}

std::string Program::pane(int n)
{
    HWND p = flashdl_seam_pane(main(), n);
    char text[512];
    if (!p || GetWindowTextA(p, text, sizeof text) <= 0)
        return "";
    return text;
}

// The reasons are told on stderr and in the run's events; the window has no tooltip.
std::string Program::reason(int) { return ""; }

bool Program::click(int id)
{
    HWND b = control(id);
    if (!b || !IsWindowEnabled(b))
        return false;
    if ((GetWindowLongA(b, GWL_STYLE) & 0xF) == BS_AUTOCHECKBOX)
        SendMessageA(b, BM_SETCHECK, SendMessageA(b, BM_GETCHECK, 0, 0) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED,
                     0);
    SendMessageA(main(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(b));
    return true;
}

bool Program::close()
{
    HWND m = main();
    if (!m)
        return false;
    SendMessageA(m, WM_CLOSE, 0, 0);
    return true;
}

void Program::answer(bool yes) { answers.push_back(yes ? IDYES : IDNO); }

bool Program::enabled(int id)
{
    HWND b = control(id);
    return b && IsWindowEnabled(b);
}

bool Program::checked(int id)
{
    HWND b = control(id);
    return b && SendMessageA(b, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool Program::running() { return enabled(ID_STOP); }

bool Program::idle() { return main() && enabled(ID_DOWNLOAD); }

bool Program::swept() { return main() && !flashdl_seam_timer_armed(main(), TIMER_DETECT) && !running(); }

}  // namespace driver

// The one clock of platform/clock.h, on Windows the real one.
nsec clock_now() { return driver::real_now(); }

}  // namespace flashdl
