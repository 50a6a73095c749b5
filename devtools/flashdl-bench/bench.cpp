// flashdl-bench - the virtual-time figures of devtools/bench.sh, one process a
// measurement so that each peak RSS belongs to one case alone.
//
//   flashdl-bench throughput MODEL   a whole download of MODEL's full-flash
//                                    firmware; the firmware's rate on the
//                                    simulated line over the wire rate
//   flashdl-bench image FILE BYTES   a VRN-R2 firmware image of about BYTES
//                                    bytes, however big (records cycle over
//                                    the flash), written a line at a time
//   flashdl-bench scale FILE COUNT...
//                                    COUNT whole downloads of the VRN-R2 with
//                                    FILE as its firmware, for each FILE;
//                                    wall ns per image byte of its firmware
//                                    steps
//   flashdl-bench send FILE          peak RSS of the program sending FILE as
//                                    the VRN-R2 firmware, to a far end that
//                                    keeps none of it
//   flashdl-bench receive FILE       peak RSS of the modem simulator taking
//                                    FILE as its firmware
//   flashdl-bench bound MODEL        the script's least time on the wire
//   flashdl-bench tick-floor SECONDS a process that only keeps the system's
//                                    tick (real time, not virtual): the
//                                    floor under a flashdl's CPU
//
// Each prints "key value" lines for the table; exit 1 when the download did
// not succeed, 2 when it could not be set up. With no arguments it lists
// the cases.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "DL.h"
#include "catalogue/query.h"
#include "clock.h"
#include "comm_control.h"
#include "driver.h"
#include "headless.h"
#include "image_writer.h"
#include "modem.h"
#include "program_args.h"
#include "trace.h"

using namespace flashdl;

namespace {

const double kWireRate = 11520.0;  // bytes/s: 10 bits a byte at 115200 8N1
const char kSuccess[] = "Modem Download Success!!";

int setup_failure(const std::string &why)
{
    fprintf(stderr, "flashdl-bench: %s\n", why.c_str());
    return 2;
}

bool write_file(const std::string &name, const std::string &content)
{
    std::ofstream out(name, std::ios::binary);
    out << content;
    return static_cast<bool>(out);
}

long peak_rss_kb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The image steps of a model's script, in order.
std::vector<sAT_CMD *> image_steps(int model)
{
    std::vector<sAT_CMD *> steps;
    for (sAT_CMD *s = DL[model].ptr; s && s->type != STEP_END; s++)
        if (s->type == STEP_FILE)
            steps.push_back(s);
    return steps;
}

// A fresh folder of its own, removed again at exit.
struct WorkDir {
    std::string path;
    bool ok = false;
    WorkDir()
    {
        char dir[] = "/tmp/flashdl-bench-XXXXXX";
        ok = mkdtemp(dir) && chdir(dir) == 0;
        path = dir;
    }
    ~WorkDir()
    {
        std::error_code ec;
        if (ok)
            std::filesystem::remove_all(path, ec);
    }
};

// The modem as far as the dialogue goes, but the firmware image's records
// are dropped on arrival and only its end record reaches the loader: the
// modem answers as for a whole image while holding none of it, so the peak
// RSS of the process is the sender's.
class ForgetfulModem : public SimEndpoint {
public:
    explicit ForgetfulModem(std::unique_ptr<SimEndpoint> inner) : inner_(std::move(inner))
    {
        if (Modem *m = as_modem(inner_.get()))
            m->set_logger([this](nsec, const std::string &s) {
                if (s == "loader waits for the flash image")
                    dropping_ = true;
            });
    }
    void advance(nsec t) override { inner_->advance(t); }
    void receive(uint8_t b, nsec t) override
    {
        if (!dropping_)
            return inner_->receive(b, t);
        if (b == '\r' || b == '\n') {
            head_.clear();
            skipping_ = false;
            return;
        }
        if (skipping_)
            return;
        head_ += static_cast<char>(b);
        if (head_.size() < 2)
            return;
        if ((head_[0] == 'S' || head_[0] == 's') && head_[1] >= '7' && head_[1] <= '9') {
            dropping_ = false;
            for (char c : head_)
                inner_->receive(static_cast<uint8_t>(c), t);
        } else {
            skipping_ = true;
        }
        head_.clear();
    }
    bool take_output(nsec t, uint8_t *b) override { return inner_->take_output(t, b); }
    nsec next_event() const override { return inner_->next_event(); }
    bool cts() const override { return inner_->cts(); }
    bool dsr() const override { return inner_->dsr(); }
    void host_lines(bool dtr, bool rts, nsec t) override { inner_->host_lines(dtr, rts, t); }
    void host_settings(const LineSettings &s, nsec t) override { inner_->host_settings(s, t); }
    void host_open(nsec t) override { inner_->host_open(t); }
    void host_close(nsec t) override { inner_->host_close(t); }

private:
    std::unique_ptr<SimEndpoint> inner_;
    bool dropping_ = false, skipping_ = false;
    std::string head_;
};

struct Download {
    int model = 0;
    int count = 1;          // whole downloads, one after another
    bool ok = false;
    int done = 0;
    double fw_wall = 0;     // seconds of wall time inside the firmware steps
    std::vector<double> fw_walls;           // the same, each download's
    std::function<void(int)> before;        // called with the download's number before its click
    double wall = 0;        // seconds of wall time of the whole run
    double virt = 0;        // seconds of virtual time of the whole run
    std::string failure;    // pane 1 when a run did not succeed
};

// Runs the program headless with COM1 the model's modem, the other ports
// mapped away, and DOWNLOAD clicked `count` times once it has been detected.
void run_downloads(Download *d)
{
    using clock = std::chrono::steady_clock;
    driver::map_ports({std::string("sim:") + CatalogueToken(d->model), "none", "none", "none"});
    driver::Program program;
    trace_to_file(nullptr);  // a trace costs more than what is measured

    const std::string fw_name = image_steps(d->model).back()->cmd;
    bool in_fw = false;
    clock::time_point fw_start;
    d->ok = true;
    // The firmware steps' wall time, seen at every idle moment.
    program.watch = [&](nsec) {
        const driver::StepFacts *s = program.record().running_step();
        bool fw = s && s->step.type == STEP_FILE && s->step.command == fw_name;
        if (fw && !in_fw)
            fw_start = clock::now();
        if (!fw && in_fw) {
            double w = std::chrono::duration<double>(clock::now() - fw_start).count();
            d->fw_wall += w;
            d->fw_walls.push_back(w);
        }
        in_fw = fw;
        return user::kForever;
    };
    std::function<void()> download = [&] {
        program.act("DOWNLOAD", [&](nsec) {
            if (d->before)
                d->before(d->done);
            driver::Program::click(ID_DOWNLOAD);
        });
        driver::Step end;
        end.what = "the end of the download";
        end.ready = [](nsec) { return !driver::Program::running(); };
        end.within = -1;
        end.poll = 0.1;
        end.act = [&](nsec) {
            if (program.record().completions() != d->done + 1 || program.record().pane(1) != kSuccess) {
                d->ok = false;
                d->failure = program.record().pane(1);
            }
            if (++d->done < d->count && d->ok)
                download();
        };
        program.then(std::move(end));
    };
    // The start-up sweep begins at 0.3 s; the Quilmo modems are never
    // identified, so the operator's model button picks them.
    driver::Step detect;
    detect.what = "the start-up detection";
    detect.ready = [](nsec now) { return now >= 400 * kMs && driver::Program::swept(); };
    detect.within = -1;
    detect.poll = 0.1;
    detect.act = [&](nsec) {
        if (program.record().port(1).model != d->model)
            driver::Program::click(CatalogueButton(d->model));
        if (program.record().active_com() != 1 || program.record().port(1).model != d->model) {
            d->ok = false;
            d->failure = "pane 0: " + program.record().pane(0);
            return;
        }
        download();
    };
    program.then(std::move(detect));
    auto wall_start = clock::now();
    program.run();
    d->wall = std::chrono::duration<double>(clock::now() - wall_start).count();
    d->virt = static_cast<double>(headless::now()) / kSec;
    if (d->done < d->count)
        d->ok = false;
}

void report_failure(const Download &d)
{
    fprintf(stderr, "flashdl-bench: the download of the %s did not succeed (pane 1: \"%s\")\n",
            model_info(d.model).label, d.failure.c_str());
}

// The firmware step must not time out for an image bigger than the flash
// it was made for: the scale and memory cases send up to 16 MB.
void no_time_limit(int model) { image_steps(model).back()->tm_out = 0; }

// `target` is absolute: the program runs in a folder of its own.
bool link_firmware(const std::string &target, int model, std::string *why)
{
    std::vector<sAT_CMD *> steps = image_steps(model);
    std::string boot;
    if (steps.size() > 1 &&
        (!image_for_name(steps.front()->cmd, 20000, 1, &boot, why) || !write_file(steps.front()->cmd, boot)))
        return false;
    if (symlink(target.c_str(), steps.back()->cmd) != 0) {
        *why = "cannot link " + target;
        return false;
    }
    return true;
}

int throughput(const char *token)
{
    const ModelInfo *info = find_model(token);
    if (!info)
        return setup_failure(std::string("no model ") + token);
    WorkDir dir;
    if (!dir.ok)
        return setup_failure("no working directory");
    BindDLCmdPtr();
    std::string why;
    std::vector<sAT_CMD *> steps = image_steps(info->index);
    size_t fw_bytes = 0;
    for (sAT_CMD *s : steps) {
        std::string content;
        ImageLayout l = layout_for_name(s->cmd);
        bool made = s == steps.back() ? write_image(l, l.memory_size - l.base, 2, &content, &why)
                                      : image_for_name(s->cmd, 20000, 1, &content, &why);
        if (!made || !write_file(s->cmd, content))
            return setup_failure(why);
        fw_bytes = content.size();
    }
    Download d;
    d.model = info->index;
    run_downloads(&d);
    Modem *m = as_modem(sim_port_endpoint(1));
    if (!d.ok || !m || !m->flash_holds_image(steps.back()->cmd, &why)) {
        report_failure(d);
        return 1;
    }
    const Modem::Image &fw = m->images().back();
    double seconds = static_cast<double>(fw.end - fw.start) / kSec;
    printf("model %s\n", info->label);
    // What a scenario of the same download needs, from the catalogue.
    printf("model_index %d\n", info->index);
    printf("model_button %d\n", CatalogueButton(info->index));
    printf("boot_file %s\n", steps.size() > 1 ? steps.front()->cmd : "-");
    printf("firmware_file %s\n", steps.back()->cmd);
    printf("firmware_bytes %zu\n", fw_bytes);
    printf("firmware_seconds %.3f\n", seconds);
    printf("throughput_ratio %.4f\n", fw_bytes / seconds / kWireRate);
    printf("virtual_seconds %.1f\n", d.virt);
    printf("wall_seconds %.4f\n", d.wall);
    return 0;
}

// Data records taken in turn from a full-flash image, round and round, so a
// file of any size is a valid image the loader takes (a later record at an
// address wins). The count record is left out: it would not match.
int image(const char *file, const char *bytes)
{
    uint64_t target = strtoull(bytes, nullptr, 0);
    ImageLayout l = layout_for_name("VRNR2FW.S37");
    l.count_record = false;
    std::string full, why;
    if (!write_image(l, l.memory_size - l.base, 3, &full, &why))
        return setup_failure(why);
    std::vector<std::string> lines;
    for (size_t at = 0; at < full.size();) {
        size_t end = full.find('\n', at);
        end = end == std::string::npos ? full.size() : end + 1;
        lines.push_back(full.substr(at, end - at));
        at = end;
    }
    if (lines.size() < 3)
        return setup_failure("the full-flash image has no data records");
    FILE *out = fopen(file, "wb");
    if (!out)
        return setup_failure(std::string("cannot write ") + file);
    const std::string &header = lines.front(), &end = lines.back();
    uint64_t size = header.size();
    fputs(header.c_str(), out);
    for (size_t i = 1; size + lines[i].size() + end.size() <= target; i = i + 1 < lines.size() - 1 ? i + 1 : 1) {
        fputs(lines[i].c_str(), out);
        size += lines[i].size();
    }
    fputs(end.c_str(), out);
    size += end.size();
    if (fclose(out) != 0)
        return setup_failure(std::string("cannot write ") + file);
    printf("image_bytes %llu\n", static_cast<unsigned long long>(size));
    return 0;
}

// The sizes' downloads interleaved, each spread evenly over the run, so
// that a busy spell of the machine falls on all of them alike.
int scale(int argc, char **argv)
{
    struct Case {
        std::string path;
        uintmax_t bytes;
        int count;
        double wall = 0;
    };
    std::vector<Case> cases;
    std::vector<std::pair<double, int>> order;  // (place in the run, case)
    for (int i = 0; i + 1 < argc; i += 2) {
        std::error_code ec;
        Case c;
        c.bytes = std::filesystem::file_size(std::filesystem::path(argv[i]), ec);
        if (!ec)
            c.path = std::filesystem::absolute(argv[i], ec);
        c.count = atoi(argv[i + 1]);
        if (ec || c.count < 1)
            return setup_failure(std::string("no image ") + argv[i] + " or no count");
        for (int k = 0; k < c.count; k++)
            order.emplace_back((k + 0.5) / c.count, static_cast<int>(cases.size()));
        cases.push_back(c);
    }
    std::stable_sort(order.begin(), order.end());
    WorkDir dir;
    if (!dir.ok)
        return setup_failure("no working directory");
    BindDLCmdPtr();
    std::string why;
    if (!link_firmware(cases[order[0].second].path, 0, &why))
        return setup_failure(why);
    no_time_limit(0);
    const char *fw = image_steps(0).back()->cmd;
    Download d;
    d.count = static_cast<int>(order.size());
    d.before = [&](int n) {
        unlink(fw);
        if (symlink(cases[order[n].second].path.c_str(), fw) != 0)
            fprintf(stderr, "flashdl-bench: cannot link %s\n", fw);
    };
    run_downloads(&d);
    if (!d.ok || d.fw_walls.size() != order.size()) {
        report_failure(d);
        return 1;
    }
    for (size_t n = 0; n < order.size(); n++)
        cases[order[n].second].wall += d.fw_walls[n];
    for (const Case &c : cases)
        printf("wall_ns_per_byte_%ju %.2f\n", c.bytes, c.wall * 1e9 / (static_cast<double>(c.bytes) * c.count));
    return 0;
}

int send(const char *file)
{
    std::string why;
    std::error_code ec;
    std::string target = std::filesystem::absolute(file, ec);
    WorkDir dir;
    if (!dir.ok || ec)
        return setup_failure("no working directory");
    BindDLCmdPtr();
    if (!link_firmware(target, 0, &why))
        return setup_failure(why);
    no_time_limit(0);
    comm_set_endpoint_factory([](const std::string &setting, std::string *w) -> std::unique_ptr<SimEndpoint> {
        auto inner = modem_endpoint_create(setting, w);
        if (!inner)
            return nullptr;
        return std::make_unique<ForgetfulModem>(std::move(inner));
    });
    Download d;
    run_downloads(&d);
    if (!d.ok) {
        report_failure(d);
        return 1;
    }
    printf("peak_rss_kb %ld\n", peak_rss_kb());
    return 0;
}

// The modem simulator on its own, fed at the wire's pace as flashdl-modem
// feeds it: the loader started as the script starts it, the boot image, then
// FILE.
int receive(const char *file)
{
    std::string why, boot;
    if (!image_for_name("BOOT2M01.S37", 20000, 1, &boot, &why))
        return setup_failure(why);
    auto ep = modem_endpoint_create("VRNR2", &why);
    Modem *m = as_modem(ep.get());
    FILE *in = fopen(file, "rb");
    if (!m || !in)
        return setup_failure(m ? std::string("cannot read ") + file : why);
    const nsec kChar = kSec * 10 / 115200;
    nsec t = 0;
    uint8_t out;
    auto put = [&](uint8_t b) {
        t += kChar;
        ep->advance(t);
        ep->receive(b, t);
        while (ep->take_output(t, &out)) {
        }
    };
    for (char c : std::string("AT**0\r\n"))
        put(static_cast<uint8_t>(c));
    for (char c : boot)
        put(static_cast<uint8_t>(c));
    std::vector<uint8_t> chunk(20000);
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), in)) > 0)
        for (size_t i = 0; i < n; i++)
            put(chunk[i]);
    fclose(in);
    // Until programming is over.
    for (nsec until = t + 10 * kSec; t < until; t += 10 * kMs) {
        ep->advance(t);
        while (ep->take_output(t, &out)) {
        }
    }
    if (m->images().empty() || !m->images().back().programmed) {
        fprintf(stderr, "flashdl-bench: the modem did not program %s\n", file);
        return 1;
    }
    printf("peak_rss_kb %ld\n", peak_rss_kb());
    return 0;
}

// What a process pays that does nothing but keep the system's pace: it
// wakes once an engine tick, when our timers would wake it, and looks at a
// pty once, for SECONDS. Many of these at once are the floor under the CPU
// of as many flashdl, each a process at the system's own tick.
int tick_floor(const char *seconds_text)
{
    double seconds = atof(seconds_text);
    if (seconds <= 0)
        return bad_argument("flashdl-bench", std::string("no seconds: ") + seconds_text);
    int pty = posix_openpt(O_RDWR | O_NOCTTY);
    if (pty < 0 || grantpt(pty) != 0 || unlockpt(pty) != 0)
        return setup_failure(std::string("no pty: ") + strerror(errno));
    long ticks = std::lround(seconds * 1000 / TICK_MS);
    nsec due = clock_timer_due(clock_now(), TICK_MS * kMs);
    for (long i = 0; i < ticks; i++) {
        nsec now = clock_now();
        nsec left = due > now ? due - now : 0;
        struct timespec limit = timespec_of(left);
        ppoll(nullptr, 0, &limit, nullptr);
        due = clock_timer_due(clock_now(), TICK_MS * kMs);
        struct pollfd look = {pty, POLLIN, 0};
        poll(&look, 1, 0);
    }
    printf("tick_floor_ticks %ld\n", ticks);
    return fflush(stdout) == 0 ? 0 : 1;
}

// The least time MODEL's script can take on the wire, with its image files
// in the current folder: their bytes at the wire rate, and its waits.
int bound(const char *token)
{
    int model = CatalogueModel(token);
    if (model < 0)
        return bad_argument("flashdl-bench", std::string("no model ") + token);
    uintmax_t bytes = 0;
    for (int n = 0; CatalogueImageFile(model, n); n++) {
        std::error_code e;
        uintmax_t size = std::filesystem::file_size(CatalogueImageFile(model, n), e);
        if (e) {
            fprintf(stderr, "flashdl-bench: %s: %s\n", CatalogueImageFile(model, n), e.message().c_str());
            return 2;
        }
        bytes += size;
    }
    int waits = CatalogueFixedWaits(model);
    printf("bound_image_bytes %ju\nbound_waits %d\nbound_seconds %.3f\n", bytes, waits, bytes / kWireRate + waits);
    return fflush(stdout) == 0 ? 0 : 1;
}

// The cases, as devtools/bench.sh runs them.
const struct Case {
    const char *usage;
    const char *what;
} kCases[] = {
    {"throughput MODEL", "a whole download of MODEL's full-flash firmware: its rate over the wire rate"},
    {"image FILE BYTES", "writes a VRN-R2 firmware image of about BYTES bytes, records cycling over the flash"},
    {"scale FILE COUNT...", "COUNT whole downloads with each FILE as the firmware: wall ns per image byte"},
    {"send FILE", "peak RSS of the program sending FILE as the VRN-R2 firmware"},
    {"receive FILE", "peak RSS of the modem simulator taking FILE as its firmware"},
    {"bound MODEL", "the script's least time on the wire: its images here at the wire rate, and its waits"},
    {"tick-floor SECONDS", "wakes once a system tick and looks at a pty, for SECONDS: the floor of a flashdl's CPU"},
};

std::string usage_text()
{
    std::string s;
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; i++)
        s += std::string(i ? "       " : "Usage: ") + "flashdl-bench " + kCases[i].usage + "\n";
    s += "       flashdl-bench   (no arguments: the cases, with what each measures)\n"
         "       flashdl-bench --help | --version\n";
    return s;
}

// With no arguments: what the cases are, on stdout.
int list_cases()
{
    printf("flashdl-bench: the cases of make bench, in virtual time but tick-floor, \"key value\" lines each:\n");
    for (const Case &c : kCases)
        printf("  %-20s %s\n", c.usage, c.what);
    return fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    static const char kName[] = "flashdl-bench";
    ProgramArgs args = parse_program_args(argc, argv, Program{kName, {}, true});
    std::string help = usage_text() +
                       "\nThe virtual-time figures of make bench, one measurement a process: \"key value\"\n"
                       "lines on stdout. Exit status: 1 when the download did not succeed, 2 when it\n"
                       "could not be set up or for a wrong argument.\n";
    int answered = answer(args, help, version_text(kName, "The virtual-time figures of make bench."));
    if (answered >= 0)
        return answered;
    comm_set_endpoint_factory(modem_endpoint_create);
    std::vector<char *> w;
    for (std::string &a : args.operands)
        w.push_back(a.data());
    size_t n = w.size();
    std::string what = n ? w[0] : "";
    if (n == 0)
        return list_cases();
    if (what == "throughput" && n == 2)
        return throughput(w[1]);
    if (what == "image" && n == 3)
        return image(w[1], w[2]);
    if (what == "scale" && n >= 3 && n % 2 == 1)
        return scale(static_cast<int>(n - 1), w.data() + 1);
    if (what == "send" && n == 2)
        return send(w[1]);
    if (what == "receive" && n == 2)
        return receive(w[1]);
    if (what == "bound" && n == 2)
        return bound(w[1]);
    if (what == "tick-floor" && n == 2)
        return tick_floor(w[1]);
    return bad_argument(kName, "'" + what + "' with these operands is no measurement");
}
