/*
 * Runs the program's WinMain in this process on the headless backend and lets a caller work its
 * window: press buttons, read panes, answer message boxes. A Program registers itself in `current`
 * and installs Watching, which forwards to the headless backend and hands pane texts, boxes and
 * idle moments to that Program. The window is looked up afresh on each call, so without one the
 * pane texts are empty and click and close return false.
 */
#include "driver.h"

#include <algorithm>

#include "backend.h"
#include "clock.h"
#include "comm_control.h"
#include "modem.h"

namespace flashdl {
namespace driver {

namespace {

// Not owned. It is null when no Program is registered, so Watching tests it before each use.
Program *current = nullptr;

// The headless backend, with the program's idle moments and what it shows
// handed to the Program that runs it.
class Watching : public user::Backend {
public:
    user::Backend *inner = headless::backend();

    void created(const user::WindowState &w) override { inner->created(w); }
    void destroyed(HWND w) override { inner->destroyed(w); }
    void shown(const user::WindowState &w) override { inner->shown(w); }
    void check_changed(const user::WindowState &w) override { inner->check_changed(w); }
    void enable_changed(const user::WindowState &w) override { inner->enable_changed(w); }
    void paint(const user::WindowState &w) override { inner->paint(w); }
    void beep(UINT type) override { inner->beep(type); }
    void wait(nsec deadline) override { inner->wait(deadline); }

    void text_changed(const user::WindowState &w) override
    {
        inner->text_changed(w);
        // Without the w.parent test, a pane with no parent would match while main() is null.
        if (current && current->on_pane && w.kind == user::Kind::pane && w.parent && w.parent == Program::main())
            current->on_pane(w.pane, w.text, clock_now());
    }

    int message_box(HWND owner, const char *text, const char *caption, UINT type,
                    const std::vector<std::string> &reasons) override
    {
        int answer = inner->message_box(owner, text, caption, type, reasons);
        // Comes after the inner call, so that the last entry in boxes() can be the box just
        // answered.
        if (current && current->on_box && !headless::boxes().empty())
            current->on_box(headless::boxes().back());
        return answer;
    }

    // With a Program registered, its idle(nsec) replaces the inner one; this is not the static
    // idle() that reads the DOWNLOAD button.
    nsec idle(nsec now) override { return current ? current->idle(now) : inner->idle(now); }
};

Watching &watching()
{
    // A local static outlives each Program, so the pointer given to set_backend stays valid
    // between them.
    static Watching w;
    return w;
}

}  // namespace

void ports_from_environment()
{
    comm_reset();
    comm_set_endpoint_factory(modem_endpoint_create);
}

void map_ports(const PortMappings &mappings)
{
    // The reset and the endpoint factory come first, then the mappings; port 1 takes mappings[0].
    ports_from_environment();
    for (int n = 1; n <= kComPorts; n++)
        comm_map_port(n, mappings[n - 1]);
}

Program::Program(Clock clock)
{
    if (clock == Clock::virtual_time)
        headless::start();
    current = this;
    user::set_backend(&watching());
}

Program::~Program()
{
    // If a newer Program has registered since, its registration must survive the end of this one.
    if (current == this)
        current = nullptr;
    user::set_backend(headless::backend());
}

int Program::run(const char *cmdline)
{
    // Any non-null instance serves: the system only hands it back to us.
    HINSTANCE inst = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));
    // Does not return until the program ends, so during the run a caller acts from the callbacks
    // and idle().
    int result = WinMain(inst, nullptr, const_cast<char *>(cmdline), SW_SHOWNORMAL);
    run_event(RUN_END, 0, result, nullptr, nullptr, nullptr, 0);
    return result;
}

nsec Program::now() const { return clock_now(); }

HWND Program::main() { return headless::top_window("Modem"); }

HWND Program::control(int id)
{
    HWND m = main();
    return m ? headless::child(m, id) : nullptr;
}

static HWND pane_window(int n)
{
    HWND m = Program::main();
    return m ? headless::pane(m, n) : nullptr;
}

std::string Program::pane(int n)
{
    HWND p = pane_window(n);
    return p ? headless::text(p) : "";
}

std::string Program::reason(int n)
{
    HWND p = pane_window(n);
    return p ? headless::reason(p) : "";
}

bool Program::click(int id)
{
    HWND b = control(id);
    return b && headless::click(b);
}

bool Program::close()
{
    HWND m = main();
    return m && headless::close(m);
}

void Program::answer(bool yes) { headless::answer_next(yes ? IDYES : IDNO); }

bool Program::enabled(int id) { return headless::enabled(control(id)); }

bool Program::checked(int id) { return headless::check(control(id)) == BST_CHECKED; }

// The state is read off the buttons: STOP enabled means a run is on.
bool Program::running() { return enabled(ID_STOP); }

bool Program::idle() { return main() && enabled(ID_DOWNLOAD); }

// main() is tested first because the other two conditions are negations, which a missing window
// might satisfy.
bool Program::swept() { return main() && !headless::timer(main(), TIMER_DETECT) && !running(); }

}  // namespace driver
}  // namespace flashdl
