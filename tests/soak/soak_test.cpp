// One long session in one process, on the virtual clock: 200 detection
// sweeps and 200 downloads, alternating between an S-record modem (boot
// image and firmware) on COM1 and a HEX modem on COM2, most of them spoilt
// by a fault. An operator keeps such a program open all day, so whatever a
// run leaves behind (an open handle, a descriptor, memory the simulated
// modem keeps for every byte it heard) piles up; here it must not.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "DL.h"
#include "comm_control.h"
#include "faults.h"
#include "headless.h"
#include "image_writer.h"
#include "modem.h"
#include "driver.h"
#include "support/run_program.h"
#include "trace.h"

// Under the sanitizers malloc is theirs and mallinfo2 knows nothing of it.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace flashdl {
namespace {

constexpr int kRounds = 200;
constexpr int kWarmRounds = 20;  // every memory and buffer has reached its size
constexpr size_t kHeapSlack = 256 * 1024;
// Three chunks: a fault 0.5 s into the firmware strikes before its second
// chunk has gone, so no failed run can have delivered the image whole.
constexpr uint64_t kFirmwareBytes = 45000;

size_t HeapInUse()
{
    if (__sanitizer_get_current_allocated_bytes)
        return __sanitizer_get_current_allocated_bytes();
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

int OpenDescriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

const char kSuccess[] = "Modem Download Success!!";

// A fault during a download, on the port being flashed.
enum class When { before, mid_firmware };
struct DownloadFault {
    const char *name;
    When when;
    const char *pane1;  // %d: the COM number
};
const DownloadFault kDownloadFaults[] = {
    {"none", When::before, kSuccess},
    {"unplug", When::mid_firmware, "Wait COM port event error"},
    {"write-error", When::mid_firmware, "Write data to COM%d fails"},
    {"dsr-off", When::mid_firmware, "MODEM OFFLINE"},
    {"cts-held", When::before, "Modem offline"},
    {"silent", When::mid_firmware, "No Response!!"},
    {"bad-image", When::before, "Time Out Error!!"},
    {"missing-image", When::before, "Can't open file %s"},
    {"garbage", When::mid_firmware, kSuccess},
    {"read-error", When::mid_firmware, "Read data from COM%d fails"},
    {"stop", When::mid_firmware, "Download %s..."},
};
constexpr int kDownloadFaultCount = sizeof kDownloadFaults / sizeof kDownloadFaults[0];

// A fault during a sweep, on the port not flashed next: it is left
// unidentified and the other one is chosen.
struct SweepFault {
    const char *name;
    bool identified;
};
const SweepFault kSweepFaults[] = {
    {"none", true}, {"silent", false}, {"cts-held", false}, {"unplug", false},
    {"dsr-off", true},  // off already when the port opens: no line change, no failure
    {"dsr-drop", false},
};
constexpr int kSweepFaultCount = sizeof kSweepFaults / sizeof kSweepFaults[0];

struct Port {
    int com;
    const char *model;     // as pane 0 names it
    int model_index;
    const char *firmware;  // the image whose arrival the flash check proves
    std::vector<const char *> files;
};
const Port kPorts[2] = {
    {1, "2M VRN-R2 Modem", 0, "VRNR2FW.S37", {"BOOT2M01.S37", "VRNR2FW.S37"}},
    {2, "T5 VRN-T0 Modem", 6, "VRNT0FW.HEX", {"VRNT0FW.HEX"}},
};

std::string Format(const char *fmt, int com, const char *file)
{
    std::string f = fmt;
    char b[128];
    if (f.find("%d") != std::string::npos)
        snprintf(b, sizeof b, fmt, com);
    else if (f.find("%s") != std::string::npos)
        snprintf(b, sizeof b, fmt, file);
    else
        return f;
    return b;
}

void WriteFile(const std::string &name, const std::string &content)
{
    std::ofstream(name, std::ios::binary) << content;
}

class Soak {
public:
    int successes = 0;
    int downloads = 0;
    int sweeps = 0;
    size_t warm_heap = 0, end_heap = 0;
    size_t base_handles = 0;
    int base_fds = 0;

    explicit Soak(driver::Program *program) : program_(program) {}

    void Begin()
    {
        Wait("start-up detection", 10 * kSec, [](nsec) { return !StartFlag && Pane(0) == "COM1 : 2M VRN-R2 Modem"; },
             [this](nsec) {
                 base_handles = comm_handle_count();
                 base_fds = OpenDescriptors();
                 Round(0);
             });
    }

private:
    static HWND Main() { return headless::top_window("Modem"); }
    static std::string Pane(int n)
    {
        HWND m = Main();
        HWND p = m ? headless::pane(m, n) : nullptr;
        return p ? headless::text(p) : "";
    }
    static Modem *ModemOn(int com) { return as_modem(sim_port_endpoint(com)); }
    static void Click(int id) { headless::click_id(Main(), id); }

    void Wait(std::string what, nsec limit, std::function<bool(nsec)> until, std::function<void(nsec)> then)
    {
        program_->wait_for(std::move(what), std::move(until), static_cast<double>(limit) / kSec, std::move(then));
    }
    void AfterRun(std::string what, nsec limit, std::function<void(nsec)> then)
    {
        Wait(std::move(what), limit, [](nsec) { return !StartFlag; }, std::move(then));
    }

    // After every run: nothing of it is still open.
    void ExpectAllClosed(const std::string &what)
    {
        EXPECT_EQ(comm_handle_count(), base_handles) << what;
        EXPECT_EQ(OpenDescriptors(), base_fds) << what;
        for (int i = 0; i < COM_PORTS; i++)
            EXPECT_EQ(Com[i].Use, 0) << what << ": COM" << i + 1 << " open";
    }

    // Every run gets images of its own, so the flash check can only be
    // passed by this run's bytes.
    void WriteImages(int round, const Port &p)
    {
        for (size_t i = 0; i < p.files.size(); i++) {
            std::string content, why;
            uint64_t size = i + 1 == p.files.size() ? kFirmwareBytes : 3000;
            ASSERT_TRUE(image_for_name(p.files[i], size, static_cast<uint64_t>(round) * 8 + i, &content, &why))
                << why;
            WriteFile(p.files[i], content);
        }
    }

    static void Inflict(const char *fault, int com, nsec now)
    {
        std::string f = fault;
        Modem *m = ModemOn(com);
        if (f == "unplug") {
            comm_unplug(com);
            m->unplug();
        } else if (f == "write-error") {
            comm_fail(com, CommOp::write_file);
        } else if (f == "read-error") {
            comm_fail(com, CommOp::read_file);
        } else if (f == "dsr-off" || f == "dsr-drop") {
            m->set_dsr(false);
        } else if (f == "cts-held") {
            m->set_cts(false);
        } else if (f == "silent") {
            m->go_silent();
        } else if (f == "garbage") {
            m->send_garbage(now);
        } else if (f == "stop") {
            Click(ID_STOP);
        }
    }

    // The modem as it was: plugged in, lines its own, answering again
    // (a modem that hung comes back from a power cycle).
    static void Mend(int com)
    {
        Modem *m = ModemOn(com);
        comm_unplug(com, false);
        m->set_dsr(true);
        m->set_cts(true);
        m->unplug();
        m->replug();
    }

    void Round(int r)
    {
        if (r == kWarmRounds)
            warm_heap = HeapInUse();
        if (r == kRounds) {
            end_heap = HeapInUse();
            Click(ID_EXIT);
            return;
        }
        const Port &flashed = kPorts[r % 2];
        const Port &victim = kPorts[1 - r % 2];
        const SweepFault &sf = kSweepFaults[r % kSweepFaultCount];
        std::string what = "round " + std::to_string(r) + ", sweep with " + sf.name + " on COM" +
                           std::to_string(victim.com);
        bool during = std::string(sf.name) == "dsr-drop";  // once the sweep has opened the ports
        if (!during)
            Inflict(sf.name, victim.com, headless::now());
        Click(ID_DETECT);
        if (during)
            Inflict(sf.name, victim.com, headless::now());
        AfterRun(what, 60 * kSec, [=, &flashed, &victim](nsec) {
            sweeps++;
            ExpectAllClosed(what);
            Mend(victim.com);
            EXPECT_EQ(Com[flashed.com - 1].model, flashed.model_index) << what;
            EXPECT_EQ(Com[victim.com - 1].model, sf.identified ? victim.model_index : -1) << what;
            const Port &chosen = sf.identified ? kPorts[0] : flashed;
            EXPECT_EQ(Pane(0), "COM" + std::to_string(chosen.com) + " : " + chosen.model) << what;
            Download(r, flashed);
        });
    }

    void Download(int r, const Port &p)
    {
        const DownloadFault &f = kDownloadFaults[(r / 2) % kDownloadFaultCount];
        std::string what = "round " + std::to_string(r) + ", download on COM" + std::to_string(p.com) + " with " +
                           f.name;
        WriteImages(r, p);
        std::string fault = f.name;
        if (fault == "bad-image")
            WriteFile(p.firmware, corrupt_file(p.firmware, kFirmwareBytes));
        else if (fault == "missing-image")
            unlink(p.firmware);
        else if (f.when == When::before)
            Inflict(f.name, p.com, headless::now());
        Click(ID_COM1 + p.com - 1);
        Click(ID_DOWNLOAD);
        auto finish = [=, &p](nsec) {
            downloads++;
            std::string want = Format(f.pane1, p.com, p.firmware);
            EXPECT_EQ(Pane(1), want) << what;
            ExpectAllClosed(what);
            std::string why;
            bool holds = ModemOn(p.com)->flash_holds_image(p.firmware, &why);
            bool success = Pane(1) == kSuccess;
            EXPECT_EQ(holds, success) << what << ": " << why;
            successes += success;
            Mend(p.com);
            Round(r + 1);
        };
        if (f.when == When::before) {
            AfterRun(what, 300 * kSec, finish);
            return;
        }
        std::string sending = std::string("Download ") + p.firmware + "...";
        int com = p.com;
        Wait(what, 60 * kSec, [=](nsec) { return Pane(1) == sending; }, [=](nsec start) {
            Wait(what, kSec, [=](nsec now) { return now >= start + 500 * kMs; }, [=](nsec now) {
                Inflict(f.name, com, now);
                AfterRun(what, 300 * kSec, finish);
            });
        });
    }

    driver::Program *program_;
};

TEST(Soak, ManyRunsWithFaultsLeaveNothingBehind)
{
    char dir[] = "/tmp/flashdl-soak-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string here = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir), 0);

    test::MapPorts({"sim:VRNR2,flash-ms=200", "sim:VRNT0,flash-ms=200", "none", "none"});
    // The trace of 400 runs is noise; SOAK_TRACE=FILE keeps it for a look.
    trace_to_file(getenv("SOAK_TRACE") ? getenv("SOAK_TRACE") : "/dev/null");
    driver::Program program;
    Soak soak(&program);
    soak.Begin();
    int result = program.run();
    trace_to_file(nullptr);

    EXPECT_EQ(program.failure(), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(soak.sweeps, kRounds);
    EXPECT_EQ(soak.downloads, kRounds);
    // "none" and "garbage" are the two rows that succeed.
    int per_row = kRounds / 2 / kDownloadFaultCount;
    EXPECT_GE(soak.successes, 2 * 2 * per_row);
    EXPECT_LE(soak.successes, 2 * 2 * (per_row + 1));
    EXPECT_EQ(comm_handle_count(), 0u);
    printf("heap in use after %d rounds: %zu bytes, after %d: %zu bytes\n", kWarmRounds, soak.warm_heap, kRounds,
           soak.end_heap);
    EXPECT_LT(soak.end_heap, soak.warm_heap + kHeapSlack)
        << "the heap grew from " << soak.warm_heap << " to " << soak.end_heap << " bytes in "
        << kRounds - kWarmRounds << " rounds";

    comm_reset();
    ASSERT_EQ(chdir(here.c_str()), 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace flashdl
