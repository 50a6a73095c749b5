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

#include "DL.h"
#include "comm_control.h"
#include "headless.h"

static std::vector<std::string> serial_opens;

static bool serial_name(const char *path)
{
    std::string p = path ? path : "";
    return p.compare(0, 9, "/dev/ttyS") == 0 || p.find("nonexistent-flashdl-test") != std::string::npos;
}

extern "C" int __real_open(const char *path, int flags, ...);
extern "C" int __wrap_open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & O_CREAT) ? va_arg(ap, mode_t) : 0;
    va_end(ap);
    if (serial_name(path)) {
        serial_opens.push_back(path);
        errno = ENOENT;
        return -1;
    }
    return __real_open(path, flags, mode);
}
extern "C" int __real_open64(const char *path, int flags, ...);
extern "C" int __wrap_open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & O_CREAT) ? va_arg(ap, mode_t) : 0;
    va_end(ap);
    if (serial_name(path)) {
        serial_opens.push_back(path);
        errno = ENOENT;
        return -1;
    }
    return __real_open64(path, flags, mode);
}

namespace flashdl {
namespace {

// The program from start-up with the environment as given (no override),
// through detection and a DOWNLOAD click, for at most 30 virtual seconds.
std::vector<std::string> SerialOpens(const std::vector<std::pair<int, const char *>> &env)
{
    comm_reset();
    for (int com = 1; com <= 4; com++)
        unsetenv(("FLASHDL_COM" + std::to_string(com)).c_str());
    for (const auto &e : env)
        setenv(("FLASHDL_COM" + std::to_string(e.first)).c_str(), e.second, 1);
    serial_opens.clear();
    headless::start();
    bool clicked = false;
    headless::set_idle_hook([&](nsec now) {
        HWND top = headless::top_window("Modem");
        if (!top)
            return now;
        bool idle = headless::enabled(headless::child(top, ID_DOWNLOAD));
        if (now < 30 * kSec && !(clicked && idle)) {
            if (!clicked && idle && now > 5 * kSec) {
                headless::answer_next(IDYES);
                headless::click_id(top, ID_DOWNLOAD);
                clicked = true;
            }
            return now + 100 * kMs;
        }
        headless::close(top);
        return now;
    });
    WinMain(nullptr, nullptr, const_cast<char *>(""), SW_SHOWNORMAL);
    headless::set_idle_hook(nullptr);
    for (int com = 1; com <= 4; com++)
        unsetenv(("FLASHDL_COM" + std::to_string(com)).c_str());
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
