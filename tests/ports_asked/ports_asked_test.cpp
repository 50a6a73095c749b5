// Started with one port mapped, the whole program (start-up probe,
// detection, a download's open) opens no other serial device: nothing is
// sent to whatever hangs on the machine's own ports.
//
// The test binary links with --wrap=open, so every open() the program makes
// comes here first. A /dev/ttyS* name is recorded and refused without being
// opened, so the machine's ports stay untouched even should the rule break.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include "comm_control.h"
#include "driver.h"
#include "port_variables.h"

static std::vector<std::string> serial_opens;

static bool serial_name(const char *path)
{
    std::string p = path ? path : "";
    return p.compare(0, 9, "/dev/ttyS") == 0 || p.find("nonexistent-flashdl-test") != std::string::npos;
}

using OpenFunction = int (*)(const char *path, int flags, ...);

// open() and open64() alike: the mode is there only with O_CREAT.
static int open_unless_serial(OpenFunction real, const char *path, int flags, va_list ap)
{
    mode_t mode = (flags & O_CREAT) ? va_arg(ap, mode_t) : 0;
    if (serial_name(path)) {
        serial_opens.push_back(path);
        errno = ENOENT;
        return -1;
    }
    return real(path, flags, mode);
}

// The two wrappers differ by name alone, and a variadic function must take
// its own va_list: one definition serves both names.
#define WRAP_OPEN(name)                                                        \
    extern "C" int __real_##name(const char *path, int flags, ...);            \
    extern "C" int __wrap_##name(const char *path, int flags, ...)             \
    {                                                                          \
        va_list ap;                                                            \
        va_start(ap, flags);                                                   \
        int fd = open_unless_serial(__real_##name, path, flags, ap);           \
        va_end(ap);                                                            \
        return fd;                                                             \
    }
WRAP_OPEN(open)
WRAP_OPEN(open64)
#undef WRAP_OPEN

namespace flashdl {
namespace {

void SetPortVariables(const std::vector<std::pair<int, const char *>> &env)
{
    for (int com = 1; com <= kComPorts; com++)
        unsetenv(port_variable(com).c_str());
    for (const auto &e : env)
        setenv(("FLASHDL_COM" + std::to_string(e.first)).c_str(), e.second, 1);
}

// The program from start-up with the environment as given (no override),
// through detection and a DOWNLOAD click.
std::vector<std::string> SerialOpens(const std::vector<std::pair<int, const char *>> &env)
{
    SetPortVariables(env);
    driver::ports_from_environment();
    serial_opens.clear();
    driver::Program program;
    driver::Program::answer(true);  // should a WARNING ask whether to go on
    program.pause(5);
    program.download_when("the start-up detection", [](nsec) { return driver::Program::idle(); }, 25);
    program.run();
    EXPECT_EQ(program.failure(), "");
    SetPortVariables({});
    comm_reset();
    return serial_opens;
}

TEST(PortsAsked, OneSimulatedPortAloneOpensNoSerialDevice)
{
    EXPECT_EQ(SerialOpens({{1, "sim:VRNR2"}}), std::vector<std::string>{});
}

// The check itself sees a device the program does try: a port mapped to one.
TEST(PortsAsked, AMappedDeviceIsSeenTried)
{
    std::vector<std::string> opens = SerialOpens({{1, "sim:VRNR2"}, {3, "/nonexistent-flashdl-test/ttyX"}});
    ASSERT_FALSE(opens.empty());
    for (const auto &p : opens)
        EXPECT_EQ(p, "/nonexistent-flashdl-test/ttyX");
}

}  // namespace
}  // namespace flashdl
