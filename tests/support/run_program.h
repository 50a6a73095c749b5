// run_program.h - the whole program, headless, with a mapping for each of
// the four ports: WinMain runs on the virtual clock until it ends by itself
// or the idle program reaches `until`; then `look` sees the main window and
// the window is closed, as its close box would.
#pragma once
#include <functional>
#include <string>

#include "driver.h"

namespace flashdl {
namespace test {

using driver::PortMappings;
using driver::kNoPorts;
using driver::map_ports;
inline void MapPorts(const PortMappings &mappings) { driver::map_ports(mappings); }

// Returns WinMain's result. `arm` runs after the window system is fresh and
// just before start-up: where a test asks for its failures.
inline int RunProgram(const PortMappings &mappings, nsec until, const std::function<void(HWND top)> &look = nullptr,
                      const std::function<void()> &arm = nullptr)
{
    driver::map_ports(mappings);
    driver::Program p;
    if (arm)
        arm();
    driver::Step s;
    s.what = "the time to look";
    s.at = until;
    s.settle = false;  // closed at the very moment it was looked at
    s.act = [&](nsec) {
        if (look && driver::Program::main())
            look(driver::Program::main());
    };
    p.then(std::move(s));
    return p.run();
}

// A step's condition: the program is idle and pane 0 reads `pane0`, the
// modem the detection found ("COM1 : 2M VRN-R2 Modem").
inline std::function<bool(nsec)> Shows(const std::string &pane0)
{
    return [pane0](nsec) { return driver::Program::idle() && driver::Program::pane(0) == pane0; };
}

}  // namespace test
}  // namespace flashdl
