// flashdl-cli.exe: flashdl --download and --detect on Windows, a console
// program (cmd.exe waits for it and %ERRORLEVEL% holds its status) that runs
// the same system as flashdl.exe, its window hidden.
//
// Principles of operation
// -----------------------
// The arguments are the command line's one table (command_args.h), with a
// port named as Windows names it (COMn); the operator is the driver's one
// operator (operator.h) on the driver's Windows half; the record is the
// command line's one JSON record (record.h), filled from the run events that
// the Windows seam publishes: the port as asked, the image files as they
// were read (their digest from BCrypt), the identification's bytes, the
// panes and the boxes. What is the platform's here: the console, Ctrl-C,
// the help's examples.
//
// Ctrl-C, Ctrl-Break and closing the console press STOP, as a signal does
// on Linux; the record is still written. Windows runs the handler on a
// thread of its own: it only notes the event and wakes the program's one
// thread, which acts at its next idle moment. For a console that closes,
// the handler then waits (bounded, Windows ends the process after five
// seconds) until the record is out.
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/query.h"
#include "command_args.h"
#include "command_errand.h"
#include "command_run.h"
#include "command_text.h"
#include "driver.h"
#include "driver_win.h"
#include "loader_advice.h"
#include "operator.h"
#include "program_args.h"
#include "progress_line.h"
#include "record.h"
#include "record_from_run.h"
#include "sha256.h"

namespace flashdl {
namespace cli {
namespace {

using driver::Program;

const double kProgressEvery = 5.0;  // seconds between progress lines that are not redrawn
const double kRedrawEvery = 0.1;    // seconds between redraws of the progress line on a console

// ------------------------------------------------------------ the console

volatile LONG stop_asked = 0;  // the signal number of the first stop
DWORD program_thread = 0;
HANDLE record_out = nullptr;   // set once the record is written

// The C runtime's numbers for the console's events: 128 + N is the status.
const struct {
    DWORD event;
    int signal;
    const char *name;
} kStops[] = {
    {CTRL_C_EVENT, 2, "SIGINT"},
    {CTRL_BREAK_EVENT, 21, "SIGBREAK"},
    {CTRL_CLOSE_EVENT, 1, "SIGHUP"},
    {CTRL_LOGOFF_EVENT, 1, "SIGHUP"},
    {CTRL_SHUTDOWN_EVENT, 15, "SIGTERM"},
};

const char *stop_name(int signal)
{
    for (const auto &s : kStops)
        if (s.signal == signal)
            return s.name;
    return "signal";
}

BOOL WINAPI on_console_event(DWORD event)
{
    for (const auto &s : kStops) {
        if (s.event != event)
            continue;
        InterlockedCompareExchange(&stop_asked, s.signal, 0);
        PostThreadMessageA(program_thread, WM_NULL, 0, 0);
        // The process ends when we return from these: not before the record.
        if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && record_out)
            WaitForSingleObject(record_out, 4500);
        return TRUE;
    }
    return FALSE;
}

bool is_console(FILE *f)
{
    DWORD mode;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

// ------------------------------------------------------------------ the run

std::string help()
{
    std::string s =
        "Usage: flashdl-cli [--help | --version]\n"
        "       flashdl-cli --download [--port COMn] [--model TOKEN] [--force] [--json]\n"
        "                              [--log FILE] [--verbose]\n"
        "       flashdl-cli --detect [--port COMn] [--json] [--log FILE] [--verbose]\n"
        "\n"
        "flashdl.exe without its window, for scripts, test rigs and flashing\n"
        "stations: it finds the port and the model as the window does at start-up,\n"
        "then (--download) sends the model's script and image files, and ends.\n"
        "Start it in the folder that holds the image files.\n"
        "\n"
        "  --download      detect as at start-up, then DOWNLOAD, then end\n"
        "  --detect        detect as at start-up, then end\n"
        "  --port COMn     COM1 is the port COMn (any number, such as COM12),\n"
        "                  COM2 to COM4 none; without it FLASHDL_COM1..4 hold\n"
        "  --model TOKEN   for a modem the detection cannot identify: that model,\n"
        "                  and Yes to the WARNING question; a modem identified as\n"
        "                  another model is refused. The tokens:\n";
    for (int m = 0; m < MODEL_COUNT; m++)
        s += std::string("                    ") + CatalogueToken(m) + "  " + CatalogueName(m) + "\n";
    s += "  --force         download the --model even to a modem identified otherwise\n"
         "  --json          the result as one JSON object on stdout\n"
         "  --log FILE      every event of the run, a JSON object a line, added to FILE\n"
         "  --verbose       the commands sent and the replies too, on stderr\n"
         "\n"
         "Progress and the reasons a port could not be used go to stderr; the\n"
         "result to stdout. Ctrl-C, Ctrl-Break and closing the console press STOP.\n"
         "Exit status: 0 success; 1 the download failed; 2 wrong arguments;\n"
         "3 nothing was sent (no usable port, the model unknown or not --model's);\n"
         "130 stopped by Ctrl-C (149 Ctrl-Break). After STOP or a failure once the\n"
         "modem is in its loader, switch the modem off and on before the next run.\n";
    return s;
}

// A --log that would change an image file, or that is no file at all, is
// refused before anything is sent.
std::string log_refusal(const std::string &path)
{
    std::string base = path.substr(path.find_last_of("\\/:") == std::string::npos ? 0 : path.find_last_of("\\/:") + 1);
    for (int m = 0; m < MODEL_COUNT; m++)
        for (int n = 0; const char *image = CatalogueImageFile(m, n); n++)
            if (lstrcmpiA(base.c_str(), image) == 0)
                return "--log " + path + ": that is an image file's name: name another file";
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return "--log " + path + ": that is a folder: name a file";
    return "";
}

class Run {
public:
    Run(const CommandArgs &args, FILE *log)
        : args_(args), log_(log), program_(driver::Clock::real_time), operator_(program_, errand_of(args))
    {
        rec_.version = FLASHDL_VERSION;
        rec_.command = args.command == CommandArgs::Command::detect ? "detect" : "download";
        rec_.started = utc_now();
        operator_.say = [this](const std::string &line) { say(line); };
        program_.on_box = [this](const headless::Box &b) {
            say("box \"" + printable(b.caption) + "\": " + one_line(b.text) + " -> " + answer_name(b.answer));
            operator_.box(b.caption, b.text, b.answer);
        };
        program_.watch = [this](nsec) {
            if (int sig = static_cast<int>(stop_asked))
                operator_.stop(sig);
            return user::kForever;
        };
        driver::watch_run_events([this](const RunEvent &e) { event(e); });
    }

    ~Run() { driver::watch_run_events(nullptr); }

    int run()
    {
        LARGE_INTEGER start, end, hz;
        QueryPerformanceCounter(&start);
        program_.run();
        QueryPerformanceCounter(&end);
        QueryPerformanceFrequency(&hz);
        end_progress();
        int status = operator_.finish();
        rec_.seconds = static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(hz.QuadPart);
        rec_.outcome = operator_.stopped_by ? std::string("stopped by signal ") + stop_name(operator_.stopped_by)
                                            : one_line(operator_.outcome);
        if (operator_.stopped_by)
            rec_.signal = stop_name(operator_.stopped_by);
        rec_.ended = utc_now();
        char host[256];
        DWORD host_size = sizeof host;
        rec_.host = GetComputerNameA(host, &host_size) ? host : "";
        const driver::RunRecord &facts = program_.record();
        rec_.success = status == driver::Operator::kSuccess;
        rec_.exit_status = status;
        cli::RunPorts ports;
        if (operator_.port) {
            ports.com = operator_.port;
            ports.device = facts.port(operator_.port).device;
        }
        for (int c = 1; c <= 4; c++)
            if (facts.port(c).asked && facts.port(c).device != "none")
                ports.mapped.push_back(Record::Port{"COM" + std::to_string(c), facts.port(c).device});
        cli::record_from_run(rec_, facts, ports, operator_.downloading);
        rec_.identified = operator_.identified;
        if (operator_.model >= 0) {
            rec_.model = CatalogueToken(operator_.model);
            rec_.model_name = CatalogueName(operator_.model);
        }
        return status;
    }

    const Record &record() const { return rec_; }

private:
    struct Image {
        Record::Image img;
        std::unique_ptr<Sha256> digest;  // of the bytes read
        uint64_t sent = 0;
        bool closed = false;
    };

    static const char *answer_name(int a)
    {
        switch (a) {
        case IDYES: return "Yes";
        case IDNO: return "No";
        case IDCANCEL: return "Cancel";
        default: return "OK";
        }
    }

    // "COM1 (COM12): " for the port the system works on now.
    std::string prefix() const
    {
        int com = program_.record().active_com();
        if (!com)
            return "flashdl-cli: ";
        auto a = asked_.find(com);
        return "COM" + std::to_string(com) + " (" + (a == asked_.end() ? "COM" + std::to_string(com) : a->second) +
               "): ";
    }

    void say(const std::string &line)
    {
        end_progress();
        std::fprintf(stderr, "%s%s\n", prefix().c_str(), line.c_str());
    }

    void event(const RunEvent &e)
    {
        std::string data(reinterpret_cast<const char *>(e.data), e.size);
        if (log_)
            log_event(e, data);
        switch (e.kind) {
        case RUN_PORT_MAPPED:
            asked_[e.com] = e.text;
            break;
        case RUN_BYTES_HANDED:
            if (args_.verbose)
                say("sends " + printable(data));
            if (!operator_.downloading)
                answers_[e.com].push_back(Record::Answer{data, ""});
            break;
        case RUN_BYTES_RECEIVED:
            if (args_.verbose && !data.empty())
                say("receives " + printable(data));
            if (!operator_.downloading && !answers_[e.com].empty())
                answers_[e.com].back().reply += data;
            break;
        case RUN_BYTES_LEFT:
            if (image_ >= 0) {
                images_[image_].sent += static_cast<uint64_t>(e.value);
                progress();
            }
            break;
        case RUN_FILE_OPENED: {
            Image i;
            i.img.name = e.text;
            i.img.bytes = static_cast<uint64_t>(e.value);
            i.digest.reset(new Sha256);
            images_.push_back(std::move(i));
            image_ = static_cast<int>(images_.size()) - 1;
            break;
        }
        case RUN_FILE_READ:
            if (image_ >= 0)
                images_[image_].digest->add(e.data, e.size);
            break;
        case RUN_FILE_CLOSED:
            if (image_ >= 0)
                images_[image_].closed = true;
            break;
        case RUN_PANE:
            if (e.value == 1) {
                if (image_ >= 0 && images_[image_].closed)
                    image_ = -1;  // the image's step has ended
                if (*e.text)
                    say(printable(e.text));
            }
            break;
        default:
            break;
        }
    }

    void log_event(const RunEvent &e, const std::string &data)
    {
        nlohmann::ordered_json j = {{"event", run_event_name(e.kind)}, {"com", e.com}, {"value", e.value}};
        if (*e.text)
            j["text"] = e.text;
        if (*e.detail)
            j["detail"] = e.detail;
        if (e.size)
            j["data"] = data;
        std::fprintf(log_, "%s\n", j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    }

    void progress()
    {
        const Image &i = images_[image_];
        const driver::StepFacts *step = program_.record().last_step();
        nsec now = program_.now();
        ProgressFigures f;
        f.step = images_.size();  // each image is sent in a step of its own
        f.name = i.img.name;
        f.sent = i.sent;
        f.size = i.img.bytes;
        f.elapsed = step && now > step->started ? static_cast<double>(now - step->started) / kSec : 0;
        f.limit = step ? step->step.time_limit : 0;
        std::string line = progress_.update(f, static_cast<double>(now) / kSec);
        if (line.empty())
            return;
        if (console_) {
            // Padded: a shorter line than the last one leaves none of it.
            std::string shown = prefix() + line;
            std::fprintf(stderr, "\r%-*s", static_cast<int>(std::max(shown.size(), drawn_width_)), shown.c_str());
            drawn_width_ = shown.size();
            drawn_ = true;
        } else {
            std::fprintf(stderr, "%s%s\n", prefix().c_str(), line.c_str());
        }
    }

    void end_progress()
    {
        if (drawn_)
            std::fputc('\n', stderr);
        drawn_ = false;
        drawn_width_ = 0;
    }

    CommandArgs args_;
    FILE *log_;
    Program program_;
    driver::Operator operator_;
    Record rec_;
    std::map<int, std::string> asked_;
    std::map<int, std::vector<Record::Answer>> answers_;
    std::vector<Image> images_;
    int image_ = -1;
    bool console_ = is_console(stderr);
    bool drawn_ = false;
    size_t drawn_width_ = 0;
    ProgressLine progress_{console_ ? kRedrawEvery : kProgressEvery};
};

int run_windows_command(const CommandArgs &args)
{
    FILE *log = nullptr;
    if (!args.log.empty()) {
        std::string why = log_refusal(args.log);
        if (why.empty() && !(log = std::fopen(args.log.c_str(), "a")))
            why = "--log " + args.log + ": " + std::strerror(errno) + ": name a file that can be written";
        if (!why.empty()) {
            std::fprintf(stderr, "flashdl-cli: %s: nothing sent\n", why.c_str());
            return kExitUsage;
        }
    }
    if (!args.port.empty())
        driver::map_ports({args.port, "none", "none", "none"});
    record_out = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    program_thread = GetCurrentThreadId();
    SetConsoleCtrlHandler(on_console_event, TRUE);
    int status;
    std::string out, advice;
    {
        Run run(args, log);
        status = run.run();
        out = args.json ? record_json(run.record()) : in_words(run.record());
        if (!run.record().advice.empty())
            advice = run.record().port + " (" + run.record().device + "): " + run.record().advice;
    }
    if (!advice.empty())
        std::fprintf(stderr, "flashdl-cli: %s\n", advice.c_str());
    std::printf("%s\n", out.c_str());
    if (std::fflush(stdout) != 0 && status == kExitSuccess)
        status = kExitFailure;  // the record is part of the result
    if (log && std::fclose(log) != 0) {
        std::fprintf(stderr, "flashdl-cli: --log %s: %s\n", args.log.c_str(), std::strerror(errno));
        if (status == kExitSuccess)
            status = kExitFailure;
    }
    SetEvent(record_out);
    return status;
}

}  // namespace
}  // namespace cli
}  // namespace flashdl

int main(int argc, char **argv)
{
    using namespace flashdl;
    using namespace flashdl::cli;
    CommandArgs args = parse_command_args(argc, argv);
    if (args.help || args.version) {
        std::fputs((args.help ? help() : version_text("flashdl-cli", "flashdl.exe without its window")).c_str(), stdout);
        return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
    }
    if (args.error.empty() && args.command == CommandArgs::Command::none)
        args.error = usage_error(kCommandProgram, "the options need a command: --download or --detect");
    if (!args.error.empty()) {
        std::fprintf(stderr, "%s\n", args.error.c_str());
        return kExitUsage;
    }
    return run_windows_command(args);
}
