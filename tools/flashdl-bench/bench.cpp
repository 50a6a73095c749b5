// flashdl-bench: a whole download of the 2M VRN-R2 modem whose firmware
// fills its flash, headless, over the simulated line at 115200 8N1, in
// virtual time. Prints the firmware step's throughput as a ratio of the wire
// rate, and how much faster than real time the whole run went.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "DL.h"
#include "comm_control.h"
#include "headless.h"
#include "image_writer.h"
#include "modem.h"
#include "trace.h"

using namespace flashdl;

namespace {

// The wire rate is 115200 / 10 = 11520 because 8N1 puts a start and a stop bit around the eight
// data bits.
const double kWireRate = 11520.0;  // bytes/s: 10 bits a byte at 115200

bool write(const std::string &name, const std::string &content)
{
    std::ofstream out(name, std::ios::binary);
    out << content;
    return static_cast<bool>(out);
}

std::string pane(HWND top, int n) { return headless::text(headless::pane(top, n)); }

}  // namespace

int main()
{
    char dir[] = "/tmp/flashdl-bench-XXXXXX";
    // mkdtemp fills in the X's in place, so dir has to be a writable array. The chdir makes the
    // bare file names below land in the new directory. Setup failures return 2, a failed download
    // returns 1.
    if (!mkdtemp(dir) || chdir(dir) != 0) {
        fprintf(stderr, "flashdl-bench: no working directory\n");
        return 2;
    }
    std::string boot, firmware, why;
    ImageLayout fw = layout_for_name("VRNR2FW.S37");
    // The firmware's data runs from fw.base to the end of memory, so its length is memory_size
    // less base. The two images get different seeds, 1 and 2.
    if (!image_for_name("BOOT2M01.S37", 20000, 1, &boot, &why) ||
        !write_image(fw, fw.memory_size - fw.base, 2, &firmware, &why) || !write("BOOT2M01.S37", boot) ||
        !write("VRNR2FW.S37", firmware)) {
        fprintf(stderr, "flashdl-bench: %s\n", why.c_str());
        return 2;
    }
    comm_map_port(1, "sim:VRNR2");
    for (int n = 2; n <= 4; n++)
        comm_map_port(n, "none");

    trace_to_file("/dev/null");
    headless::start();
    // The idle hook steps through these phases in order and clicks Download once, on leaving
    // detecting. Everything it captures by reference lives in main until WinMain returns.
    enum { detecting, downloading, sending, waiting, done } phase = detecting;
    nsec step_start = 0, sent = 0;
    bool success = false;
    headless::set_idle_hook([&](nsec now) -> nsec {
        HWND top = headless::top_window("Modem");
        if (!top)
            return now;
        switch (phase) {
        case detecting:
            if (pane(top, 0) != "COM1 : 2M VRN-R2 Modem")
                return now + 100 * kMs;
            headless::click(headless::child(top, ID_DOWNLOAD));
            phase = downloading;
            return now;
        case downloading:
            // The clock starts when the pane first shows the firmware's name, so the time spent on
            // the boot file stays out of the throughput.
            if (pane(top, 1) == "Download VRNR2FW.S37...") {
                step_start = now;
                phase = sending;
            }
            return now + 100 * kMs;
        case sending:
            // d_byte is compared with the size of the S-record text, not with the flash bytes it
            // encodes. The ratio below counts those same text bytes.
            if (Com[0].d_byte >= firmware.size()) {
                sent = now;
                phase = waiting;
            }
            // A download that stops in this phase leaves success false, so main reports it as
            // failed.
            if (!StartFlag)
                phase = done;
            return now + 100 * kMs;
        case waiting:
            if (!StartFlag) {
                // The pane is read only after StartFlag has dropped, when the outcome is on
                // display.
                success = pane(top, 1) == "Modem Download Success!!";
                phase = done;
            }
            return now + 100 * kMs;
        case done:
            headless::close(top);
            return now;
        }
        return now;
    });
    auto wall_start = std::chrono::steady_clock::now();
    WinMain(nullptr, nullptr, const_cast<char *>(""), SW_SHOWNORMAL);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    double virt = static_cast<double>(headless::now()) / kSec;

    Modem *m = as_modem(sim_port_endpoint(1));
    bool intact = m && m->flash_holds_image("VRNR2FW.S37", &why);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    // Three things must agree: the pane's message, a recorded end of sending, and flash contents
    // that match the image file.
    if (!success || !sent || !intact) {
        fprintf(stderr, "flashdl-bench: the download did not succeed (%s)\n", why.c_str());
        return 1;
    }
    double seconds = static_cast<double>(sent - step_start) / kSec;
    printf("firmware image          %zu bytes of S-records (%u bytes of flash)\n", firmware.size(),
           fw.memory_size);
    printf("firmware step sending   %.3f s of virtual time\n", seconds);
    // For example, 1152000 bytes in 110 s is about 10473 bytes/s, which divided by 11520 prints
    // 0.909.
    printf("throughput / wire rate  %.3f  (goal >= 0.90; the tick design's ceiling is about 0.914)\n",
           firmware.size() / seconds / kWireRate);
    printf("whole run               %.1f s virtual, %.3f s wall\n", virt, wall);
    printf("virtual / wall          %.0f  (goal >= 200)\n", virt / wall);
    return 0;
}
