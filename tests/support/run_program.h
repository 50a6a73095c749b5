// run_program.h - the whole program, headless, with a mapping for each of
// the four ports: WinMain runs on the virtual clock until it ends by itself
// or the idle program reaches `until`; then `look` sees the main window and
// the window is closed, as its close box would.
#pragma once
#include <array>
#include <functional>
#include <string>

#include "DL.h"
#include "comm_control.h"
#include "headless.h"
#include "modem.h"

namespace flashdl {
namespace test {

// COM1..COM4, each "none", a device path or "sim:MODEL[,OPTION...]".
using PortMappings = std::array<std::string, 4>;

inline const PortMappings kNoPorts = {"none", "none", "none", "none"};

// A fresh comm layer with all four ports mapped.
inline void MapPorts(const PortMappings &mappings)
{
    comm_reset();
    comm_set_endpoint_factory(modem_endpoint_create);
    for (int n = 1; n <= 4; n++)
        comm_map_port(n, mappings[n - 1]);
}

// Returns WinMain's result. `arm` runs after the window system is fresh and
// just before start-up: where a test asks for its failures.
inline int RunProgram(const PortMappings &mappings, nsec until, const std::function<void(HWND top)> &look = nullptr,
                      const std::function<void()> &arm = nullptr)
{
    MapPorts(mappings);
    headless::start();
    if (arm)
        arm();
    headless::set_idle_hook([&](nsec now) {
        if (now < until)
            return until;
        if (HWND top = headless::top_window("Modem")) {
            if (look)
                look(top);
            headless::close(top);
        }
        return now;
    });
    int result = WinMain(nullptr, nullptr, const_cast<char *>(""), SW_SHOWNORMAL);
    headless::set_idle_hook(nullptr);
    return result;
}

}  // namespace test
}  // namespace flashdl
