// Which device a COM port is: the values of FLASHDL_COMn and port names.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/script_endpoint.h"

using namespace flashdl;
using namespace flashdl::test;

namespace {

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
    static HANDLE open(const char *name)
    {
        return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                           nullptr);
    }
};

TEST_F(Mapping, ValuesGoodAndBad)
{
    using K = PortMapping::Kind;
    struct Case {
        std::string value;
        bool ok;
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
        {"ttyUSB0", false, K::none, "expected none, a device path, sim:MODEL[,OPTION...] or rfc2217://HOST:PORT"},
        {"NONE", false, K::none, "expected none, a device path, sim:MODEL[,OPTION...] or rfc2217://HOST:PORT"},
        {"SIM:SCRIPT", false, K::none, "expected none, a device path, sim:MODEL[,OPTION...] or rfc2217://HOST:PORT"},
    };
    for (const Case &c : cases) {
        PortMapping m;
        std::string why;
        EXPECT_EQ(comm_parse_mapping(c.value, &m, &why), c.ok) << c.value;
        if (!c.ok) {
            EXPECT_EQ(why, c.detail) << c.value;
            continue;
        }
        EXPECT_EQ(m.kind, c.kind) << c.value;
        EXPECT_EQ(c.kind == K::device ? m.path : m.sim_setting, c.detail) << c.value;
    }
}

TEST_F(Mapping, BadValueFailsTheOpenAndIsToldOnce)
{
    comm_reset();
    comm_set_endpoint_factory(script_factory);
    comm_map_port(1, "none");
    comm_map_port(3, "none");
    comm_map_port(4, "none");
    setenv("FLASHDL_COM2", "sim:VRNR9", 1);
    for (int attempt = 0; attempt < 2; attempt++) {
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
    comm_map_port(2, "none");
    EXPECT_EQ(open("COM2"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(sim_port_endpoint(2), nullptr);
}

TEST_F(Mapping, PortNames)
{
    for (const char *bad : {"COM0", "COM5", "COM10", "COM", "LPT1", "COM1 ", "", "/dev/ttyS0"}) {
        EXPECT_EQ(open(bad), INVALID_HANDLE_VALUE) << bad;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND)) << bad;
    }
    EXPECT_EQ(CreateFileA(nullptr, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    for (const char *good : {"COM1", "com1", "\\\\.\\COM1"}) {
        HANDLE h = open(good);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << good;
        CloseHandle(h);
    }
}

TEST_F(Mapping, EndpointIsMadeOnceAndKeptUntilTheValueChanges)
{
    SimEndpoint *ep = sim_port_endpoint(1);
    ASSERT_NE(ep, nullptr);
    HANDLE h = open("COM1");
    CloseHandle(h);
    EXPECT_EQ(sim_port_endpoint(1), ep);
    comm_map_port(1, "sim:SCRIPT,dsr-off");
    SimEndpoint *other = sim_port_endpoint(1);
    EXPECT_NE(other, nullptr);
    EXPECT_FALSE(other->dsr());
}

}  // namespace
