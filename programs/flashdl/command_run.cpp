#include "command_run.h"

#include "modem_manager.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "DL.h"
#include "catalogue/query.h"
#include "cli.h"
#include "command_text.h"
#include "comm_control.h"
#include "driver.h"
#include "kernel/file_lookup.h"
#include "image_check.h"
#include "model_rows.h"
#include "modem.h"
#include "program_args.h"
#include "record.h"
#include "sha256.h"
#include "stop_signals.h"
#include "trace.h"
#include "verdict.h"

namespace flashdl {
namespace cli {

namespace {

using driver::Program;
using Command = CommandArgs::Command;

const char kSuccess[] = "Modem Download Success!!";
const double kProgressEvery = 5.0;  // seconds between progress lines that are not redrawn

const char *answer_name(int a)
{
    switch (a) {
    case IDYES: return "Yes";
    case IDNO: return "No";
    case IDCANCEL: return "Cancel";
    default: return "OK";
    }
}

int model_by_name(const std::string &name)
{
    for (int m = 0; m < MODEL_COUNT; m++)
        if (Model[m] && name == Model[m])
            return m;
    return -1;
}

// The model button that is checked, or -1.
int checked_model()
{
    for (int m = 0; m < MODEL_COUNT; m++)
        if (Program::checked(ID_MODEL0 + m))
            return m;
    return -1;
}

class Run {
public:
    Run(const CommandArgs &args, const char *version) : args_(args), program_(driver::Clock::real_time)
    {
        rec_.version = version;
        rec_.command = args.command == Command::detect ? "detect" : "download";
        program_.on_pane = [this](int n, const std::string &text, nsec now) { pane(n, text, now); };
        program_.on_box = [this](const headless::Box &b) { box(b); };
        program_.watch = [this](nsec) {
            take_signal();
            return user::kForever;
        };
        program_.wait_for("the start-up detection", [](nsec) { return Program::swept(); }, -1,
                          [this](nsec) { after_sweep(); });
    }

    int run()
    {
        auto start = std::chrono::steady_clock::now();
        trace("exit %d", program_.run());  // as fd_main traces WinMain's end
        end_progress();
        rec_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (stopped_by_) {
            status_ = kExitSignal + stopped_by_;
            rec_.outcome = std::string("stopped by signal ") + user::stop_signal_name(stopped_by_);
            rec_.signal = user::stop_signal_name(stopped_by_);
            rec_.success = false;
        } else if (status_ < 0) {
            // The program ended by itself before the sweep: the start-up
            // probe found no port it could open (its box said so).
            status_ = start_box_.empty() ? kExitFailure : kExitNothingSent;
            rec_.outcome = start_box_.empty() ? "the program ended before the run did" : start_box_;
        }
        rec_.exit_status = status_;
        finish_record();
        return status_;
    }

    const Record &record() const { return rec_; }

private:
    // ---- what the program shows

    std::string device_of(int com) const
    {
        if (!args_.port.empty())
            return com == 1 ? args_.port : "none";
        return mapping_of(com, "/dev", [](const char *n) { return std::getenv(n); });
    }

    // "COM1 (/dev/ttyUSB0): " for the port the system works on now.
    std::string prefix() const
    {
        int com = A_COM >= 0 && A_COM < COM_PORTS ? A_COM + 1 : 0;
        if (!com)
            return "flashdl: ";
        return "COM" + std::to_string(com) + " (" + device_of(com) + "): ";
    }

    void say(const std::string &line)
    {
        end_progress();
        std::fprintf(stderr, "%s%s\n", prefix().c_str(), line.c_str());
    }

    void pane(int n, const std::string &text, nsec now)
    {
        if (n == 1) {
            if (!text.empty())
                say(printable(text));
            image_step(text);
        } else if (n == 2 || n == 3) {
            if (args_.verbose && !text.empty())
                say((n == 2 ? "sends " : "receives ") + printable(text));
            if (!downloading_)
                identification(n, text);
        } else if (n == 4) {
            progress(text, now);
        }
    }

    void box(const headless::Box &b)
    {
        say("box \"" + printable(b.caption) + "\": " + one_line(b.text) + " -> " + answer_name(b.answer));
        if (!Program::main() || !swept_)
            start_box_ = one_line(b.text);
        if (downloading_ && (b.caption == "WARNING" || b.caption == "INDICATION"))
            refused_by_ = b.caption;
    }

    // During the sweep: each identification command and what came back, by port.
    void identification(int n, const std::string &text)
    {
        int com = A_COM + 1;
        if (n == 2) {
            sent_[com] = text;
        } else if (!text.empty()) {
            answers_[com].push_back(Record::Answer{sent_[com], text});
        }
    }

    // An image step has started: the file it sends, noted once with its digest.
    void image_step(const std::string &desc)
    {
        file_.clear();
        if (!downloading_ || model_ < 0 || !DL[model_].ptr)
            return;
        for (const sAT_CMD *s = DL[model_].ptr; s->type != STEP_END; s++) {
            if (s->type != STEP_FILE || desc != s->desc)
                continue;
            file_ = s->cmd;
            file_size_ = 0;
            last_progress_ = 0;  // a new step's first figures at once
            if (hashed_.insert(file_).second) {
                Record::Image img;
                img.name = file_;
                // The file the system opens: its name in any letter case.
                FileLookup found = find_file("", file_);
                if (sha256_file(found.path.empty() ? file_ : found.path, &img.bytes, &img.sha256))
                    rec_.images.push_back(img);
            }
            for (const Record::Image &i : rec_.images)
                if (i.name == file_)
                    file_size_ = i.bytes;
            return;
        }
    }

    void progress(const std::string &text, nsec now)
    {
        long tx = 0, rx = 0, left = 0;
        if (file_.empty() || std::sscanf(text.c_str(), "Tx=%ld bytes,Rx=%ld bytes,Remainder Time=%ld", &tx, &rx, &left) != 3)
            return;
        char line[256];
        int percent = file_size_ ? static_cast<int>(100.0 * static_cast<double>(tx) / static_cast<double>(file_size_)) : 0;
        std::snprintf(line, sizeof line, "%s %ld of %llu bytes (%d%%), %ld s left", file_.c_str(), tx,
                      static_cast<unsigned long long>(file_size_), percent, left);
        if (tty_) {
            std::fprintf(stderr, "\r%s%s\033[K", prefix().c_str(), line);
            drawn_ = true;
        } else if (!last_progress_ || now - last_progress_ >= static_cast<nsec>(kProgressEvery * kSec)) {
            std::fprintf(stderr, "%s%s\n", prefix().c_str(), line);
            last_progress_ = now ? now : 1;
        }
    }

    void end_progress()
    {
        if (drawn_)
            std::fputc('\n', stderr);
        drawn_ = false;
    }

    // ---- what the operator does

    void take_signal()
    {
        int sig = user::stop_signal_take();
        if (!sig || stopped_by_ || program_.steps_done())
            return;
        if (downloading_ && !Program::running())
            return;  // the run has ended already: its outcome stands
        stopped_by_ = sig;
        program_.clear_steps();
        if (Program::running())
            Program::click(ID_STOP);
    }

    void after_sweep()
    {
        swept_ = true;
        std::string p0 = Program::pane(0);
        int com = 0;
        char name[256] = "";
        std::sscanf(p0.c_str(), "COM%d : %255[^\n]", &com, name);
        bool usable = com >= 1 && com <= 4 && Program::enabled(ID_COM1 + com - 1);
        int found = model_by_name(name);
        if (usable) {
            rec_.port = "COM" + std::to_string(com);
            rec_.device = device_of(com);
            rec_.identification = answers_[com];
        }
        rec_.identified = usable && found >= 0;
        if (rec_.identified)
            set_model(found);
        if (args_.command == Command::detect) {
            if (!usable) {
                status_ = kExitNothingSent;
                rec_.outcome = Program::pane(1) == "No any COM port can be detect!!"
                                   ? Program::pane(1)
                                   : "no modem answered on any port";
            } else {
                status_ = rec_.identified ? kExitSuccess : kExitFailure;
                rec_.outcome = p0;
            }
            rec_.success = status_ == kExitSuccess;
            return;
        }
        if (!args_.model.empty()) {
            int want = CatalogueModel(args_.model.c_str());
            if (rec_.identified && want != found && !args_.force) {
                status_ = kExitNothingSent;
                rec_.outcome = rec_.port + " holds the " + Model[found] + " (" + CatalogueToken(found) +
                               "), not the " + Model[want] + " (" + CatalogueToken(want) +
                               ") of --model: nothing sent; --force downloads it all the same";
                say(rec_.outcome);
                return;
            }
            Program::click(CatalogueButton(want));
            Program::answer(true);
        } else {
            Program::answer(false);
        }
        // Unidentified and no --model: the system asks, and is told No.
        if (rec_.identified || !args_.model.empty())
            set_model(checked_model());
        if (model_ >= 0 && images_faulty())
            return;
        downloading_ = true;
        Program::click(ID_DOWNLOAD);
        program_.wait_for("the end of the download", [](nsec) { return !Program::running(); }, -1,
                          [this](nsec) { after_download(); });
    }

    // Every file the script will send, looked at before its first byte goes
    // out: a fault found later would leave the modem in its loader.
    bool images_faulty()
    {
        images::ImageFault f = images::check_model_images(model_, ".");
        if (!f)
            return false;
        status_ = kExitNothingSent;
        rec_.image_check = {f.file, f.path, f.line, f.what};
        rec_.outcome = images::fault_text(f) + ": nothing sent; mend or replace the file and run again";
        say(printable(rec_.outcome));
        return true;
    }

    void set_model(int m)
    {
        model_ = m;
        rec_.model = m >= 0 ? CatalogueToken(m) : "";
        rec_.model_name = m >= 0 && Model[m] ? Model[m] : "";
    }

    void after_download()
    {
        if (refused_by_ == "WARNING") {
            status_ = kExitNothingSent;
            rec_.outcome = rec_.port + ": the modem's model is not known (the sweep did not identify it): nothing "
                                       "sent; name it with --model TOKEN";
        } else if (refused_by_ == "INDICATION") {
            status_ = kExitNothingSent;
            rec_.outcome = "no usable port: no modem answered at start-up; turn it on, check its cable and run "
                           "again: nothing sent";
        } else {
            rec_.outcome = Program::pane(1);
            rec_.success = rec_.outcome == kSuccess;
            status_ = rec_.success ? kExitSuccess : kExitFailure;
        }
        if (status_ == kExitNothingSent)
            say(rec_.outcome);
    }

    void finish_record()
    {
        int com = rec_.port.empty() ? 0 : rec_.port[3] - '0';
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
    Record rec_;
    int status_ = -1;
    int stopped_by_ = 0;
    bool swept_ = false;
    bool downloading_ = false;
    std::string refused_by_;
    std::string start_box_;
    int model_ = -1;
    std::map<int, std::string> sent_;
    std::map<int, std::vector<Record::Answer>> answers_;
    std::set<std::string> hashed_;
    std::string file_;
    uint64_t file_size_ = 0;
    bool tty_ = isatty(2);
    bool drawn_ = false;
    nsec last_progress_ = 0;
};

}  // namespace

int run_command(const CommandArgs &args, const char *version)
{
    const char *log = !args.log.empty() ? args.log.c_str() : std::getenv("FLASHDL_TRACE");
    if (log && *log) {
        FILE *f = std::fopen(log, "a");
        if (!f) {
            std::fprintf(stderr, "flashdl: --log %s: %s: name a file that can be written\n", log, std::strerror(errno));
            return kExitUsage;
        }
        std::fclose(f);
        trace_to_file(log);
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
    std::printf("%s\n", out.c_str());
    if (std::fflush(stdout) != 0 && status == kExitSuccess)
        status = kExitFailure;  // the record is part of the result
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
        std::fputs(help.c_str(), stdout);
        return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
    }
    if (args.version) {
        std::fputs(version_text().c_str(), stdout);
        return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
    }
    if (!args.error.empty()) {
        std::fprintf(stderr, "%s\n", args.error.c_str());
        return kExitUsage;
    }
    if (args.command == CommandArgs::Command::none) {
        if (window)
            *window = args;
        return -1;
    }
    return run_command(args, program_version());
}

}  // namespace cli
}  // namespace flashdl
