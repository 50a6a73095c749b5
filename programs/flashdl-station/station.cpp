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
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "board.h"
#include "board_feed.h"
#include "event_channel.h"
#include "port_watch.h"
#include "catalogue/query.h"
#include "escape.h"
#include "image_check.h"
#include "live_view.h"
#include "modem.h"
#include "program_args.h"
#include "record.h"
#include "status_server.h"
#include "outcomes.h"
#include "ready_set.h"
#include "results_file.h"
#include "user/stop_signals.h"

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

// A signal ignored when the station started (SIGHUP under nohup, SIGINT
// under a shell's background '&') stays ignored, here and in every child:
// whoever started us asked for it, as flashdl itself honours.
bool ignored_at_start(int sig)
{
    static const sigset_t ignored = [] {
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            struct sigaction now {};
            if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
                sigaddset(&set, s);
        }
        return set;
    }();
    return sigismember(&ignored, sig) == 1;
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
        if (!ignored_at_start(sig))
            sigaction(sig, &sa, nullptr);
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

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

// The line as the terminal was left showing it (a progress line redrawn
// with \r shows its last state), kept when it says anything.
void keep_last_line(std::string *kept, std::string line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    size_t cr = line.rfind('\r');
    if (cr != std::string::npos)
        line.erase(0, cr + 1);
    if (line.find_first_not_of(' ') != std::string::npos)
        *kept = line.size() > 512 ? line.substr(0, 512) : line;
}

}  // namespace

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

const std::chrono::steady_clock::time_point station_start = std::chrono::steady_clock::now();
double station_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - station_start).count();
}
}  // namespace

namespace {

struct Child {
    pid_t pid = -1;
    int out = -1, err = -1, events = -1;
    std::string out_text, err_line, event_line;
    std::string last_err_line;  // its last line on stderr, for a record made here
    std::chrono::steady_clock::time_point start;
    std::string started;  // UTC, for a record made here
    std::unique_ptr<EventFeed> feed;
};

struct Port {
    std::string key;     // the tile: the socket's by-path name, or the device
    std::string device;  // as the child opens it
    std::string model;   // its --model, "" for none
    enum class State { absent, queued, running, done } state = State::absent;
    bool fixed = false;  // given as a DEVICE: a modem is looked for on its lines
    bool probe = false;  // absent: look for a modem on its lines, not for its node
    size_t outcome = 0;  // batch: its place in the table
    bool went_while_running = false;  // line: its node went while its flashdl ran
    NodeId node_at_start;  // line: its node when its flashdl started
    dev_t modem = 0;       // line: the device its modem is on, from its turn until it goes
    Child child;
    std::unique_ptr<LineWatch> watch;
};

class Station {
public:
    Station(const Args &args, std::string exe)
        : args_(args), exe_(std::move(exe)), board_(utc_now()), results_(args.results)
    {
    }

    int run();

private:
    // The station's line of events: one line an event on stdout, the
    // port's name first. The only place that prints one, so that a live
    // view can take its place.
    void show(const std::string &port, const std::string &text)
    {
        if (live_) {
            view_.redraw();
            return;
        }
        // A device's name and a record's words are text from outside.
        std::printf("%s: %s\n", flashdl::escape_text(port).c_str(), flashdl::escape_text(text).c_str());
        flush_stdout();
    }

    // A line on stdout that could not be written is said once, on stderr,
    // with what was lost and where the records are; the exit status is 1.
    bool flush_stdout()
    {
        errno = 0;
        if (std::fflush(stdout) == 0 && !std::ferror(stdout))
            return !stdout_failed_;
        if (!stdout_failed_) {
            int e = errno ? errno : EIO;
            // A results file that failed has said so itself.
            std::string kept;
            if (args_.results.empty())
                kept = ", and with them how each modem ended: run it again with stdout to a file that can be "
                       "written, or keep the records with --results FILE";
            else if (!results_.failed())
                kept = "; the records are in --results " + flashdl::escape_text(args_.results);
            std::fprintf(stderr, "flashdl-station: standard output: %s: the station's lines and its table are lost%s\n",
                         std::strerror(e), kept.c_str());
        }
        stdout_failed_ = true;
        return false;
    }

    Port *port_for(const std::string &device, const std::string &model, bool fixed);
    void enqueue(Port *p);
    void start(Port *p);
    void read_child(Port *p);
    void ended(Port *p, int code);
    void not_started(Port *p, const std::string &why);
    void keep(Port *p, const Outcome &o);
    void hold_own_stderr();
    void read_own_stderr();
    void give_back_stderr();
    void look_at_ports();
    void leave_queue(Port *p, bool by_lines);
    Port *holder_of(const std::string &device);
    void went(Port *p);
    bool renamed(const std::string &from, const std::string &to);
    void take_signals();
    int finish();

    const Args &args_;
    std::string exe_;
    Board board_;
    Results results_;
    std::vector<std::unique_ptr<Port>> ports_;
    std::deque<Port *> queue_;
    std::vector<Outcome> outcomes_;
    std::map<std::string, std::string> key_of_;  // a watched folder's device -> its port's key
    // A watched name that leads to a modem present under another port's
    // name (by-id and by-path, a second link): that port's key.
    std::map<std::string, std::string> other_name_of_;
    std::unique_ptr<FolderWatch> folders_;
    std::set<std::string> logs_given_;  // --log-dir: each name once in a run
    size_t running_ = 0;
    int stopped_by_ = 0;
    LiveView view_;
    bool live_ = false;         // the view on the terminal in place of show's lines
    bool pass_stderr_ = true;   // the children's stderr passed on: not onto the view
    bool stdout_failed_ = false;  // a write to stdout failed, said
    // While the view has the terminal the station's own stderr is a pipe
    // read here: each line goes onto the view, and again onto the terminal
    // once the view is gone.
    int own_stderr_ = -1, saved_stderr_ = -1;
    std::string own_line_;
    std::vector<std::string> said_under_view_;
    ReadySet waits_;            // the signal pipe, the folders' watch, every child's pipes
};

Port *Station::port_for(const std::string &device, const std::string &model, bool fixed)
{
    std::string key = device.compare(0, 4, "sim:") == 0 ? device : port_key_of(device);
    for (auto &p : ports_)
        if (p->key == key) {
            // The name its modem was given under stays that modem's (its
            // flashdl's, its record's) until that modem has gone.
            if (p->state == Port::State::absent)
                p->device = device;
            if (!model.empty())
                p->model = model;
            return p.get();
        }
    auto p = std::make_unique<Port>();
    p->key = key;
    p->device = device;
    p->model = model;
    p->fixed = fixed;
    p->probe = fixed;
    p->watch = std::make_unique<LineWatch>(device);
    board_.add_port(key, device, usb_serial_of(device));
    ports_.push_back(std::move(p));
    return ports_.back().get();
}

void Station::enqueue(Port *p)
{
    p->state = Port::State::queued;  // its watch held: a modem that goes before its turn is seen
    p->modem = node_id(p->device).rdev;
    if (args_.jobs && running_ + queue_.size() >= static_cast<size_t>(args_.jobs)) {
        board_.queued(p->key);
        show(p->key, "a modem waits its turn (--jobs " + std::to_string(args_.jobs) + ")");
    }
    queue_.push_back(p);
}

void Station::start(Port *p)
{
    Child &c = p->child;
    c = Child{};
    int out[2], err[2], ev[2];
    std::string why;
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(ev, O_CLOEXEC) != 0) {
        not_started(p, std::string("pipe: ") + std::strerror(errno));
        return;
    }
    std::vector<std::string> argv = {exe_, "--download", "--json", "--port", p->device};
    if (!p->model.empty())
        argv.insert(argv.end(), {"--model", p->model});
    c.start = std::chrono::steady_clock::now();
    c.started = flashdl::cli::utc_now();
    if (!args_.log_dir.empty()) {
        // The operator asked for a trace of every run: none is started
        // without one, and the fault is the station's, not the socket's.
        std::string log = log_name(args_.log_dir, p->device, c.started, &logs_given_, &why);
        if (log.empty()) {
            for (int fd : {out[0], out[1], err[0], err[1], ev[0], ev[1]})
                close(fd);
            not_started(p, "--log-dir " + args_.log_dir + ": " + why +
                               "; make the folder again (or one that can be written), then " +
                               (args_.line ? "plug this modem in again" : "run the station again for this device"));
            return;
        }
        argv.insert(argv.end(), {"--log", log});
    }
    // Until the child has its own handlers, a STOP sent to it would run
    // ours there and be lost (told to the station as its own): the signals
    // wait, blocked, and reach the child once it answers them itself.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, &before);
    pid_t pid = fork();
    if (pid != 0)
        sigprocmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) {
        for (int fd : {out[0], out[1], err[0], err[1], ev[0], ev[1]})
            close(fd);
        not_started(p, std::string("fork: ") + std::strerror(errno));
        return;
    }
    if (pid == 0) {
        // The channel is descriptor 3; dup2 leaves each copy open across exec.
        int ev_fd = ev[1] == 3 ? ev[1] : dup(ev[1]);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (ev_fd != 3)
            dup2(ev_fd, 3);
        else
            fcntl(3, F_SETFD, 0);
        setenv(flashdl::cli::kEventsVariable, "3", 1);
        // The child answers signals itself: STOP, then its record; one
        // ignored when the station started it ignores too.
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            if (!ignored_at_start(sig))
                sigaction(sig, &sa, nullptr);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        std::vector<char *> args;
        for (std::string &s : argv)
            args.push_back(s.data());
        args.push_back(nullptr);
        execv(exe_.c_str(), args.data());
        std::fprintf(stderr, "flashdl-station: cannot run %s: %s\n", flashdl::escape_text(exe_).c_str(),
                     std::strerror(errno));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    close(ev[1]);
    c.pid = pid;
    c.out = out[0];
    c.err = err[0];
    c.events = ev[0];
    for (int fd : {c.out, c.err, c.events}) {
        set_nonblocking(fd);
        waits_.add(fd);
    }
    c.feed = std::make_unique<EventFeed>(&board_, p->key);
    p->node_at_start = node_id(p->device);
    p->state = Port::State::running;
    running_++;
    board_.detecting(p->key, station_seconds());
    show(p->key, "a modem: detecting" + (p->model.empty() ? std::string() : " (--model " + p->model + ")"));
}

void Station::not_started(Port *p, const std::string &why)
{
    Outcome o;
    o.device = p->device;
    o.model = "-";
    o.exit_status = 127;
    o.outcome = "flashdl was not started: " + why;
    o.started = false;  // the station's trouble, not the modem's: no part of the socket's failure streak
    o.record = made_record(o.device, o.outcome, o.exit_status, 0, "", "");
    std::fprintf(stderr, "flashdl-station: %s: %s\n", flashdl::escape_text(o.device).c_str(),
                 flashdl::escape_text(o.outcome).c_str());
    results_.write(o.record);
    board_.not_started(p->key, o.record);
    show(p->key, "-: " + o.outcome);
    keep(p, o);
    p->state = args_.line ? Port::State::done : Port::State::absent;
}

void Station::read_child(Port *p)
{
    Child &c = p->child;
    // Only the pipes found ready are read: with hundreds of children,
    // reading every pipe at every wake was most of our calls.
    if (waits_.ready(c.out) && !drain(c.out, [&](const char *b, size_t n) { c.out_text.append(b, n); }))
        waits_.close(c.out);
    if (waits_.ready(c.events) && !drain(c.events, [&](const char *b, size_t n) {
            for (size_t k = 0; k < n; k++) {
                if (b[k] != '\n') {
                    if (c.event_line.size() < (1u << 20))
                        c.event_line += b[k];
                    continue;
                }
                std::string said = c.feed->take(c.event_line, station_seconds());
                c.event_line.clear();
                if (!said.empty())
                    show(p->key, said);
            }
        })) {
        waits_.close(c.events);
    }
    if (waits_.ready(c.err) && !drain(c.err, [&](const char *b, size_t n) {
            for (size_t k = 0; k < n; k++) {
                c.err_line += b[k];
                // A line redrawn in place ends with \r; a new line with \n.
                // Each under its port's name: every child calls its port COM1,
                // and a box's line names no device at all.
                if (b[k] == '\n') {
                    if (pass_stderr_)
                        std::fprintf(stderr, "%s: %s", flashdl::escape_text(p->key).c_str(), c.err_line.c_str());
                    keep_last_line(&c.last_err_line, c.err_line);
                    c.err_line.clear();
                }
            }
        })) {
        if (!c.err_line.empty() && pass_stderr_)
            std::fprintf(stderr, "%s: %s\n", flashdl::escape_text(p->key).c_str(), c.err_line.c_str());
        keep_last_line(&c.last_err_line, c.err_line);
        waits_.close(c.err);
    }
    if (c.out >= 0 || c.err >= 0 || c.events >= 0)
        return;
    int status = 0;
    while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    ended(p, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

void Station::ended(Port *p, int code)
{
    Child &c = p->child;
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - c.start).count();
    running_--;
    Outcome o = read_outcome(p->device, c.out_text, code, secs, c.started, flashdl::cli::utc_now(),
                             ChildKnown{c.feed ? c.feed->place() : EventFeed::Place{}, c.last_err_line, !p->model.empty()});
    board_.ended(p->key, ending_of(o.record, o.success, o.outcome), station_seconds());
    show(p->key, o.model + ": " + (o.success ? "ok" : "FAILED") + ": " + o.outcome + " (" + seconds_text(o.seconds) + " s)");
    for (const Tile &t : board_.snapshot(station_seconds()).tiles)
        if (t.port == p->key && !streak_warning(t.streak).empty())
            show(p->key, streak_warning(t.streak));
    results_.write(o.record);
    keep(p, o);
    p->state = args_.line ? Port::State::done : Port::State::absent;
    // A device given by name has no folder's watch to tell that its node
    // went: a node other than the one its flashdl opened tells it.
    bool watched = key_of_.count(p->device) != 0;
    bool went = p->went_while_running || (p->fixed && !watched && !(node_id(p->device) == p->node_at_start));
    p->went_while_running = false;
    if (!args_.line || stopped_by_)
        return;
    if (!went) {
        show(p->key, "waits for this modem to go");
        return;
    }
    // Its modem has gone already; the folder's watch told the node's
    // return (if it came back) while the port was busy, and tells it no
    // more: a node there now is the next modem. A device given by name is
    // opened by its name, whatever node it is now.
    if (is_device_node(p->device)) {
        show(p->key, "appeared: " + p->device);
        enqueue(p);
        return;
    }
    p->state = Port::State::absent;
    p->probe = p->fixed;  // a device given by name: the next modem shows on its lines
    board_.waiting(p->key);
    show(p->key, "the modem went; waiting for the next");
}

void Station::hold_own_stderr()
{
    int p[2];
    // Non-blocking: a burst beyond what the pipe holds is lost, never a
    // station that waits on itself.
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    saved_stderr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_stderr_ < 0 || dup2(p[1], STDERR_FILENO) < 0) {
        for (int fd : {p[0], p[1], saved_stderr_})
            if (fd >= 0)
                close(fd);
        saved_stderr_ = -1;
        return;
    }
    close(p[1]);
    // Room for thousands of lines between two reads (hundreds of ports
    // whose flashdl could not be started say one each at once); where the
    // kernel gives less, what is lost is at least said.
    fcntl(p[0], F_SETPIPE_SZ, 1 << 20);
    own_stderr_ = p[0];
    waits_.add(own_stderr_);
}

void Station::read_own_stderr()
{
    if (own_stderr_ < 0)
        return;
    bool more = false;
    drain(own_stderr_, [&](const char *b, size_t n) {
        for (size_t k = 0; k < n; k++) {
            if (b[k] != '\n') {
                own_line_ += b[k];
                continue;
            }
            said_under_view_.push_back(own_line_);
            board_.note(own_line_);
            own_line_.clear();
            more = true;
        }
    });
    // A write that found the pipe full failed in stdio: the line is gone,
    // and the view says so rather than show a gap as nothing.
    if (ferror(stderr)) {
        clearerr(stderr);
        std::string lost = "flashdl-station: some of the station's own messages were lost (more came at once than "
                           "the view's pipe holds)";
        said_under_view_.push_back(lost);
        board_.note(lost);
        more = true;
    }
    if (more)
        view_.redraw();
}

void Station::give_back_stderr()
{
    if (own_stderr_ < 0)
        return;
    read_own_stderr();
    if (!own_line_.empty())
        said_under_view_.push_back(own_line_);
    dup2(saved_stderr_, STDERR_FILENO);
    close(saved_stderr_);
    saved_stderr_ = -1;
    waits_.close(own_stderr_);
}

// A batch's table has a row a port, in its place; line mode's list grows.
void Station::keep(Port *p, const Outcome &o)
{
    if (!args_.line && p->outcome < outcomes_.size())
        outcomes_[p->outcome] = o;
    else
        outcomes_.push_back(o);
}

void Station::look_at_ports()
{
    auto now = Clock::now();
    if (folders_) {
        FolderNews news;
        folders_->look(&news);
        for (const std::string &d : news.went) {
            if (other_name_of_.erase(d))
                continue;  // its modem is told of under its first name
            auto k = key_of_.find(d);
            if (k == key_of_.end())
                continue;
            for (auto &p : ports_)
                if (p->key == k->second)
                    went(p.get());
        }
        for (const auto &r : news.renamed)
            if (renamed(r.first, r.second))
                news.appeared.push_back(r.second);
        for (const std::string &d : news.appeared) {
            if (Port *h = holder_of(d)) {
                other_name_of_[d] = h->key;
                show(h->key, "also named " + d + ": the same modem, flashed once");
                continue;
            }
            std::string model;
            for (size_t i = 0; i < args_.folders.size(); i++) {
                std::string f = args_.folders[i];
                while (f.size() > 1 && f.back() == '/')
                    f.pop_back();
                if (d.compare(0, f.size() + 1, f + "/") == 0)
                    model = args_.folder_models[i];
            }
            Port *p = port_for(d, model, false);
            key_of_[d] = p->key;
            if (p->state == Port::State::absent) {
                p->probe = false;
                show(p->key, "appeared: " + d);
                enqueue(p);
            } else if (p->went_while_running) {
                show(p->key, "appeared: " + d + "; flashed once the last modem's flashdl has ended");
            }
        }
    }
    for (auto &p : ports_) {
        bool by_lines = false;
        if (p->state == Port::State::absent && p->probe) {
            if (p->watch->modem_there(now) == LineWatch::Seen::modem) {
                show(p->key, "a modem is there");
                enqueue(p.get());
            }
        } else if (p->state == Port::State::queued) {
            // A watched folder's device was told by its node, not its DSR,
            // which such a modem may never raise: only its node tells it went.
            if (p->watch->modem_gone(now, &by_lines) && (p->fixed || !by_lines))
                leave_queue(p.get(), by_lines);
        } else if (p->state == Port::State::done) {
            if (p->watch->modem_gone(now, &by_lines)) {
                p->state = Port::State::absent;
                // A fixed device, or a node that stayed: the next modem shows on its lines.
                p->probe = p->fixed || by_lines;
                board_.waiting(p->key);
                show(p->key, by_lines ? "the modem went (DSR low); waiting for the next"
                                      : "the modem went; waiting for the next");
            }
        }
    }
    // A port whose modem has gone no longer holds its other names.
    for (auto n = other_name_of_.begin(); n != other_name_of_.end();) {
        bool held = false;
        for (auto &p : ports_)
            held = held || (p->key == n->second && p->state != Port::State::absent);
        n = held ? std::next(n) : other_name_of_.erase(n);
    }
}

// The port whose modem, waiting its turn, running or waiting to go, is on
// the device DEVICE leads to, under another name: one modem is one run.
Port *Station::holder_of(const std::string &device)
{
    dev_t on = node_id(device).rdev;
    for (auto &p : ports_)
        if (p->state != Port::State::absent && p->modem == on && p->device != device)
            return p.get();
    return nullptr;
}

// A watched port's node went: its modem with it.
void Station::went(Port *p)
{
    p->probe = false;  // its node went: its next appearance says a modem is there
    p->watch->close();
    if (p->state == Port::State::running && !p->went_while_running) {
        p->went_while_running = true;
        show(p->key, "the modem went while its flashdl ran");
    }
    if (p->state == Port::State::queued)
        leave_queue(p, false);
    if (p->state == Port::State::done) {
        p->state = Port::State::absent;
        board_.waiting(p->key);
        show(p->key, "the modem went; waiting for the next");
    }
}

// A watched name renamed leads to the modem it led to: no new modem. One
// waiting its turn takes it under its new name; one that runs or waits to
// go keeps its port, the new name another name of it; the old name is free.
// True when the new name is to be told as appeared.
bool Station::renamed(const std::string &from, const std::string &to)
{
    auto other = other_name_of_.find(from);
    if (other != other_name_of_.end()) {
        other_name_of_[to] = other->second;
        other_name_of_.erase(from);
        return false;
    }
    auto k = key_of_.find(from);
    Port *p = nullptr;
    for (auto &q : ports_)
        if (k != key_of_.end() && q->key == k->second && q->device == from)
            p = q.get();
    if (!p || p->state == Port::State::absent || p->state == Port::State::queued) {
        if (p && p->state == Port::State::queued) {
            queue_.erase(std::remove(queue_.begin(), queue_.end(), p), queue_.end());
            p->watch->close();
            p->state = Port::State::absent;
            board_.waiting(p->key);
        }
        return true;
    }
    other_name_of_[to] = p->key;
    show(p->key, "renamed " + to + ": the same modem, flashed once");
    if (p->state == Port::State::done) {
        p->state = Port::State::absent;
        board_.waiting(p->key);
    }
    return false;
}

// A modem that went while it waited its turn was never started: no run,
// no record, nothing against its port.
void Station::leave_queue(Port *p, bool by_lines)
{
    queue_.erase(std::remove(queue_.begin(), queue_.end(), p), queue_.end());
    p->watch->close();
    p->state = Port::State::absent;
    p->probe = p->fixed || by_lines;
    board_.waiting(p->key);
    show(p->key, std::string("the modem went before its turn") + (by_lines ? " (DSR low)" : "") +
                     "; waiting for the next");
}

void Station::take_signals()
{
    char sig;
    while (signal_pipe[0] >= 0 && read(signal_pipe[0], &sig, 1) == 1) {
        if (!stopped_by_)
            stopped_by_ = sig;
        for (auto &p : ports_)
            if (p->state == Port::State::running)
                kill(p->child.pid, sig);
        // Those waiting their turn are not started, and say so.
        for (Port *p : queue_) {
            Outcome o;
            o.device = p->device;
            o.model = "-";
            o.exit_status = 128 + sig;
            o.started = false;
            o.outcome = std::string("not started: the station was stopped by ") + flashdl::user::stop_signal_name(sig) +
                        " while this modem waited its turn";
            o.record = made_record(o.device, o.outcome, o.exit_status, 0, "", "");
            results_.write(o.record);
            board_.not_started(p->key, o.record);
            show(p->key, "-: " + o.outcome);
            keep(p, o);
            p->state = Port::State::absent;
        }
        queue_.clear();
    }
}

int Station::run()
{
    ignored_at_start(SIGPIPE);  // what we were started with, before any is changed here
    if (waits_.error()) {
        std::fprintf(stderr, "flashdl-station: epoll: %s: no modem was started\n", std::strerror(waits_.error()));
        return 1;
    }
    if (!results_.open())
        return 2;
    // One bad image stops the batch before any modem is touched; every
    // device given has its record of it.
    std::vector<int> models;
    for (const std::vector<std::string> *list : {&args_.models, &args_.folder_models})
        for (const std::string &m : *list)
            if (!m.empty() && std::find(models.begin(), models.end(), CatalogueModel(m.c_str())) == models.end())
                models.push_back(CatalogueModel(m.c_str()));
    if (!args_.model.empty() && std::find(models.begin(), models.end(), CatalogueModel(args_.model.c_str())) == models.end())
        models.push_back(CatalogueModel(args_.model.c_str()));
    if (flashdl::images::ImageFault f = flashdl::images::check_folder_images(models, ".")) {
        std::string text = flashdl::images::fault_text(f);
        std::fprintf(stderr, "flashdl-station: %s: no modem was started; %s\n", flashdl::escape_text(text).c_str(),
                     f.advice.c_str());
        for (const std::string &d : args_.devices)
            results_.write(refused_record(device_path(d), f.file, f.path, f.line, f.what,
                                          text + ": nothing sent; the station started no modem"));
        results_.close();
        return 3;
    }
    for (size_t i = 0; i < args_.devices.size(); i++)
        port_for(device_path(args_.devices[i]), args_.models[i], args_.line);
    // A row each port, whatever the devices given came to.
    for (size_t i = 0; i < ports_.size(); i++)
        ports_[i]->outcome = i;
    StatusServer server(board_, station_seconds);
    std::vector<std::string> page_lines;
    if (!args_.http.empty() && !serve_status_page(&server, args_.http, &page_lines))
        return 2;
    install_signals();
    waits_.add(signal_pipe[0]);
    signal(SIGPIPE, SIG_IGN);  // a closed pipe is a failed write, said, not the station's end
    // On a terminal the view takes the place of the lines of each event.
    live_ = LiveView::wanted() && view_.start(board_, station_seconds);
    // Said before the view took the terminal, they would be covered by it
    // for the whole run, the page's port among them when --http asked for
    // any free one.
    if (live_)
        for (const std::string &line : page_lines)
            board_.pin(line);
    pass_stderr_ = !live_ || !isatty(STDERR_FILENO);
    if (!pass_stderr_)
        hold_own_stderr();
    if (args_.line) {
        folders_ = std::make_unique<FolderWatch>(args_.folders);
        waits_.add(folders_->fd());
        for (const std::string &f : args_.folders)
            if (!node_exists(f))
                std::fprintf(stderr, "flashdl-station: %s is not there yet: waiting for it\n",
                             flashdl::escape_text(f).c_str());
        // A folder meant to be watched but given without its "/" would be
        // waited for as a device for ever, with nothing said.
        for (const std::string &d : args_.devices)
            if (d.compare(0, 10, "rfc2217://") != 0 && !node_exists(d))
                std::fprintf(stderr,
                             "flashdl-station: %s is not there yet: waiting for it as a device (a folder to watch is "
                             "given with a / at its end)\n",
                             flashdl::escape_text(d).c_str());
        // The first look now, not a tick later: a modem plugged in as the
        // station starts is started as soon as one plugged in later.
        look_at_ports();
    } else {
        outcomes_.resize(ports_.size());
        for (auto &p : ports_)
            enqueue(p.get());
    }
    constexpr std::chrono::milliseconds kGather{20};
    std::chrono::steady_clock::time_point last_wake{};
    for (;;) {
        while (!queue_.empty() && !stopped_by_ && (!args_.jobs || running_ < static_cast<size_t>(args_.jobs))) {
            Port *p = queue_.front();
            queue_.pop_front();
            p->watch->close();  // the port is the child's now
            start(p);
        }
        if (args_.line ? stopped_by_ && running_ == 0 : running_ == 0 && queue_.empty())
            break;
        // Wakes are gathered, one each kGather at most: with hundreds of
        // children a wake for each line one of them writes cost the station
        // more than all its flashdl together. Their pipes hold far more
        // than they write meanwhile; a signal still ends the pause at once.
        auto since = std::chrono::steady_clock::now() - last_wake;
        if (since < kGather) {
            pollfd sig = {signal_pipe[0], POLLIN, 0};
            poll(&sig, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kGather - since).count()) + 1);
        }
        int timeout = args_.line ? static_cast<int>(kTick.count()) : live_ ? 200 : -1;
        if (folders_ && folders_->names_waiting())
            timeout = static_cast<int>(kNameSettle.count());
        if (!waits_.wait(timeout))
            break;
        last_wake = std::chrono::steady_clock::now();
        view_.tick();
        read_own_stderr();
        take_signals();
        for (auto &p : ports_)
            if (p->state == Port::State::running)
                read_child(p.get());
        if (args_.line && !stopped_by_)
            look_at_ports();
    }
    return finish();
}

int Station::finish()
{
    give_back_stderr();
    view_.stop();
    for (const std::string &line : said_under_view_)
        std::fprintf(stderr, "%s\n", line.c_str());
    bool all = true;
    for (const Outcome &o : outcomes_)
        all = all && o.success;
    if (args_.line) {
        Snapshot s = board_.snapshot(station_seconds());
        std::printf("\n");
        // Modems never started are no one's failure: counted apart, and only where there were any.
        auto not_started = [](int n) { return n ? ", " + std::to_string(n) + " not started" : std::string(); };
        for (const Tile &t : s.tiles)
            std::printf("%s: %d ok, %d FAILED%s\n", flashdl::escape_text(t.port).c_str(), t.ok, t.failed,
                        not_started(t.not_started).c_str());
        Totals t = totals_of(s);
        char yield[32] = "-";
        if (t.has_yield())
            std::snprintf(yield, sizeof yield, "%.1f %%", 100.0 * t.yield());
        std::printf("totals: %d modems: %d ok, %d FAILED%s; yield %s\n", t.done(), t.ok, t.failed,
                    not_started(t.not_started).c_str(), yield);
        // Why they failed, which the view had room to start only.
        if (!s.failures.empty())
            std::printf("the last %zu failures, the latest first:\n", s.failures.size());
        for (const Failure &f : s.failures)
            std::printf("  %s  %s: %s\n", flashdl::escape_text(f.at).c_str(), flashdl::escape_text(f.port).c_str(),
                        flashdl::escape_text(without_place(f.reason, f.place)).c_str());
    } else {
        std::printf("\n%s", table(outcomes_).c_str());
    }
    if (!results_.close())
        all = false;
    if (!flush_stdout())
        all = false;
    if (stopped_by_ && !args_.line)
        return 128 + stopped_by_;
    return all ? 0 : 1;
}

}  // namespace

int run(const Args &args, const std::string &flashdl)
{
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
    Station station(args, exe);
    return station.run();
}


}  // namespace station
