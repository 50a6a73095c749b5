// The ModemManager warning over a fake /proc and /sys: the udev rule from a
// USB device's ids up the tty's device link, a kernel name otherwise, and
// the line only while a process of that name runs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "modem_manager.h"

namespace fs = std::filesystem;
using namespace flashdl::comm;

namespace {

class ModemManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() / ("flashdl-mm-" + std::to_string(getpid()));
        fs::remove_all(root_);
        sys_ = root_ / "sys";
        // A USB serial adapter: the tty under its interface, the ids on the
        // USB device above that.
        fs::path usb = sys_ / "devices/pci0000:00/0000:00:14.0/usb1/1-2";
        fs::create_directories(usb / "1-2:1.0/ttyUSB0/tty/ttyUSB0");
        std::ofstream(usb / "idVendor") << "0403\n";
        std::ofstream(usb / "idProduct") << "6001\n";
        // A modem on USB whose interface has ids of its own is matched by the device's.
        fs::path acm = sys_ / "devices/pci0000:00/0000:00:14.0/usb1/1-3";
        fs::create_directories(acm / "1-3:1.0/tty/ttyACM0");
        std::ofstream(acm / "idVendor") << "1bbb\n";
        std::ofstream(acm / "idProduct") << "0017\n";
        std::ofstream(acm / "1-3:1.0/bInterfaceClass") << "02\n";
        // A UART on the board.
        fs::create_directories(sys_ / "devices/platform/serial8250/tty/ttyS1");
        fs::create_directories(sys_ / "class/tty");
        fs::create_directory_symlink("../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0",
                                     sys_ / "class/tty/ttyUSB0");
        fs::create_directory_symlink("../../../ttyUSB0", usb / "1-2:1.0/ttyUSB0/tty/ttyUSB0/device");
        fs::create_directories(sys_ / "class/tty/ttyACM0");
        fs::create_directory_symlink("../../../devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0",
                                     sys_ / "class/tty/ttyACM0/device");
        fs::create_directories(sys_ / "class/tty/ttyS1");
        fs::create_directory_symlink("../../../devices/platform/serial8250", sys_ / "class/tty/ttyS1/device");
    }
    void TearDown() override { fs::remove_all(root_); }

    void process(int pid, const char *name)
    {
        fs::create_directories(root_ / "proc" / std::to_string(pid));
        std::ofstream(root_ / "proc" / std::to_string(pid) / "comm") << name << "\n";
    }

    fs::path root_, sys_;
};

TEST_F(ModemManagerTest, TheUdevRuleNamesTheUsbIdsOrElseTheKernelName)
{
    struct Case {
        const char *path, *rule;
    } cases[] = {
        {"/dev/ttyUSB0", R"(ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ENV{ID_MM_DEVICE_IGNORE}="1")"},
        {"/dev/ttyACM0", R"(ATTRS{idVendor}=="1bbb", ATTRS{idProduct}=="0017", ENV{ID_MM_DEVICE_IGNORE}="1")"},
        {"/dev/ttyS1", R"(KERNEL=="ttyS1", ENV{ID_MM_DEVICE_IGNORE}="1")"},
        {"/dev/ttyUSB7", R"(KERNEL=="ttyUSB7", ENV{ID_MM_DEVICE_IGNORE}="1")"},  // not in sysfs
    };
    for (const Case &c : cases)
        EXPECT_EQ(modem_manager_udev_rule(c.path, sys_.string()), c.rule) << c.path;
}

TEST_F(ModemManagerTest, OneLineForEachDeviceInReachWhileItRuns)
{
    SystemRoots roots{(root_ / "proc").string(), sys_.string()};
    process(900, "bash");
    // /dev/null stands for a serial device: a character device, not a pty.
    std::vector<std::pair<int, std::string>> mapped = {{1, "/dev/null"}, {2, "/nonexistent/ttyUSB9"}};
    EXPECT_TRUE(modem_manager_lines(mapped, roots).empty()) << "ModemManager is not running";
    EXPECT_EQ(modem_manager_help(mapped, roots), "");

    process(812, "ModemManager");
    std::vector<std::string> lines = modem_manager_lines(mapped, roots);
    ASSERT_EQ(lines.size(), 1u) << "a missing device is out of its reach";
    EXPECT_EQ(lines[0],
              "flashdl: ModemManager is running: it probes modems and may take the replies of COM1 (/dev/null); "
              "stop it for the download (sudo systemctl stop ModemManager), or keep it away from this device with "
              "the udev rule KERNEL==\"null\", ENV{ID_MM_DEVICE_IGNORE}=\"1\" in /etc/udev/rules.d/99-flashdl.rules "
              "(then sudo udevadm control --reload && sudo udevadm trigger)");
    std::string help = modem_manager_help(mapped, roots);
    EXPECT_NE(help.find("    sudo systemctl stop ModemManager\n"), std::string::npos) << help;
    EXPECT_NE(help.find("    # COM1 (/dev/null)\n    KERNEL==\"null\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n"),
              std::string::npos)
        << help;
}

TEST_F(ModemManagerTest, APtyIsOutOfReach)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string pty = ptsname(master);
    EXPECT_TRUE(devices_in_reach({{1, pty}}).empty()) << pty;
    EXPECT_EQ(devices_in_reach({{3, "/dev/null"}}).size(), 1u);
    close(master);
}

}  // namespace
