#include "station.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <functional>
#include <set>

#include "board.h"
#include "board_feed.h"
#include "catalogue/query.h"
#include "escape.h"
#include "image_check.h"
#include "live_view.h"
#include "modem.h"
#include "program_args.h"
#include "record.h"
#include "status_server.h"

namespace station {

namespace {

using json = nlohmann::ordered_json;

int signal_pipe[2] = {-1, -1};
void on_signal(int sig)
{
    int saved = errno;
    char b = static_cast<char>(sig);
    ssize_t n = write(signal_pipe[1], &b, 1);
    (void)n;
    errno = saved;
}

void install_signals()
{
    if (pipe(signal_pipe) != 0)
        return;
    for (int fd : signal_pipe) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

const char *signal_name(int sig)
{
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

Args wrong(Args a, const std::string &why)
{
    a.action = Args::Action::error;
    a.error = flashdl::usage_error("flashdl-station", why);
    return a;
}

struct Child {
    std::string device;
    pid_t pid = -1;
    int out = -1, err = -1;
    std::string out_text, err_line;
    std::chrono::steady_clock::time_point start;
    std::string started;  // UTC, for a record made here
    bool done = false;
};

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

bool start_child(Child *c, const std::string &flashdl, const std::string &model, std::string *why)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        *why = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<std::string> argv = {flashdl, "--download", "--json", "--port", c->device};
    if (!model.empty()) {
        argv.push_back("--model");
        argv.push_back(model);
    }
    c->start = std::chrono::steady_clock::now();
    c->started = flashdl::cli::utc_now();
    pid_t pid = fork();
    if (pid < 0) {
        *why = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        // The child answers signals itself: STOP, then its record.
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            sigaction(sig, &sa, nullptr);
        std::vector<char *> args;
        for (std::string &s : argv)
            args.push_back(s.data());
        args.push_back(nullptr);
        execv(flashdl.c_str(), args.data());
        std::fprintf(stderr, "flashdl-station: cannot run %s: %s\n", flashdl.c_str(), std::strerror(errno));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    c->pid = pid;
    c->out = out[0];
    c->err = err[0];
    set_nonblocking(c->out);
    set_nonblocking(c->err);
    return true;
}

// Reads what is there; false at the end of the stream.
bool drain(int fd, const std::function<void(const char *, size_t)> &take)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            take(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        return false;
    }
}

std::string fixed(double s)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", s);
    return b;
}

}  // namespace

Args parse_args(int argc, char **argv)
{
    static const flashdl::Program kStation = {"flashdl-station", {{"--results", true}, {"--model", true}, {"--http", true}}, true};
    Args a;
    flashdl::ProgramArgs p = flashdl::parse_program_args(argc, argv, kStation);
    switch (p.answer) {
    case flashdl::ProgramArgs::Answer::help:
        a.action = Args::Action::help;
        return a;
    case flashdl::ProgramArgs::Answer::version:
        a.action = Args::Action::version;
        return a;
    case flashdl::ProgramArgs::Answer::error:
        a.action = Args::Action::error;
        a.error = p.error;
        return a;
    case flashdl::ProgramArgs::Answer::run:
        break;
    }
    a.results = p.value("--results");
    if (p.has("--http")) {
        std::string host, why;
        int port;
        if (!parse_http_address(p.value("--http"), &host, &port, &why))
            return wrong(a, "--http " + p.value("--http") + ": " + why);
        a.http = p.value("--http");
    }
    if (p.has("--model")) {
        std::string model = p.value("--model");
        int m = CatalogueModel(model.c_str());
        if (m < 0)
            return wrong(a, "--model " + model + ": no such model; see flashdl --help");
        a.model = CatalogueToken(m);
    }
    std::set<std::string> seen;
    for (const std::string &device : p.operands) {
        if (!seen.insert(device).second)
            return wrong(a, "the device " + device + " is named twice: one flashdl a device");
        a.devices.push_back(device);
    }
    if (a.devices.empty())
        return wrong(a, "name the devices to flash, e.g. flashdl-station /dev/serial/by-id/*");
    return a;
}

std::string version_text()
{
    return flashdl::version_text("flashdl-station", "A flashing station: flashdl --download on many modems at once.");
}

std::string help_text()
{
    return "Usage: flashdl-station [--results FILE] [--model TOKEN] [--http ADDRESS:PORT] DEVICE...\n"
           "\n"
           "Flashes the modem on each DEVICE at once, each with its own\n"
           "  flashdl --download --json --port DEVICE [--model TOKEN]\n"
           "in the current folder, which holds the image files. DEVICE is a serial\n"
           "device (best its stable name, /dev/serial/by-id/...) or sim:MODEL.\n"
           "\n"
           "  --results FILE  append each device's JSON record to FILE (JSON Lines),\n"
           "                  as soon as that device is done\n"
           "  --model TOKEN   for modems the start-up detection cannot identify (see\n"
           "                  flashdl --help); a modem identified as another model is\n"
           "                  not flashed\n"
           "  --http ADDRESS:PORT  serve a live status page of the devices there\n"
           "                  (read-only; 127.0.0.1:8080 for this machine alone)\n"
           "  --help, --version\n"
           "\n"
           "Each device's progress goes to stderr; stdout has a line per device as it\n"
           "ends (device, model, outcome, seconds) and a table at the end. On a terminal,\n"
           "a live view of a row per device takes the place of those lines.\n"
           "Ctrl-C (SIGINT), SIGTERM or SIGHUP presses STOP on every device.\n"
           "\n"
           "Example:  cd ~/firmware && flashdl-station --results runs.jsonl /dev/serial/by-id/*\n"
           "\n"
           "Before any modem is touched, the image files in the folder are checked:\n"
           "those of --model must be there, and every image file there must be good.\n"
           "\n"
           "Exit status: 0 when every device succeeded; 1 when one did not (the table\n"
           "names it); 2 for a wrong argument; 3 when an image file is missing or bad\n"
           "(named; no modem started); 128+N when signal N stopped the station.\n"
           "See also: flashdl(1), flashdl-station(1).\n";
}

Outcome read_outcome(const std::string &device, const std::string &stdout_text, int exit_status, double seconds,
                     const std::string &started, const std::string &ended)
{
    Outcome o;
    o.device = device;
    o.model = "-";
    o.seconds = seconds;
    o.exit_status = exit_status;
    // The record is the last line.
    std::string text = stdout_text;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    size_t nl = text.rfind('\n');
    std::string line = nl == std::string::npos ? text : text.substr(nl + 1);
    json j = json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.is_object() && j.contains("outcome")) {
        if (j["model"].is_string())
            o.model = j["model"].get<std::string>();
        if (j["outcome"].is_string())
            o.outcome = j["outcome"].get<std::string>();
        if (j["seconds"].is_number())
            o.seconds = j["seconds"].get<double>();
        o.success = j["success"].is_boolean() && j["success"].get<bool>() && exit_status == 0;
        if (!j["device"].is_string()) {
            // Every record names its device, whatever the child wrote.
            j["device"] = device;
            line = j.dump(-1, ' ', false, json::error_handler_t::replace);
        }
        o.record = line;
        return o;
    }
    o.outcome = exit_status >= 128 ? std::string("flashdl was ended by ") + signal_name(exit_status - 128) +
                                         " and left no record"
                                   : "flashdl ended with status " + std::to_string(exit_status) + " and left no record";
    o.record = made_record(device, o.outcome, exit_status, seconds, started, ended);
    return o;
}

std::string made_record(const std::string &device, const std::string &outcome, int exit_status, double seconds,
                        const std::string &started, const std::string &ended)
{
    flashdl::cli::Record r;
    r.version = flashdl::program_version();
    r.command = "download";
    r.started = started.empty() ? flashdl::cli::utc_now() : started;
    r.ended = ended.empty() ? flashdl::cli::utc_now() : ended;
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) == 0)
        r.host = host;
    r.device = device;
    r.ports.push_back({"COM1", device});  // as the child was asked to map it
    r.outcome = outcome;
    r.exit_status = exit_status;
    r.seconds = seconds;
    return flashdl::cli::record_json(r);
}

std::string table(const std::vector<Outcome> &all)
{
    // A device's name and a record's words are shown as text from outside.
    std::vector<Outcome> shown = all;
    for (Outcome &o : shown) {
        o.device = flashdl::escape_text(o.device);
        o.model = flashdl::escape_text(o.model);
        o.outcome = flashdl::escape_text(o.outcome);
    }
    size_t dw = 6, mw = 5;
    for (const Outcome &o : shown) {
        dw = std::max(dw, o.device.size());
        mw = std::max(mw, o.model.size());
    }
    auto row = [&](const std::string &d, const std::string &m, const std::string &r, const std::string &s,
                   const std::string &t) {
        std::string line = d + std::string(dw - d.size() + 2, ' ') + m + std::string(mw - m.size() + 2, ' ') + r;
        line += std::string(r.size() < 9 ? 9 - r.size() : 1, ' ');
        line += std::string(s.size() < 7 ? 7 - s.size() : 0, ' ') + s + "  " + t;
        return line + "\n";
    };
    std::string s = row("DEVICE", "MODEL", "RESULT", "SECONDS", "OUTCOME");
    int ok = 0;
    for (const Outcome &o : shown) {
        s += row(o.device, o.model, o.success ? "ok" : "FAILED", fixed(o.seconds), o.outcome);
        ok += o.success;
    }
    s += std::to_string(ok) + " of " + std::to_string(all.size()) + " devices flashed\n";
    return s;
}

std::string find_flashdl(const char *argv0)
{
    (void)argv0;
    if (const char *p = std::getenv("FLASHDL_PROGRAM"))
        return p;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        std::string dir = self;
        dir = dir.substr(0, dir.rfind('/'));
        // Installed side by side, or the build tree's folder of each tool.
        for (const std::string &p : {dir + "/flashdl", dir + "/../flashdl/flashdl"})
            if (access(p.c_str(), X_OK) == 0)
                return p;
    }
    return "flashdl";
}

namespace {

// The results file: each record written whole and flushed as its device
// ends. A write that fails (a full disk, /dev/full, a closed pipe) is said
// at once, naming the file; the devices still running go on to their end.
class Results {
public:
    explicit Results(std::string name) : name_(std::move(name)) {}
    ~Results() { close(); }
    bool open()
    {
        if (name_.empty())
            return true;
        f_ = std::fopen(name_.c_str(), "a");
        if (!f_)
            fail(errno);
        return f_ != nullptr;
    }
    void write(const std::string &record)
    {
        if (!f_ || failed_)
            return;
        // A full device reports at the flush, not at the write.
        errno = 0;
        if (std::fprintf(f_, "%s\n", record.c_str()) < 0 || std::fflush(f_) != 0 || std::ferror(f_))
            fail(errno ? errno : EIO);
    }
    bool close()
    {
        if (f_ && std::fclose(f_) != 0)
            fail(errno);
        f_ = nullptr;
        return !failed_;
    }
    bool failed() const { return failed_; }

private:
    void fail(int e)
    {
        if (!failed_)
            std::fprintf(stderr, "flashdl-station: --results %s: %s: the records of this run are not all in it\n",
                         name_.c_str(), std::strerror(e));
        failed_ = true;
    }
    std::string name_;
    FILE *f_ = nullptr;
    bool failed_ = false;
};

const std::chrono::steady_clock::time_point station_start = std::chrono::steady_clock::now();
double station_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - station_start).count();
}
}  // namespace

int run(const Args &args, const std::string &flashdl)
{
    // One bad image stops the batch before any modem is touched.
    std::vector<int> models;
    if (!args.model.empty())
        models.push_back(CatalogueModel(args.model.c_str()));
    if (flashdl::images::ImageFault f = flashdl::images::check_folder_images(models, ".")) {
        std::fprintf(stderr, "flashdl-station: %s: no modem was started; mend or replace the file and run again\n",
                     flashdl::escape_text(flashdl::images::fault_text(f)).c_str());
        return 3;
    }
    Board board(utc_now());
    for (const std::string &d : args.devices)
        board.add_port(d, d, usb_serial_of(d));
    StatusServer server(board, station_seconds);
    if (!args.http.empty() && !serve_status_page(&server, args.http))
        return 2;
    install_signals();
    signal(SIGPIPE, SIG_IGN);  // a closed pipe is a failed write, said, not the station's end
    Results results(args.results);
    if (!results.open())
        return 2;
    std::string exe = flashdl;
    if (exe.find('/') == std::string::npos) {
        // From PATH: execv needs the path itself.
        std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        for (size_t at = 0; at <= path.size();) {
            size_t end = path.find(':', at);
            std::string dir = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
            std::string p = (dir.empty() ? "." : dir) + "/" + flashdl;
            if (access(p.c_str(), X_OK) == 0) {
                exe = p;
                break;
            }
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
    }
    // On a terminal the view takes the place of the lines of each event.
    LiveView view;
    const bool live = LiveView::wanted() && view.start(board, station_seconds);
    const bool pass_stderr = !live || !isatty(STDERR_FILENO);
    std::vector<Child> children(args.devices.size());
    std::vector<Outcome> outcomes(args.devices.size());
    size_t running = 0;
    for (size_t i = 0; i < children.size(); i++) {
        children[i].device = args.devices[i];
        std::string why;
        if (!start_child(&children[i], exe, args.model, &why)) {
            children[i].done = true;
            Outcome &o = outcomes[i];
            o.device = args.devices[i];
            o.model = "-";
            o.exit_status = 127;
            o.outcome = "flashdl was not started: " + why;
            o.record = made_record(o.device, o.outcome, o.exit_status, 0, "", "");
            std::fprintf(stderr, "flashdl-station: %s: %s\n", flashdl::escape_text(o.device).c_str(), flashdl::escape_text(o.outcome).c_str());
            results.write(o.record);
            board.ended(o.device, ending_of(o.record, false, o.outcome), station_seconds());
            continue;
        }
        // All the station knows until the child ends is that it runs.
        board.detecting(args.devices[i], station_seconds());
        board.step(args.devices[i], 0, 0, "");
        running++;
    }
    int stopped_by = 0;
    while (running > 0) {
        std::vector<pollfd> fds;
        fds.push_back({signal_pipe[0], POLLIN, 0});
        for (Child &c : children) {
            if (c.out >= 0)
                fds.push_back({c.out, POLLIN, 0});
            if (c.err >= 0)
                fds.push_back({c.err, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), live ? 200 : -1) < 0 && errno != EINTR)
            break;
        // Only the pipes poll found ready are read: with hundreds of
        // children, reading every pipe at every wake was most of our calls.
        std::vector<char> ready;
        for (const pollfd &p : fds) {
            if (static_cast<size_t>(p.fd) >= ready.size())
                ready.resize(p.fd + 1);
            ready[p.fd] = p.revents != 0;
        }
        auto is_ready = [&](int fd) { return fd >= 0 && static_cast<size_t>(fd) < ready.size() && ready[fd]; };
        view.tick();
        char sig;
        while (signal_pipe[0] >= 0 && read(signal_pipe[0], &sig, 1) == 1) {
            if (!stopped_by)
                stopped_by = sig;
            for (Child &c : children)
                if (!c.done)
                    kill(c.pid, sig);
        }
        for (size_t i = 0; i < children.size(); i++) {
            Child &c = children[i];
            if (c.done)
                continue;
            if (is_ready(c.out) && !drain(c.out, [&](const char *b, size_t n) { c.out_text.append(b, n); })) {
                close(c.out);
                c.out = -1;
            }
            if (is_ready(c.err) && !drain(c.err, [&](const char *b, size_t n) {
                    for (size_t k = 0; k < n; k++) {
                        c.err_line += b[k];
                        // A line redrawn in place ends with \r; a new line with \n.
                        if (b[k] == '\n') {
                            if (pass_stderr)
                                std::fputs(c.err_line.c_str(), stderr);
                            c.err_line.clear();
                        }
                    }
                })) {
                if (!c.err_line.empty() && pass_stderr)
                    std::fprintf(stderr, "%s\n", c.err_line.c_str());
                close(c.err);
                c.err = -1;
            }
            if (c.out >= 0 || c.err >= 0)
                continue;
            int status = 0;
            while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
            }
            int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - c.start).count();
            c.done = true;
            running--;
            outcomes[i] = read_outcome(c.device, c.out_text, code, secs, c.started, flashdl::cli::utc_now());
            const Outcome &o = outcomes[i];
            board.ended(c.device, ending_of(o.record, o.success, o.outcome), station_seconds());
            if (live)
                view.redraw();
            else
                std::printf("%s: %s: %s: %s (%s s)\n", flashdl::escape_text(o.device).c_str(),
                            flashdl::escape_text(o.model).c_str(), o.success ? "ok" : "FAILED",
                            flashdl::escape_text(o.outcome).c_str(), fixed(o.seconds).c_str());
            std::fflush(stdout);
            results.write(o.record);
        }
    }
    view.stop();
    std::printf("\n%s", table(outcomes).c_str());
    bool all = true;
    for (const Outcome &o : outcomes)
        all = all && o.success;
    if (!results.close())
        all = false;
    if (std::fflush(stdout) != 0)
        all = false;
    if (stopped_by)
        return 128 + stopped_by;
    return all ? 0 : 1;
}

}  // namespace station
