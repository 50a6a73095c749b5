// flashdl-scenario FILE: runs the whole program headless, on the virtual
// clock, with simulated modems, in a fresh working directory, and checks
// what an operator would see. Exit 0: every expectation held; 1: one did
// not; 2: the scenario is malformed or cannot be set up.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DL.h"
#include "comm_control.h"
#include "driver.h"
#include "faults.h"
#include "headless.h"
#include "image_writer.h"
#include "modem.h"
#include "program_args.h"
#include "scenario.h"
#include "trace.h"

namespace fs = std::filesystem;
using namespace flashdl;
using scenario::Fault;
using scenario::Op;
using scenario::Statement;

namespace {

nsec seconds(double s) { return static_cast<nsec>(s * 1e9 + 0.5); }

std::string shown(const std::string &s) { return trace_quote(s.data(), s.size()); }

// Call order matters: setup(), then play(), then the program's run, then after_exit(). The steps
// that play() queues keep references into prog_ and a pointer to this object, so neither may move
// or change while the program runs. finish() ends the process from whichever of these paths
// reaches it first.
class Runner {
public:
    Runner(std::string file, std::vector<Statement> prog) : file_(std::move(file)), prog_(std::move(prog)) {}

    // Sets the stage: the working directory, its files, the port mappings.
    bool setup(std::string *why)
    {
        // A writable array, because mkdtemp puts the chosen name in place of the X's.
        char dir[] = "/tmp/flashdl-scenario-XXXXXX";
        if (!mkdtemp(dir)) {
            *why = "cannot make a working directory";
            return false;
        }
        // Kept before chdir is tried, so that cleanup() can remove the folder even when entering
        // it fails.
        dir_ = dir;
        if (chdir(dir) != 0) {
            *why = "cannot enter " + dir_;
            return false;
        }
        // Slot 0 is unused, so a COM number is the index as it stands. A port without a statement
        // stays "none", and of two statements for one port the later wins.
        std::string mapping[kComPorts + 1] = {"", "none", "none", "none", "none"};  // by COM number
        for (const Statement &s : prog_) {
            std::string content, err;
            switch (s.op) {
            case Op::Com: {
                // The parsed result is dropped: parsing here only lets a bad mapping be reported
                // with its line. The text itself is what comm_map_port gets below.
                PortMapping m;
                if (!comm_parse_mapping(s.text, &m, &err)) {
                    *why = std::to_string(s.line) + ": " + err;
                    return false;
                }
                mapping[s.n] = s.text;
                break;
            }
            case Op::Image:
                // The third argument is the statement's line, so it stays the same from run to run
                // and differs between two image statements of one scenario.
                if (!image_for_name(s.text, static_cast<size_t>(s.count), static_cast<uint32_t>(s.line), &content,
                                    &err)) {
                    *why = std::to_string(s.line) + ": " + err;
                    return false;
                }
                if (!write(s.text, content)) {
                    *why = std::to_string(s.line) + ": cannot write " + s.text;
                    return false;
                }
                break;
            case Op::File:
                if (!write(s.text, corrupt_file(s.text, static_cast<size_t>(s.count)))) {
                    *why = std::to_string(s.line) + ": cannot write " + s.text;
                    return false;
                }
                break;
            default:
                break;
            }
        }
        // Mapped only after the whole loop, so a scenario that fails to set up leaves the ports as
        // they were.
        for (int n = 1; n <= kComPorts; n++)
            comm_map_port(n, mapping[n]);
        return true;
    }

    // Does nothing until a folder has been made. The error code overload keeps a failed removal
    // from throwing, and the failure is ignored: the result of the scenario does not hang on it.
    void cleanup()
    {
        std::error_code ec;
        if (!dir_.empty())
            fs::remove_all(dir_, ec);
    }

    // The statements as the operator's steps: a time, a wait or an "until"
    // holds the steps after it back; an action lets the program settle
    // before the next statement; checks follow one another at once.
    void play(driver::Program *program)
    {
        for (size_t i = 0; i < prog_.size(); i++) {
            // A reference into prog_, not a copy: the lambdas below capture it and run long after
            // this loop has ended.
            const Statement &s = prog_[i];
            driver::Step step;
            step.what = "line " + std::to_string(s.line);
            // Off by default, so that a row of checks sees the program at one and the same moment;
            // only the actions below turn it on.
            step.settle = false;
            switch (s.op) {
            case Op::At:
                step.at = seconds(s.seconds);
                break;
            case Op::Wait:
                step.after = s.seconds;
                break;
            case Op::Until:
                step.ready = [this, &s](nsec) { return pane_text(s.n) == s.text; };
                step.within = s.seconds;
                // A missed "until" ends the scenario at once, since the statements after it count
                // on the state it waited for. A failed check only records its failure and lets the
                // run go on.
                step.give_up = [this, &s] {
                    fail(s, "pane " + std::to_string(s.n) + " " + shown(s.text), shown(pane_text(s.n)));
                    finish();
                };
                break;
            case Op::Click:
            case Op::Close:
            case Op::Fault:
                step.act = [this, &s](nsec now) { act(s, now); };
                step.settle = true;  // let the program settle at this same time
                break;
            // Besides the expectations this takes in the answers, which check() carries out, and
            // the set-up statements, which it passes over.
            default:
                step.act = [this, &s](nsec) { check(s); };
                break;
            }
            // At, Wait and Until have no act of their own, yet they too must move pc_ on, so every
            // step gets this wrapper around a possibly empty function. pc_ moves after the act:
            // once statement 4 has been played it is 5, and that is where after_exit() resumes if
            // the program ends there.
            auto done = std::move(step.act);
            step.act = [this, i, done](nsec now) {
                if (done)
                    done(now);
                pc_ = i + 1;
            };
            program->then(std::move(step));
        }
        // With the statements used up the process ends from inside the run, even if the program's
        // window is still open.
        program->when_done = [this](nsec) { finish(); };
    }

    // After the program has ended: times do nothing, expectations still hold.
    void after_exit()
    {
        // Set before the loop, because from here on main_window() must give null: panes then read
        // as empty and buttons as absent.
        exited_ = true;
        for (; pc_ < prog_.size(); pc_++) {
            const Statement &s = prog_[pc_];
            if (s.op == Op::Until) {
                // Nothing can change a pane any more, so one look decides and the time limit plays
                // no part.
                if (pane_text(s.n) != s.text) {
                    fail(s, "pane " + std::to_string(s.n) + " " + shown(s.text), "the program has ended");
                    finish();
                }
            } else if (!(s.op == Op::At || s.op == Op::Wait || s.op == Op::Click || s.op == Op::Close ||
                         s.op == Op::Fault)) {
                check(s);
            }
        }
        finish();
    }

    // Called from inside the program's own callbacks, so it cannot unwind to main. _exit runs no
    // destructors and flushes no stdio buffers, which is why the output is flushed and the folder
    // removed by hand first. The status is 1 as soon as one failure was recorded.
    [[noreturn]] void finish()
    {
        fflush(stdout);
        for (const std::string &f : failures_)
            printf("%s\n", f.c_str());
        fflush(stdout);
        cleanup();
        _exit(failures_.empty() ? 0 : 1);
    }

private:
    // A scenario run on files that are not what it says would prove nothing.
    static bool write(const std::string &name, const std::string &content)
    {
        std::ofstream f(name, std::ios::binary);
        f << content;
        // Closed before the test: buffered bytes may reach the disk only now, so a full disk might
        // not show earlier.
        f.close();
        return !f.fail();
    }

    // Looked up afresh on each call rather than kept, so a window that has gone is noticed.
    // button() and pane_text() both go through here.
    HWND main_window() const { return exited_ ? nullptr : headless::top_window("Modem"); }
    HWND button(int id) const { return main_window() ? headless::child(main_window(), id) : nullptr; }
    std::string pane_text(int n) const
    {
        HWND m = main_window();
        HWND p = m ? headless::pane(m, n) : nullptr;
        return p ? headless::text(p) : "";
    }

    // Records the failure itself when the port has no simulated modem; callers only have to skip
    // their work on null.
    Modem *modem(const Statement &s)
    {
        Modem *m = as_modem(sim_port_endpoint(s.n));
        if (!m)
            fail(s, "a simulated modem on COM" + std::to_string(s.n), "none");
        return m;
    }

    void fail(const Statement &s, const std::string &expected, const std::string &got)
    {
        failures_.push_back(file_ + ":" + std::to_string(s.line) + ": expected " + expected + ", got " + got);
    }

    // A click on a missing button, or a close without a window, does nothing and is no failure in
    // itself; it takes a later expectation to show it.
    void act(const Statement &s, nsec now)
    {
        if (s.op == Op::Click) {
            HWND b = button(s.n);
            if (b)
                headless::click(b);
        } else if (s.op == Op::Close) {
            if (main_window())
                headless::close(main_window());
        } else {
            fault(s, now);
        }
    }

    void fault(const Statement &s, nsec now)
    {
        // Every kind in kFaults has its case: a new kind fails the build here.
        Modem *m;
        switch (s.fault) {
        case Fault::Unplug:
            // The port is unplugged whether or not a simulated modem is behind it. as_modem is
            // used directly instead of modem(), so a port without one records no failure here,
            // unlike the line faults below.
            comm_unplug(s.n);
            if ((m = as_modem(sim_port_endpoint(s.n))))
                m->unplug();
            break;
        case Fault::WriteError: comm_fail(s.n, CommOp::write_file); break;
        case Fault::ReadError: comm_fail(s.n, CommOp::read_file); break;
        case Fault::DsrOff: if ((m = modem(s))) m->set_dsr(false); break;
        case Fault::DsrOn: if ((m = modem(s))) m->set_dsr(true); break;
        case Fault::CtsOff: if ((m = modem(s))) m->set_cts(false); break;
        case Fault::CtsOn: if ((m = modem(s))) m->set_cts(true); break;
        case Fault::Silent: if ((m = modem(s))) m->go_silent(); break;
        case Fault::Garbage: if ((m = modem(s))) m->send_garbage(now); break;
        }
    }

    // The caller has already made `holds` false for a missing button, so "unchecked" and
    // "disabled" fail for it as well; the button is looked up again only to word the message.
    void expect_state(const Statement &s, const char *what, bool holds)
    {
        if (!holds)
            fail(s, std::string(what) + " " + std::to_string(s.n), button(s.n) ? "not so" : "no such button");
    }

    void check(const Statement &s)
    {
        const auto &boxes = headless::boxes();
        switch (s.op) {
        case Op::Start:
        case Op::Com:
        case Op::Image:
        case Op::File:
            break;
        case Op::Answer:
            // Not a check but an answer left for a box still to come, so the statement belongs
            // before the action that raises the box.
            headless::answer_next(s.yes ? IDYES : IDNO);
            break;
        case Op::ExpectPane:
            if (pane_text(s.n) != s.text)
                fail(s, "pane " + std::to_string(s.n) + " " + shown(s.text), shown(pane_text(s.n)));
            break;
        case Op::ExpectPaneContains:
            if (pane_text(s.n).find(s.text) == std::string::npos)
                fail(s, "pane " + std::to_string(s.n) + " containing " + shown(s.text), shown(pane_text(s.n)));
            break;
        case Op::ExpectChecked:
            expect_state(s, "checked", button(s.n) && headless::check(button(s.n)) == BST_CHECKED);
            break;
        case Op::ExpectUnchecked:
            expect_state(s, "unchecked", button(s.n) && headless::check(button(s.n)) == BST_UNCHECKED);
            break;
        case Op::ExpectEnabled:
            expect_state(s, "enabled", button(s.n) && headless::enabled(button(s.n)));
            break;
        case Op::ExpectDisabled:
            expect_state(s, "disabled", button(s.n) && !headless::enabled(button(s.n)));
            break;
        // Looks only at boxes shown since the last box expectation, then counts them all as seen,
        // matched or not. With boxes_seen_ at 1 and three boxes shown, entries 1 and 2 are
        // searched and boxes_seen_ becomes 3, so a second expectation cannot match either of them
        // again.
        case Op::ExpectBox: {
            bool seen = false;
            std::string got;
            for (size_t i = boxes_seen_; i < boxes.size(); i++) {
                seen = seen || boxes[i].text == s.text;
                got += (got.empty() ? "" : ", ") + shown(boxes[i].text);
            }
            if (!seen)
                fail(s, "a box " + shown(s.text), got.empty() ? "no box" : got);
            boxes_seen_ = boxes.size();
            break;
        }
        case Op::ExpectNoBox:
            if (boxes.size() > boxes_seen_)
                fail(s, "no box", "a box " + shown(boxes[boxes_seen_].text));
            // Moves on after a failure too, so that one unexpected box is not reported by each
            // later statement.
            boxes_seen_ = boxes.size();
            break;
        case Op::ExpectTitle: {
            std::string t = main_window() ? headless::text(main_window()) : "no window";
            if (t != s.text)
                fail(s, "title " + shown(s.text), shown(t));
            break;
        }
        case Op::ExpectRunning:
            if (!main_window())
                fail(s, "the program running", "it has ended");
            break;
        case Op::ExpectExited:
            if (main_window())
                fail(s, "the program ended", "it is running");
            break;
        case Op::ExpectImage:
            if (Modem *m = modem(s)) {
                std::string why;
                if (!m->flash_holds_image(s.name, &why))
                    fail(s, "COM" + std::to_string(s.n) + "'s flash to hold " + s.name, why);
            }
            break;
        case Op::ExpectNoImage:
            if (Modem *m = modem(s)) {
                // Even a partly written image fails this: the count has to be zero.
                if (m->flash().bytes_written)
                    fail(s, "nothing written into COM" + std::to_string(s.n) + "'s flash",
                         std::to_string(m->flash().bytes_written) + " bytes of it written");
            }
            break;
        case Op::ExpectSent:
            if (Modem *m = modem(s)) {
                // The modem keeps only the recent dialogue, not the images.
                const std::string &recent = m->received();
                if (recent.find(s.text) == std::string::npos)
                    fail(s, "COM" + std::to_string(s.n) + " to have received " + shown(s.text),
                         std::to_string(recent.size()) + " bytes of dialogue without it");
            }
            break;
        case Op::ExpectCommands:
            if (Modem *m = modem(s)) {
                // The number must match exactly; more commands fail as well as fewer.
                if (m->commands_heard() != s.count)
                    fail(s, std::to_string(s.count) + " commands heard on COM" + std::to_string(s.n),
                         std::to_string(m->commands_heard()));
            }
            break;
        // The times, waits, actions and faults do not come here: play() and after_exit() sort them
        // out first.
        default:
            break;
        }
    }

    std::string file_;
    std::vector<Statement> prog_;
    std::string dir_;
    size_t pc_ = 0;  // the first statement not yet played
    // How many entries of headless::boxes() the box expectations have dealt with; it never goes
    // back.
    size_t boxes_seen_ = 0;
    bool exited_ = false;
    std::vector<std::string> failures_;
};

}  // namespace

// --help and --version, and an option where the file goes: answered before the run.
static int answer_arguments(int argc, char **argv, std::string *file)
{
    static const char kName[] = "flashdl-scenario";
    ProgramArgs args = parse_program_args(argc, argv, Program{kName, {}, true});
    int answered = answer(
        args,
        "Usage: flashdl-scenario FILE\n"
        "       flashdl-scenario --help | --version\n"
        "\n"
        "Runs the whole program headless, on the virtual clock, with simulated\n"
        "modems, in a fresh temporary folder, as the scenario FILE says; prints the\n"
        "trace, then one line per expectation that failed. The statements are listed\n"
        "at the top of devtools/flashdl-scenario/scenario.h.\n"
        "\n"
        "Exit status: 0 when every expectation held, 1 when one failed, 2 for a\n"
        "malformed scenario, one that cannot be set up, or a wrong argument.\n",
        version_text(kName, "Scenarios of the whole program, headless, in virtual time."));
    if (answered >= 0)
        return answered;
    if (args.operands.size() != 1)
        return bad_argument(kName, args.operands.empty() ? "no scenario FILE given" : "one scenario FILE only");
    *file = args.operands[0];
    // Negative means carry on with the run; zero or more is the exit status main returns at once.
    return -1;
}

int main(int argc, char **argv)
{
    std::string file;
    int answered = answer_arguments(argc, argv, &file);
    if (answered >= 0)
        return answered;
    // Opened before setup() changes the working directory, so a relative name is still taken from
    // the caller's folder.
    std::ifstream in(file.c_str());
    if (!in) {
        fprintf(stderr, "%s: cannot read\n", file.c_str());
        return 2;
    }
    comm_set_endpoint_factory(modem_endpoint_create);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<Statement> prog;
    std::string why;
    if (!scenario::parse(text.str(), &prog, &why)) {
        // The message begins with the line number where there is one, so this prints the usual
        // file:line: form.
        fprintf(stderr, "%s:%s\n", file.c_str(), why.c_str());
        return 2;
    }
    // The working directory changes: keep the scenario's own name for messages.
    Runner runner(file.c_str(), prog);
    if (!runner.setup(&why)) {
        fprintf(stderr, "%s:%s\n", file.c_str(), why.c_str());
        // Runner has no destructor to do this, and a set-up that failed halfway may have left a
        // folder with files in it.
        runner.cleanup();
        return 2;
    }
    driver::Program program;
    runner.play(&program);
    // Returns only if the program ends before the statements do; otherwise finish() has already
    // ended the process.
    int rc = program.run();
    trace("exit %d", rc);
    // Does not return. The exit status comes from the recorded failures, while the program's own
    // rc goes only into the trace.
    runner.after_exit();
}
