// The help's device list names a /dev/ttyS* port only where a UART is
// behind it, as the kernel's serial core or sysfs tells: on a fake /dev and
// a fake /sys, nothing is opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "cli.h"

using namespace flashdl::cli;

namespace {

TEST(SerialList, TtySPortsWithAUartBehindThemOnly)
{
    char tmpl[] = "/tmp/flashdl-sys-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string root = std::string(tmpl) + "/dev", sys = std::string(tmpl) + "/sys";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(std::system(("mkdir -p '" + sys + "/class/tty' '" + sys + "/bus/drivers/serial'").c_str()), 0);
    struct Port {
        const char *name;
        const char *type;  // the serial core's port type; null: no such file
        bool driver;       // device/driver is there
        bool listed;
    } ports[] = {
        {"ttyS0", "4", true, true},      // a 16550A
        {"ttyS1", "0", true, false},     // the name the driver always makes, nothing behind it
        {"ttyS2", nullptr, true, true},  // no type reported: the bound driver says it
        {"ttyS3", nullptr, false, false},
        {"ttyS4", "4", false, true},
        {"ttyS5", "garbage", true, false},
    };
    for (const Port &p : ports) {
        std::ofstream(root + "/" + p.name) << "";
        std::string dir = sys + "/class/tty/" + p.name;
        ASSERT_EQ(std::system(("mkdir -p '" + dir + "/device'").c_str()), 0);
        if (p.type) std::ofstream(dir + "/type") << p.type << "\n";
        if (p.driver) {
            ASSERT_EQ(symlink((sys + "/bus/drivers/serial").c_str(), (dir + "/device/driver").c_str()), 0);
        }
    }
    std::ofstream(root + "/ttyUSB0") << "";
    auto no_env = [](const char *) -> const char * { return nullptr; };
    auto com2_env = [](const char *name) -> const char * {
        return std::string(name) == "FLASHDL_COM2" ? "/dev/ttyUSB0" : nullptr;
    };

    std::vector<std::string> found;
    for (const auto &d : find_serial_devices(root, sys)) found.push_back(d.path);
    EXPECT_EQ(found, (std::vector<std::string>{root + "/ttyUSB0", root + "/ttyS0", root + "/ttyS2", root + "/ttyS4"}));
    EXPECT_EQ(find_serial_devices(root).size(), 1u) << "without sysfs no ttyS is named";

    // Beside each, the COM port it is now: with nothing set, ttyS0 is COM1;
    // once a variable is set, the ttyS ports are no COM port at all.
    std::string list = device_list(root, no_env, sys);
    EXPECT_NE(list.find("  " + root + "/ttyS0    COM1\n"), std::string::npos) << list;
    EXPECT_NE(list.find("  " + root + "/ttyS2    COM3\n"), std::string::npos) << list;
    EXPECT_NE(list.find(root + "/ttyS4    not mapped"), std::string::npos) << list;
    list = device_list(root, com2_env, sys);
    EXPECT_NE(list.find(root + "/ttyS0    not mapped"), std::string::npos) << list;
    std::string hint = unmapped_hint(root, no_env, sys);
    EXPECT_NE(hint.find(root + "/ttyUSB0"), std::string::npos) << hint;
    EXPECT_EQ(hint.find(root + "/ttyS4"), std::string::npos) << "the hint is about USB adapters: " << hint;
    EXPECT_EQ(std::system(("rm -rf '" + std::string(tmpl) + "'").c_str()), 0);
}

}  // namespace
