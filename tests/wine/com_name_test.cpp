// The Windows program's port mapping rule, on any host: what FLASHDL_COMn's
// value makes of the system's "COMn".
#include <gtest/gtest.h>

#include <string>

#include "win/com_name.h"

namespace {

struct Case {
    const char *port;
    const char *value;  // nullptr: unset
    flashdl_com_kind kind;
    const char *device;  // for FLASHDL_COM_DEVICE
};

const Case kCases[] = {
    {"COM1", nullptr, FLASHDL_COM_DEVICE, "COM1"},  // the port itself
    {"COM4", nullptr, FLASHDL_COM_DEVICE, "COM4"},
    {"COM1", "COM7", FLASHDL_COM_DEVICE, "\\\\.\\COM7"},
    {"COM2", "COM12", FLASHDL_COM_DEVICE, "\\\\.\\COM12"},  // only \\.\ reaches 10 and up
    {"COM3", "com3", FLASHDL_COM_DEVICE, "\\\\.\\COM3"},    // device names ignore case
    {"COM1", "COM256", FLASHDL_COM_DEVICE, "\\\\.\\COM256"},
    {"COM1", "none", FLASHDL_COM_NONE, nullptr},
    {"COM1", "", FLASHDL_COM_BAD, nullptr},
    {"COM1", "COM", FLASHDL_COM_BAD, nullptr},
    {"COM1", "COM0", FLASHDL_COM_BAD, nullptr},
    {"COM1", "COM07", FLASHDL_COM_BAD, nullptr},
    {"COM1", "COM257", FLASHDL_COM_BAD, nullptr},
    {"COM1", "COM99999999999", FLASHDL_COM_BAD, nullptr},  // no overflow into a small number
    {"COM1", "COM7 ", FLASHDL_COM_BAD, nullptr},
    {"COM1", "\\\\.\\COM7", FLASHDL_COM_BAD, nullptr},
    {"COM1", "/dev/ttyUSB0", FLASHDL_COM_BAD, nullptr},  // a Linux mapping
    {"COM1", "sim:VRNR2", FLASHDL_COM_BAD, nullptr},
    {"COM1", "NONE", FLASHDL_COM_BAD, nullptr},  // as on Linux, "none" exactly
};

TEST(WindowsComName, ValueTable)
{
    for (const Case &c : kCases) {
        char device[FLASHDL_COM_DEVICE_SIZE] = "untouched";
        SCOPED_TRACE(std::string(c.port) + " = " + (c.value ? c.value : "(unset)"));
        EXPECT_EQ(flashdl_com_device(c.port, c.value, device), c.kind);
        if (c.kind == FLASHDL_COM_DEVICE) {
            EXPECT_STREQ(device, c.device);
        }
    }
}

TEST(WindowsComName, OnlyTheSystemsFourNamesAreMapped)
{
    const struct {
        const char *name;
        int number;
    } names[] = {
        {"COM1", 1}, {"COM4", 4}, {"COM5", 0}, {"COM0", 0}, {"COM10", 0},
        {"com1", 0},  // the system writes "COM%1d"; nothing else is ours
        {"COM1 ", 0}, {"\\\\.\\COM1", 0}, {"VRNR2FW.S37", 0}, {"", 0},
    };
    for (const auto &n : names)
        EXPECT_EQ(flashdl_com_number(n.name), n.number) << n.name;
}

}  // namespace
