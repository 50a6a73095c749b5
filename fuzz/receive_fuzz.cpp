// The engine's receive path fed any modem bytes: bursts at any times and of
// any length, so that the reads of the tick come in every size, and reads
// that pend. A download of two commands (and an image, when the case asks)
// must end within its time limits with one of the engine's own texts, leave
// the port closed, keep the receive position inside its buffer, and succeed
// only when the modem really sent every success reply.
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>

#include "DL.h"
#include "comm_control.h"
#include "faults.h"
#include "headless.h"
#include "input.h"
#include "start_up.h"
#include "support/script_endpoint.h"
#include "trace.h"

using namespace flashdl;

namespace {

// The engine writes resolved lengths into its steps: texts of our own.
char kAt[] = "AT\r", kAtz[] = "ATZ\r", kImage[] = "FUZZ.S37";
char kOk[] = "OK\r\n", kError[] = "ERROR\r\n", kNoCarrier[] = "NO CARRIER", kDots[] = "..\r\n", kEmpty[] = "";
char kDesc1[] = "Test AT...", kDesc2[] = "Download FUZZ.S37...", kDesc3[] = "Test ATZ...";

sAT_CMD Command(char *desc, char *cmd, sRC ok, sRC bad, uint32_t tm)
{
    return sAT_CMD{STEP_COMMAND, desc, cmd, LEN_AUTO, 2, {ok, bad, sRC{kEmpty, 0, 0}}, tm};
}

std::string Upper(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

size_t Count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size()))
        n++;
    return n;
}

bool Known(const std::string &t)
{
    return t == "Modem Download Success!!" || t == "Error result code" || t == "No Response!!" ||
           t == "Time Out Error!!";
}

char work_dir[] = "/tmp/flashdl-fuzz-XXXXXX";

void RemoveWorkDir()
{
    std::string image = std::string(work_dir) + "/" + kImage;
    unlink(image.c_str());
    rmdir(work_dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The image step opens its file by bare name.
    if (!mkdtemp(work_dir) || chdir(work_dir) != 0)
        abort();
    atexit(RemoveWorkDir);
    // The trace would cost more than the case itself.
    trace_to_file("/dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    uint8_t setting = in.byte();
    bool with_image = setting & 1;
    int pend_after = in.byte() % 16, pend_times = in.byte() % 8;
    size_t image_bytes = static_cast<size_t>(in.byte()) * 200;

    // The process as the program's start-up leaves it, its detection stopped.
    for (int i = 0; i < COM_RECORDS; i++)
        Com[i] = sCOM{};
    headless::start();
    test::map_ports("sim:SCRIPT");
    if (!driver::start_up_only())
        fuzz::broken("the start-up closed the window");
    KillTimer(hWnd, TIMER_DETECT);
    DetTimerFlag = 0;
    test::map_ports("sim:SCRIPT");
    if (pend_times)
        comm_fail(1, CommOp::read_pends, pend_times, 0, pend_after);
    // One run, which only STOP ends (it clears StartFlag).
    StartFlag = 1;
    TimerFlag = 0;
    auto stops = [] { return StartFlag ? 0 : 1; };

    sAT_CMD script[4];
    int steps = 0;
    script[steps++] = Command(kDesc1, kAt, sRC{kOk, LEN_AUTO, 1}, sRC{kError, LEN_AUTO, 0}, 3);
    if (with_image) {
        std::ofstream(kImage, std::ios::binary) << std::string(image_bytes, 'S');
        script[steps++] = sAT_CMD{STEP_FILE, kDesc2, kImage, 0, 1,
                                  {sRC{kDots, LEN_AUTO, 1}, sRC{kEmpty, 0, 0}, sRC{kEmpty, 0, 0}}, 5};
    }
    script[steps++] = Command(kDesc3, kAtz, sRC{kOk, LEN_AUTO, 1}, sRC{kNoCarrier, LEN_AUTO, 0}, 2);
    script[steps++] = sAT_CMD{STEP_END, kEmpty, kEmpty, 0, 0, {}, 3};

    if (InitCOM(0, 115200, 0, 8, 0, QUEUE_SIZE, QUEUE_SIZE) != 1)
        fuzz::broken("the simulated port did not open");
    A_COM = 0;
    Com[0].detect = 0;

    // The modem's bytes: bursts of a length, repeated, after a gap.
    test::ScriptEndpoint *far = test::script(1);
    std::string sent;
    nsec at = headless::now();
    while (!in.empty()) {
        at += static_cast<nsec>(in.byte()) * 20 * kMs;
        int repeat = 1 + in.byte() % 128;
        std::string burst = in.bytes(in.byte());
        std::string all;
        for (int r = 0; r < repeat; r++)
            all += burst;
        far->say(all, at);
        sent += all;
    }

    Com[0].ptr = script;
    SendMessageA(hWnd, WM_USER, 0, 0);
    // The limits add up to 10 s; each tick's own work adds a little to each.
    const nsec end = headless::now() + 15 * kSec;
    while (!stops() && headless::now() < end) {
        headless::run_until(headless::now() + 100 * kMs);
        if (Com[0].Use)
            FUZZ_CHECK(Com[0].RxBufPtr < Com[0].RxQueSize, std::to_string(Com[0].RxBufPtr));
    }
    std::string outcome = headless::text(chd[1]);
    FUZZ_CHECK(stops() == 1, "the run did not end within its time limits: " + outcome);
    FUZZ_CHECK(!Com[0].Use && comm_handle_count() == 0, "a port or file left open");
    FUZZ_CHECK(Known(outcome), outcome);
    const std::string u = Upper(sent);
    if (outcome == "Modem Download Success!!") {
        FUZZ_CHECK(Count(u, "OK\r\n") >= 2, "success without both OKs");
        FUZZ_CHECK(!with_image || u.find("..\r\n") != std::string::npos, "success without the loader's reply");
    }
    if (outcome == "Error result code")
        FUZZ_CHECK(u.find("ERROR\r\n") != std::string::npos || u.find("NO CARRIER") != std::string::npos,
                   "an error reply that was not sent");

    // The program's own end releases the ports and the chunk buffer.
    DestroyWindow(hWnd);
    hWnd = nullptr;
    comm_reset();
    return 0;
}
