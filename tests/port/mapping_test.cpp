// Which device a COM port is: the values of FLASHDL_COMn and port names.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "comm_port.h"
#include "support/script_endpoint.h"
#include "port_variables.h"

using namespace flashdl;
using namespace flashdl::test;

namespace {

// Checks how the text given for a COM port turns into a mapping, and what an open of that port
// then does. The fixture starts its tests on the virtual clock with simulated ports, so that a
// refused open comes from the name or the value under test and not from the machine's hardware.
// Values reach a port in two ways, through its environment variable or through comm_map_port, and
// both are process-wide state that has to be undone between tests. The last test resolves mappings
// without the fixture or an open, and so does its own cleaning up.
class Mapping : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock_use_virtual();
        map_ports("sim:SCRIPT");
    }
    void TearDown() override
    {
        unsetenv("FLASHDL_COM2");
        comm_reset();
    }
    // Hands back whatever CreateFileA gives, INVALID_HANDLE_VALUE included, so that a test can
    // look at GetLastError straight after. A caller that gets a handle closes it.
    static HANDLE open(const char *name)
    {
        return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                           nullptr);
    }
};

// The refused rows also pin which hint is given: "./m1" is told of $PWD/m1 and "~/m1" of $HOME/m1,
// while "tty USB0", with its blank, gets the general text. NONE and SIM: are refused because
// letter case counts.
TEST_F(Mapping, ValuesGoodAndBad)
{
    using K = PortMapping::Kind;
    struct Case {
        std::string value;
        bool ok;
        // Compared for accepted values only; the refused rows hold K::none just to fill the field.
        K kind;
        std::string detail;  // path, sim setting, or the reason
    } cases[] = {
        {"none", true, K::none, ""},
        {"/dev/ttyUSB0", true, K::device, "/dev/ttyUSB0"},
        {"/dev/serial/by-id/usb-x-if00", true, K::device, "/dev/serial/by-id/usb-x-if00"},
        {"sim:SCRIPT", true, K::sim, "SCRIPT"},
        {"sim:SCRIPT,cts-off,dsr-off", true, K::sim, "SCRIPT,cts-off,dsr-off"},
        {"sim:NOPE", false, K::none, "unknown model \"NOPE\""},
        {"sim:SCRIPT,fast", false, K::none, "unknown option \"fast\""},
        {"sim:", false, K::none, "expected none, a device path, sim:MODEL[,OPTION...] or rfc2217://HOST:PORT"},
        {"", false, K::none, "expected none, a device path, sim:MODEL[,OPTION...] or rfc2217://HOST:PORT"},
        {"ttyUSB0", false, K::none, "a device path starts with /: give it whole, such as /dev/ttyUSB0"},
        {"~/m1", false, K::none, "a device path starts with /: give it whole, such as $HOME/m1"},
        {"tty USB0", false, K::none, "expected none, a device path, sim:MODEL[,OPTION...] or rfc2217://HOST:PORT"},
        {"./m1", false, K::none, "a device path starts with /: give it whole, such as /dev/ttyUSB0 or $PWD/m1"},
        {"dev/ttyUSB0", false, K::none,
         "a device path starts with /: give it whole, such as /dev/ttyUSB0 or $PWD/dev/ttyUSB0"},
        {"NONE", false, K::none, "expected none, a device path, sim:MODEL[,OPTION...] or rfc2217://HOST:PORT"},
        {"SIM:SCRIPT", false, K::none, "expected none, a device path, sim:MODEL[,OPTION...] or rfc2217://HOST:PORT"},
    };
    for (const Case &c : cases) {
        PortMapping m;
        std::string why;
        EXPECT_EQ(comm_parse_mapping(c.value, &m, &why), c.ok) << c.value;
        // A refused value is judged by its reason alone: what the parser left in the mapping is
        // not looked at.
        if (!c.ok) {
            EXPECT_EQ(why, c.detail) << c.value;
            continue;
        }
        EXPECT_EQ(m.kind, c.kind) << c.value;
        // For none the sim setting must be empty. For "sim:SCRIPT,cts-off,dsr-off" it is all that
        // follows the colon, with the options not yet split.
        EXPECT_EQ(c.kind == K::device ? m.path : m.sim_setting, c.detail) << c.value;
    }
}

TEST_F(Mapping, BadValueFailsTheOpenAndIsToldOnce)
{
    // COM2 must be left to its variable here, as a mapping made through comm_map_port would win
    // over it.
    comm_reset();
    comm_set_endpoint_factory(script_factory);
    comm_map_port(1, "none");
    comm_map_port(3, "none");
    comm_map_port(4, "none");
    setenv("FLASHDL_COM2", "sim:VRNR9", 1);
    // Both attempts fail with the same error, but the line on stderr is expected from the first
    // alone; the second must print nothing.
    for (int attempt = 0; attempt < 2; attempt++) {
        // Captured afresh for each open, so that the second attempt's silence is not hidden by the
        // first one's line.
        testing::internal::CaptureStderr();
        EXPECT_EQ(open("COM2"), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  attempt ? "" : "flashdl: FLASHDL_COM2=sim:VRNR9: unknown model \"VRNR9\"\n");
    }
    // The variable is read at every open; an override beats it.
    setenv("FLASHDL_COM2", "sim:SCRIPT", 1);
    HANDLE h = open("COM2");
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // The variable still says sim:SCRIPT, so the failed open and the missing endpoint below can
    // only come from the override.
    comm_map_port(2, "none");
    EXPECT_EQ(open("COM2"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(sim_port_endpoint(2), nullptr);
}

TEST_F(Mapping, PortNames)
{
    // COM1 itself would open, so these fail for their spelling or number: COM5 is one past the
    // last port, and "COM1 " has a trailing blank.
    for (const char *bad : {"COM0", "COM5", "COM10", "COM", "LPT1", "COM1 ", "", "/dev/ttyS0"}) {
        EXPECT_EQ(open(bad), INVALID_HANDLE_VALUE) << bad;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND)) << bad;
    }
    EXPECT_EQ(CreateFileA(nullptr, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    for (const char *good : {"COM1", "com1", "\\\\.\\COM1"}) {
        HANDLE h = open(good);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << good;
        // The next spelling means the same port, and a port still open refuses a second open.
        CloseHandle(h);
    }
}

TEST_F(Mapping, EndpointIsMadeOnceAndKeptUntilTheValueChanges)
{
    // Asking for the endpoint makes it before any open; the open and close that follow must
    // neither replace nor drop it.
    SimEndpoint *ep = sim_port_endpoint(1);
    ASSERT_NE(ep, nullptr);
    HANDLE h = open("COM1");
    CloseHandle(h);
    EXPECT_EQ(sim_port_endpoint(1), ep);
    comm_map_port(1, "sim:SCRIPT,dsr-off");
    SimEndpoint *other = sim_port_endpoint(1);
    EXPECT_NE(other, nullptr);
    // The new setting is what proves the change: a different address would prove little, since a
    // new object may be given the address of a freed one.
    EXPECT_FALSE(other->dsr());
}

}  // namespace

namespace {

// Only the ports asked for: with no FLASHDL_COMn set, COM1 to COM4 are
// /dev/ttyS0 to /dev/ttyS3; once any is set (none included, an override
// included), the unset ones are none. Nothing is opened here.
TEST(PortRule, OnlyThePortsAskedFor)
{
    struct Case {
        const char *name;
        std::array<const char *, 4> env;  // null: unset
        int overridden;                   // a COM port mapped from outside to none, or 0
        std::array<const char *, 4> value;
    } cases[] = {
        {"none set", {nullptr, nullptr, nullptr, nullptr}, 0, {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"}},
        {"one set", {"/dev/ttyUSB7", nullptr, nullptr, nullptr}, 0, {"/dev/ttyUSB7", "none", "none", "none"}},
        {"a later one set", {nullptr, nullptr, "/dev/ttyACM0", nullptr}, 0, {"none", "none", "/dev/ttyACM0", "none"}},
        {"all set", {"/dev/ttyUSB0", "/dev/ttyUSB1", "none", "/dev/ttyS3"}, 0,
         {"/dev/ttyUSB0", "/dev/ttyUSB1", "none", "/dev/ttyS3"}},
        {"none is a setting", {nullptr, nullptr, nullptr, "none"}, 0, {"none", "none", "none", "none"}},
        {"an override is a setting", {nullptr, nullptr, nullptr, nullptr}, 2, {"none", "none", "none", "none"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        comm_reset();
        // Every variable is either set or removed, so that nothing from the row before or from the
        // caller's environment decides the result.
        for (int com = 1; com <= kComPorts; com++) {
            std::string var = port_variable(com);
            if (c.env[com - 1])
                setenv(var.c_str(), c.env[com - 1], 1);
            else
                unsetenv(var.c_str());
        }
        // COM2 would be none either way; the override shows in COM1, COM3 and COM4, which lose
        // their /dev/ttyS defaults.
        if (c.overridden)
            comm_map_port(c.overridden, "none");
        for (int com = 1; com <= kComPorts; com++) {
            PortMapping m;
            std::string value;
            EXPECT_TRUE(comm::resolve_mapping(com, &m, &value)) << com;
            EXPECT_EQ(value, c.value[com - 1]) << "COM" << com;
            EXPECT_EQ(m.kind == PortMapping::Kind::none, value == "none") << "COM" << com;
        }
    }
    // No TearDown runs for a plain TEST, so the variables and the last row's override are cleared
    // here.
    for (int com = 1; com <= kComPorts; com++)
        unsetenv(port_variable(com).c_str());
    comm_reset();
}

}  // namespace
