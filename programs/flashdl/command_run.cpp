#include "command_run.h"

#include "modem_manager.h"

#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DL.h"
#include "catalogue/query.h"
#include "cli.h"
#include "command_errand.h"
#include "command_text.h"
#include "comm_control.h"
#include "driver.h"
#include "event_channel.h"
#include "kernel/file_lookup.h"
#include "image_check.h"
#include "loader_advice.h"
#include "model_rows.h"
#include "modem.h"
#include "program_args.h"
#include "progress_line.h"
#include "reasons.h"
#include "record.h"
#include "record_from_run.h"
#include "stop_signals.h"
#include "trace.h"
#include "verdict.h"

namespace flashdl {
namespace cli {

namespace {

using driver::Ending;
using driver::Program;
using Command = CommandArgs::Command;

const double kProgressEvery = 5.0;   // seconds between progress lines that are not redrawn
const double kRedrawEvery = 0.1;     // seconds between redraws of the progress line on a terminal

const char *answer_name(int a)
{
    switch (a) {
    case IDYES: return "Yes";
    case IDNO: return "No";
    case IDCANCEL: return "Cancel";
    default: return "OK";
    }
}

std::string host_name()
{
    char b[256] = "";
    if (gethostname(b, sizeof b - 1) != 0)
        return "";
    return b;
}

std::string com_name(int com) { return "COM" + std::to_string(com); }

class Run {
public:
    Run(const CommandArgs &args, const char *version)
        : args_(args), program_(driver::Clock::real_time), operator_(program_, errand_of(args))
    {
        rec_.version = version;
        rec_.command = args.command == Command::detect ? "detect" : "download";
        rec_.started = utc_now();
        rec_.host = host_name();
        program_.record().on_event = [this](const RunEvent &e, const driver::SystemMoment &m) { event(e, m); };
        program_.watch = [this](nsec) {
            operator_.stop(user::stop_signal_take());
            return user::kForever;
        };
        operator_.users_port = [this](int com) { return users_port(com); };
        operator_.check_before_download = [this] { return images_faulty(); };
        operator_.words = [this](Ending how, const std::string &own) { return words(how, own); };
        operator_.say = [this](const std::string &line) { say(printable(line)); };
    }

    int run()
    {
        auto start = std::chrono::steady_clock::now();
        trace("exit %d", program_.run());  // as flashdl_main traces WinMain's end
        end_progress();
        rec_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rec_.ended = utc_now();
        int status = operator_.finish();
        if (operator_.stopped_by) {
            rec_.outcome = std::string("stopped by signal ") + user::stop_signal_name(operator_.stopped_by);
            rec_.signal = user::stop_signal_name(operator_.stopped_by);
        } else {
            rec_.outcome = operator_.outcome;
            // The system's words for a failed step name no cause; a port
            // that went wrong meanwhile (gone, lines off) is that cause.
            if (operator_.ending == driver::Ending::downloaded && status != kExitSuccess && operator_.port)
                if (std::string r = reason_in_force(com_name(operator_.port)); !r.empty())
                    rec_.outcome += ": " + one_line(r);
        }
        rec_.success = status == kExitSuccess;
        rec_.exit_status = status;
        rec_.identified = operator_.identified;
        set_model(operator_.model);
        finish_record();
        return status;
    }

    const Record &record() const { return rec_; }

private:
    const driver::RunRecord &facts() const { return program_.record(); }

    // A port the user mapped: named by flashdl; any other is the system's own
    // business (its fallback after a start-up that found nothing).
    bool users_port(int com) const
    {
        if (com < 1 || com > kComPorts)
            return false;
        std::string d = device_of(com);
        return d != "none" && !d.empty();  // set empty, it names no device
    }

    // The device as asked: as the port's open named it, or as it is mapped.
    std::string device_of(int com) const
    {
        if (!args_.port.empty())
            return com == 1 ? args_.port : "none";
        if (facts().port(com).asked)
            return facts().port(com).device;
        return mapping_of(com, "/dev", [](const char *n) { return std::getenv(n); });
    }

    std::string port_and_device(int com) const { return com_name(com) + " (" + printable(device_of(com)) + ")"; }

    // "COM1 (/dev/ttyUSB0): " for the port the system works on now, if it is one the user mapped.
    std::string prefix() const
    {
        int com = facts().active_com();
        return users_port(com) ? port_and_device(com) + ": " : "flashdl: ";
    }

    // A line that names its port already (an outcome) is not named twice.
    void say(const std::string &line)
    {
        end_progress();
        std::string p = prefix();
        std::fprintf(stderr, "%s%s\n", line.compare(0, p.size(), p) == 0 ? "" : p.c_str(), line.c_str());
    }

    // ---- what happens, as the layer tells it

    void event(const RunEvent &e, const driver::SystemMoment &m)
    {
        events_.send(e, m);
        switch (e.kind) {
        case RUN_PANE: pane(static_cast<int>(e.value), e.text); break;
        case RUN_BOX: box(e.detail, e.text, static_cast<int>(e.value)); break;
        case RUN_BYTES_LEFT: progress(e.com, m); break;
        default: break;
        }
    }

    void pane(int n, const std::string &text)
    {
        if (n < 0 || n > 3 || shown_[n] == text)
            return;
        shown_[n] = text;
        if (n == 1 && !text.empty())
            say(printable(text));
        else if ((n == 2 || n == 3) && args_.verbose && !text.empty())
            say((n == 2 ? "sends " : "receives ") + printable(text));
    }

    void box(const std::string &caption, const std::string &text, int answer)
    {
        say("box \"" + printable(caption) + "\": " + one_line(text) + " -> " + answer_name(answer));
        operator_.box(caption, text, answer);
    }

    void progress(int com, const driver::SystemMoment &m)
    {
        const driver::StepFacts *s = facts().last_step();
        if (!operator_.downloading || !s || s->com != com || s->image < 0 || m.step.type != STEP_FILE)
            return;
        const driver::ImageFacts &img = facts().images()[s->image];
        nsec now = clock_now();
        ProgressFigures f;
        f.step = facts().steps().size();
        f.name = img.name;
        f.sent = img.sent;
        f.size = img.size;
        f.elapsed = static_cast<double>(now - s->started) / kSec;
        f.limit = s->step.time_limit;
        std::string line = progress_.update(f, static_cast<double>(now) / kSec);
        if (line.empty())
            return;
        if (tty_) {
            std::fprintf(stderr, "\r%s%s\033[K", prefix().c_str(), printable(line).c_str());
            drawn_ = true;
        } else {
            std::fprintf(stderr, "%s%s\n", prefix().c_str(), printable(line).c_str());
        }
    }

    void end_progress()
    {
        if (drawn_)
            std::fputc('\n', stderr);
        drawn_ = false;
    }

    // Why no port the user mapped could be used, port by port, in words.
    std::string why_unusable() const
    {
        std::string why;
        for (int com = 1; com <= kComPorts; com++) {
            std::vector<std::string> told = facts().reasons(com_name(com));
            // A value refused maps no device, but it is why that port is none.
            if (!users_port(com) && told.empty())
                continue;
            std::string r;
            if (!told.empty())
                r = told.back();
            else if (facts().port(com).used)
                r = port_and_device(com) +
                    ": no modem answered the identification commands; turn the modem on and check its cable";
            else if (!facts().port(com).asked)
                r = port_and_device(com) + ": not tried";
            else
                r = port_and_device(com) + ": could not be used";
            why += (why.empty() ? "" : "; ") + r;
        }
        return why.empty() ? "no COM port is mapped to a device (see flashdl --help)" : why;
    }

    // ---- the operator's outcomes in this program's words

    // The operator's outcome with each port by its device, and why each port
    // the user mapped was of no use.
    std::string words(Ending how, const std::string &own) const
    {
        switch (how) {
        case Ending::no_usable_port: return "no modem detected: " + why_unusable();
        case Ending::unknown_model: {
            int com = operator_.port ? operator_.port : 1;
            // A port that went away during the sweep is why its modem was
            // not identified; a model named by hand would not help it.
            if (std::string gone = reason_in_force(com_name(com)); !gone.empty())
                return one_line(gone) + ": nothing sent";
            return port_and_device(com) +
                   ": the modem's model is not known (the sweep did not identify it): nothing sent; name it with "
                   "--model TOKEN";
        }
        case Ending::port_disabled: return "no usable port: " + why_unusable() + ": nothing sent";
        case Ending::no_start: return one_line(own) + ": " + why_unusable();
        default: return own;
        }
    }

    // Every file the script will send, looked at before its first byte goes
    // out (a fault found later would leave the modem in its loader): "" when
    // they are sound, else why nothing is sent.
    std::string images_faulty()
    {
        images::ImageFault f = images::check_model_images(operator_.model, ".");
        if (!f)
            return "";
        rec_.image_check = {f.file, f.path, f.line, f.what};
        return images::fault_text(f) + ": nothing sent; " + f.advice;
    }

    void set_model(int m)
    {
        model_ = m;
        rec_.model = m >= 0 ? CatalogueToken(m) : "";
        rec_.model_name = m >= 0 && CatalogueName(m) ? CatalogueName(m) : "";
    }

    void finish_record()
    {
        // Once the identification has ended, a download's failed step can
        // only be one of its script: refused before DOWNLOAD (the wrong
        // model, a bad image), it has none, though the identification's
        // last step was the last to run.
        bool downloading = operator_.downloading || (args_.command == Command::download && operator_.swept());
        const driver::StepFacts *script = downloading ? facts().last_script_step() : nullptr;
        const driver::StepFacts *last = failed_step_of(facts(), downloading);
        // The port used: the download's, else the one identified, else the
        // one the identification last went to.
        int com = script ? script->com : operator_.port ? operator_.port : last && users_port(last->com) ? last->com : 0;
        if (script && model_ < 0 && script->step.model >= 0)
            set_model(script->step.model);
        RunPorts ports;
        if (com) {
            ports.com = com;
            ports.device = device_of(com);
        }
        for (int c = 1; c <= kComPorts; c++)
            if (users_port(c))
                ports.mapped.push_back(Record::Port{com_name(c), device_of(c)});
        record_from_run(rec_, facts(), ports, downloading);
        std::string dev = com ? device_of(com) : "";
        if (args_.command == Command::download && com && dev.compare(0, 4, "sim:") == 0) {
            // The files by the names they have in the folder, which _lopen found.
            std::vector<std::string> files;
            for (const std::string &f : model_ >= 0 ? image_files(model_) : std::vector<std::string>()) {
                FileLookup found = find_file("", f);
                files.push_back(found.path.empty() ? f : found.path.substr(found.path.rfind('/') + 1));
            }
            if (const Modem *m = as_modem(sim_port_endpoint(com)))
                rec_.verdict = rehearsal_verdict(*m, files);
        }
    }

    CommandArgs args_;
    Program program_;
    driver::Operator operator_;
    EventChannel events_;  // a station's channel, if one started us
    Record rec_;
    int model_ = -1;
    std::string shown_[4];
    bool tty_ = isatty(2);
    bool drawn_ = false;
    ProgressLine progress_{tty_ ? kRedrawEvery : kProgressEvery};
};

}  // namespace

namespace {

// Why `path` may not take the trace, or "": the trace is appended to a file
// of its own, so an image of the catalogue (of any model, in any letter
// case, or through a link), a folder or a device is refused before
// anything is sent.
std::string log_refusal(const std::string &path)
{
    if (std::string why = images::image_file_refusal(path, "."); !why.empty())
        return why;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? "" : std::string(std::strerror(errno)) + ": name a file that can be written";
    if (S_ISDIR(st.st_mode))
        return "that is a folder: name a file in it";
    if (!S_ISREG(st.st_mode))
        return "that is not a regular file: name a new file or one of the traces";
    return "";
}

// Opens the trace's file, appending; "" when done, else why not.
std::string open_trace(const std::string &path)
{
    std::string why = log_refusal(path);
    if (!why.empty())
        return why;
    FILE *f = std::fopen(path.c_str(), "a");
    if (!f)
        return std::string(std::strerror(errno)) + ": name a file that can be written";
    struct stat st;
    bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    std::fclose(f);
    if (!regular)
        return "that is not a regular file: name a new file or one of the traces";
    trace_to_file(path.c_str());
    return "";
}

}  // namespace

std::string run_header(int argc, const char *const *argv, const char *version)
{
    std::string line = utc_now() + " flashdl " + (version ? version : "") + ":";
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i] ? argv[i] : "";
        bool plain = !a.empty() && a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                       "0123456789_@%+=:,./-") == std::string::npos;
        line += " " + (plain ? a : trace_quote(a.data(), a.size()));
    }
    return line;
}

int run_command(const CommandArgs &args, const char *version, const std::string &header)
{
    // A reader of stderr or stdout that goes (a `| head`, a dropped ssh)
    // must not kill a download halfway and leave the modem in its loader
    // with no record: a write that fails is told where it can be.
    signal(SIGPIPE, SIG_IGN);
    reasons_set_retry("run again");  // no window, no DETECT MODEM to press
    const char *log = !args.log.empty() ? args.log.c_str() : std::getenv("FLASHDL_TRACE");
    if (log && *log) {
        std::string why = open_trace(log);
        if (!why.empty()) {
            std::fprintf(stderr, "flashdl: %s %s: %s; nothing sent\n", args.log.empty() ? "FLASHDL_TRACE" : "--log",
                         log, why.c_str());
            return kExitUsage;
        }
        trace_begin(header.empty() ? utc_now() + " flashdl " + version : header);
    } else {
        trace_to_file(nullptr);
    }
    if (!args.port.empty()) {
        driver::map_ports({args.port, "none", "none", "none"});
    } else {
        std::string hint = unmapped_hint("/dev", [](const char *n) { return std::getenv(n); }, "/sys");
        if (!hint.empty())
            std::fprintf(stderr, "%s\n", hint.c_str());
    }
    std::vector<std::pair<int, std::string>> devices;
    if (args.port.empty())
        devices = mapped_device_paths("/dev", [](const char *n) { return std::getenv(n); });
    else if (args.port[0] == '/')
        devices.emplace_back(1, args.port);  // --port is COM1; the others are none
    for (const std::string &line : comm::modem_manager_lines(devices))
        std::fprintf(stderr, "%s\n", line.c_str());
    user::stop_signals_install();
    Run run(args, version);
    int status = run.run();
    const Record &r = run.record();
    std::string out = args.json ? record_json(r) : in_words(r);
    if (!args.json && !r.verdict.empty())
        std::fprintf(stderr, "flashdl: the simulated modem: %s\n", r.verdict.c_str());
    if (!r.advice.empty())
        std::fprintf(stderr, "flashdl: %s (%s): %s\n", r.port.c_str(), printable(r.device).c_str(), r.advice.c_str());
    std::printf("%s\n", out.c_str());
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "flashdl: standard output: %s: the %s is lost\n", std::strerror(errno),
                     args.json ? "record" : "result");
        if (status == kExitSuccess)
            status = kExitFailure;  // the record is part of the result
    }
    return status;
}

}  // namespace cli
}  // namespace flashdl

namespace flashdl {
namespace cli {

int command_main(int argc, char **argv, CommandArgs *window)
{
    CommandArgs args = parse_command_args(argc, argv);
    if (args.help) {
        auto env = [](const char *n) -> const char * { return std::getenv(n); };
        std::string help = help_text("/dev", env, "/sys");
        if (std::string mm = comm::modem_manager_help(mapped_device_paths("/dev", env)); !mm.empty())
            help += "\n" + mm;
        return print_whole("flashdl", help, "the help");
    }
    if (args.version)
        return print_whole("flashdl", version_text(), "the version");
    if (!args.error.empty()) {
        std::fprintf(stderr, "%s\n", args.error.c_str());
        return kExitUsage;
    }
    if (args.command == CommandArgs::Command::none) {
        if (window)
            *window = args;
        return -1;
    }
    return run_command(args, program_version(), run_header(argc, argv, program_version()));
}

}  // namespace cli
}  // namespace flashdl
