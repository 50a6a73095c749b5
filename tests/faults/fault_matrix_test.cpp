// What a run does when something goes wrong, for both loader families and at
// every kind of step, through the whole program: each row checks the text the
// operator reads, that every port and file is closed afterwards, that
// "Modem Download Success!!" is shown only when the modem's memories hold the
// images, and that DETECT and DOWNLOAD straight after the failure succeed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "cabled_modem.h"
#include "faults.h"
#include "image_writer.h"
#include "trace.h"
#include "port_variables.h"

namespace flashdl {
namespace faults {
namespace {

const char kSuccess[] = "Modem Download Success!!";

// The kinds of step a fault can meet.
enum class At { Open, Command, Boot, Firmware, Wait, FinalReset };

const char *Name(At a)
{
    switch (a) {
    case At::Open: return "before DOWNLOAD";
    case At::Command: return "first command";
    case At::Boot: return "boot image";
    case At::Firmware: return "firmware image";
    case At::Wait: return "wait";
    case At::FinalReset: return "final reset";
    }
    return "?";
}

struct Stage {
    At at;
    int step;      // index in the model's script
    double delay;  // seconds into the step
};

struct Family {
    const char *name;
    const char *token;
    const char *pane0;
    sAT_CMD *script;
    const char *boot;  // null: the family has no boot image
    const char *firmware;
    std::vector<Stage> stages;
};

// The S-record family with its first-stage boot image, and the HEX family.
const Family kFamilies[] = {
    {"S-record", "VRNR2", "COM1 : 2M VRN-R2 Modem", VRNR2_cmd, "BOOT2M01.S37", "VRNR2FW.S37",
     {{At::Command, 0, 0}, {At::Boot, 2, 0.5}, {At::Firmware, 3, 1.0}, {At::Wait, 4, 2.0}, {At::FinalReset, 6, 0}}},
    {"HEX", "VRNT0", "COM1 : T5 VRN-T0 Modem", VRNT0_cmd, nullptr, "VRNT0FW.HEX",
     {{At::Command, 0, 0}, {At::Firmware, 4, 1.0}, {At::Wait, 5, 1.0}, {At::FinalReset, 9, 0}}},
};


// Each row of a table is a fresh program on a fresh comm layer: the rows call
// SetUp and TearDown themselves.
class FaultMatrix : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char dir[] = "/tmp/flashdl-faults-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        ASSERT_EQ(chdir(dir), 0);
    }

    void SetUp() override
    {
        comm_reset();
        comm_set_endpoint_factory([](const std::string &setting, std::string *why) -> std::unique_ptr<SimEndpoint> {
            const ModelInfo *m = nullptr;
            ModemOptions o;
            if (!parse_modem_setting(setting, &m, &o, why))
                return nullptr;
            return std::make_unique<CabledModem>(m, o);
        });
        trace_to_file("/dev/null");
        headless::start();
    }

    void TearDown() override
    {
        comm_reset();
        trace_to_file(nullptr);
    }

    void Use(const Family &f)
    {
        family_ = &f;
        heard_before_sweep_ = 0;
        comm_map_port(1, std::string("sim:") + f.token);
        for (int n = 2; n <= kComPorts; n++)
            comm_map_port(n, "none");
        unlink(f.firmware);
        if (f.boot)
            unlink(f.boot);
    }

    static void Write(const char *name, const std::string &bytes) { std::ofstream(name, std::ios::binary) << bytes; }

    static void WriteImage(const char *name, size_t bytes)
    {
        std::string content, why;
        ASSERT_TRUE(image_for_name(name, bytes, 7, &content, &why)) << name << ": " << why;
        Write(name, content);
    }

    void WriteImages(size_t boot, size_t firmware)
    {
        if (family_->boot)
            WriteImage(family_->boot, boot);
        WriteImage(family_->firmware, firmware);
    }

    static CabledModem *cabled() { return static_cast<CabledModem *>(sim_port_endpoint(1)); }

    // ---- the operator's script

    static Action Click(int id, const char *what)
    {
        return {std::string("a click on ") + what, [](nsec) { return true; },
                [id](nsec) { headless::click_id(Main(), id); }, 0};
    }
    static Action Pause(double s) { return {"a pause", nullptr, nullptr, 0, s}; }
    static Action Do(const std::string &what, std::function<void(nsec)> act)
    {
        return {what, [](nsec) { return true; }, std::move(act), 0};
    }
    // A sweep over: the modem was asked who it is since the sweep began (or
    // since it was powered), and pane 0 names it. Pane 0 alone could still
    // show what an earlier sweep found.
    Action Detected() const
    {
        const char *want = family_->pane0;
        const int *since = &heard_before_sweep_;
        return {std::string("a sweep that the modem hears, and \"") + want + "\"",
                [want, since](nsec) {
                    return Main() && !StartFlag && Pane(0) == want && cabled()->modem().commands_heard() > *since &&
                           cabled()->modem().commands().back().text.rfind("I", 0) == 0;
                },
                nullptr, 30};
    }
    // DETECT MODEM, from the modem's count of commands at the click.
    Action ClickDetect()
    {
        return {"a click on DETECT MODEM", [](nsec) { return true; }, [this](nsec) {
                    heard_before_sweep_ = cabled()->modem().commands_heard();
                    headless::click_id(Main(), ID_DETECT);
                },
                0};
    }
    Action AtStep(int step) const
    {
        sAT_CMD *st = &family_->script[step];
        return {std::string("step ") + std::to_string(step),
                [st](nsec) { return StartFlag && A_COM == 0 && Com[0].ptr == st; }, nullptr, 120};
    }
    // The run has ended: note what the operator reads, and what is left open.
    Action Ended(std::string *text, std::string *left_open) const
    {
        return {"the run to end", [](nsec) { return !StartFlag; },
                [this, text, left_open](nsec) {
                    *text = Pane(1);
                    *left_open = LeftOpen();
                },
                300};
    }

    // The start-up sweep, a note of the handles of the idle program, then
    // `before_click`, and DOWNLOAD.
    std::vector<Action> StartDownload(std::vector<Action> before_click = {})
    {
        std::vector<Action> script = {Detected(),
                                      Do("a count of handles", [this](nsec) { idle_handles_ = comm_handle_count(); })};
        for (Action &a : before_click)
            script.push_back(std::move(a));
        script.push_back(Click(ID_DOWNLOAD, "DOWNLOAD"));
        return script;
    }

    // What should be closed after a run and is not; "" when all is.
    std::string LeftOpen() const
    {
        std::string s;
        for (int i = 0; i < COM_PORTS; i++) {
            if (Com[i].Use)
                s += " COM" + std::to_string(i + 1) + " open;";
            if (Com[i].fp)
                s += " an image of COM" + std::to_string(i + 1) + " open;";
        }
        if (comm_handle_count() != idle_handles_)
            s += " " + std::to_string(comm_handle_count()) + " handles where the idle program had " +
                 std::to_string(idle_handles_) + ";";
        return s;
    }

    // Why the modem's memories do not hold the images, or "".
    std::string NotFlashed() const
    {
        std::string why;
        // The proof reads the files: a FIFO in their place would hold the test.
        struct stat st;
        for (const char *f : {family_->boot, family_->firmware})
            if (f && (stat(f, &st) != 0 || !S_ISREG(st.st_mode)))
                return std::string(f) + " is no image";
        if (family_->boot && !cabled()->modem().boot_ram_holds_image(family_->boot, &why))
            return "boot RAM: " + why;
        if (!cabled()->modem().flash_holds_image(family_->firmware, &why))
            return "flash: " + why;
        return "";
    }

    // What a failed run and the retry after its mend leave for the checks.
    struct Outcome {
        std::string failure;  // of the script itself: a wait that gave up
        std::string text, left_open, not_flashed;
        std::string retry_text, retry_left_open, retry_not_flashed;
    };

    // After a failed run: what it left, `mend`, then DETECT and DOWNLOAD to
    // the end, and what that left.
    void AfterFailure(std::vector<Action> *script, Outcome *o, Action mend)
    {
        script->push_back(Ended(&o->text, &o->left_open));
        script->push_back(Do("a look at the flash", [this, o](nsec) { o->not_flashed = NotFlashed(); }));
        script->push_back(std::move(mend));
        script->push_back(ClickDetect());
        script->push_back(Detected());
        script->push_back(Click(ID_DOWNLOAD, "DOWNLOAD"));
        script->push_back(Ended(&o->retry_text, &o->retry_left_open));
        script->push_back(Do("a look at the flash", [this, o](nsec) { o->retry_not_flashed = NotFlashed(); }));
    }

    // The checks every failing row shares, and a line of the outcome table.
    void CheckFailure(const std::string &row, const std::string &expect, const Outcome &o)
    {
        SCOPED_TRACE(row);
        EXPECT_EQ(o.failure, "");
        EXPECT_EQ(o.text, expect);
        EXPECT_EQ(o.left_open, "");
        if (o.text == kSuccess) {
            EXPECT_EQ(o.not_flashed, "") << "success shown for images the modem does not hold";
        }
        EXPECT_EQ(o.retry_text, kSuccess);
        EXPECT_EQ(o.retry_left_open, "");
        EXPECT_EQ(o.retry_not_flashed, "");
        printf("  %-44s -> \"%s\"%s; retry: \"%s\"\n", row.c_str(), o.text.c_str(),
               o.left_open.empty() ? ", all closed" : o.left_open.c_str(), o.retry_text.c_str());
    }

    const Family *family_ = nullptr;
    size_t idle_handles_ = 0;
    int heard_before_sweep_ = 0;  // the start-up sweep: from the modem's power-on
};

// ---- faults on the line and in the modem, at every kind of step

enum class Fault { DsrDrop, CtsDrop, CtsHeld, WriteError, ReadError, Unplug, Silent, GarbageIn, GarbageOut };

struct FaultInfo {
    Fault fault;
    const char *name;
};
const FaultInfo kFaults[] = {
    {Fault::DsrDrop, "DSR drop"},           {Fault::CtsDrop, "CTS drop"},
    {Fault::WriteError, "write error"},     {Fault::ReadError, "read error"},
    {Fault::Unplug, "unplug"},              {Fault::Silent, "modem silent"},
    {Fault::GarbageIn, "garbage from the modem"}, {Fault::GarbageOut, "garbage to the modem"},
};

void Inject(Fault f, nsec now)
{
    CabledModem *b = static_cast<CabledModem *>(sim_port_endpoint(1));
    switch (f) {
    case Fault::DsrDrop: b->modem().set_dsr(false); break;
    case Fault::CtsDrop:
    case Fault::CtsHeld: b->modem().set_cts(false); break;
    case Fault::WriteError: comm_fail(1, CommOp::write_file); break;
    case Fault::ReadError: comm_fail(1, CommOp::read_file); break;
    case Fault::Unplug:
        comm_unplug(1);
        b->modem().unplug();
        break;
    case Fault::Silent: b->modem().go_silent(); break;
    case Fault::GarbageIn: b->modem().send_garbage(now); break;
    case Fault::GarbageOut: b->garble_to_modem = true; break;
    }
}

// The operator mends the cable and power-cycles the modem; its memories start
// blank, so the retry has to write them again.
void Mend()
{
    CabledModem *b = static_cast<CabledModem *>(sim_port_endpoint(1));
    comm_fail(1, CommOp::write_file, 0);
    comm_fail(1, CommOp::read_file, 0);
    comm_unplug(1, false);
    b->garble_to_modem = false;
    b->power_cycle();
}

// The text a fault leaves in pane 1, by where it struck. A fault that does
// not keep the run from its end must end it with the success text.
struct Expect {
    Fault fault;
    At at;
    const char *text;
};
const char *Expected(Fault f, At at);

TEST_F(FaultMatrix, EveryFaultAtEveryKindOfStep)
{
    printf("fault matrix:\n");
    for (const Family &fam : kFamilies) {
        std::vector<std::pair<FaultInfo, Stage>> rows;
        for (const FaultInfo &fi : kFaults)
            for (const Stage &s : fam.stages)
                rows.push_back({fi, s});
        // CTS and DSR already off when DOWNLOAD opens the port.
        rows.push_back({{Fault::CtsHeld, "CTS held"}, {At::Open, 0, 0}});
        rows.push_back({{Fault::DsrDrop, "DSR drop"}, {At::Open, 0, 0}});
        for (auto &[fault, stage] : rows) {
            SetUp();
            Use(fam);
            WriteImages(20000, 30000);
            std::string row = std::string(fam.name) + ", " + Name(stage.at) + ", " + fault.name;

            Outcome o;
            Action inject = Do(fault.name, [f = fault.fault](nsec now) { Inject(f, now); });
            std::vector<Action> script;
            if (stage.at == At::Open) {
                script = StartDownload({inject});
            } else {
                script = StartDownload();
                script.push_back(AtStep(stage.step));
                if (stage.delay > 0)
                    script.push_back(Pause(stage.delay));
                script.push_back(inject);
            }
            AfterFailure(&script, &o, Do("the mend", [](nsec) { Mend(); }));
            Play(script, &o.failure);
            CheckFailure(row, Expected(fault.fault, stage.at), o);
            TearDown();
        }
    }
}

// First match wins: a row for one kind of step, then the fault's rule.
const Expect kExpected[] = {
    // DSR is looked at when a line changes; off from the open it changes
    // never, and a modem that answers everything is flashed.
    {Fault::DsrDrop, At::Open, kSuccess},
    {Fault::DsrDrop, At::Command, "MODEM OFFLINE"},
    // Output held for CTS: nothing reaches the modem, nothing comes back;
    // held when the next step starts, that step says so.
    {Fault::CtsDrop, At::Wait, "Modem offline"},
    {Fault::CtsDrop, At::Command, "No Response!!"},
    {Fault::CtsHeld, At::Open, "Modem offline"},
    {Fault::WriteError, At::Command, "Write data to COM1 fails"},
    {Fault::ReadError, At::Command, "Read data from COM1 fails"},
    // A vanished port fails the next request: during a wait step that is the
    // next step's status query, otherwise the tick's event wait.
    {Fault::Unplug, At::Wait, "Read COM port status error"},
    {Fault::Unplug, At::Command, "Wait COM port event error"},
    {Fault::Silent, At::Command, "No Response!!"},
    // Noise before a reply starts nothing: the reply still matches.
    {Fault::GarbageIn, At::Command, kSuccess},
    // The loader answers noise with its error text, which is no reply.
    {Fault::GarbageOut, At::Boot, "Time Out Error!!"},
    {Fault::GarbageOut, At::Firmware, "Time Out Error!!"},
    {Fault::GarbageOut, At::Command, "No Response!!"},
};

const char *Expected(Fault f, At at)
{
    for (const Expect &e : kExpected)
        if (e.fault == f && e.at == at)
            return e.text;
    for (const Expect &e : kExpected)
        if (e.fault == f && e.at == At::Command)
            return e.text;
    return "?";
}

// ---- images the loader must refuse, that cannot be read, of every size

struct ImageCase {
    const char *what;
    bool boot;  // the boot image; else the firmware
    std::function<void(const char *name)> make;
    const char *expect;  // %s: the file's name
};

std::string WithoutLastRecord(const char *name, size_t bytes)
{
    std::string content, why;
    image_for_name(name, bytes, 7, &content, &why);
    size_t end = content.find_last_of(format_for_name(name) == ImageFormat::IntelHex ? ':' : 'S');
    return content.substr(0, end);
}

TEST_F(FaultMatrix, ImagesThatAreBadMissingUnreadableOrOfEverySize)
{
    auto image = [](size_t n) { return [n](const char *name) { WriteImage(name, n); }; };
    auto raw = [](std::string bytes) { return [bytes](const char *name) { Write(name, bytes); }; };
    // The first byte of a record: all there is of the file.
    auto mark = [](const char *name) { Write(name, format_for_name(name) == ImageFormat::IntelHex ? ":" : "S"); };
    const std::vector<ImageCase> cases = {
        {"checksums wrong", false, [](const char *n) { Write(n, corrupt_file(n, 3000)); }, "Time Out Error!!"},
        {"checksums wrong", true, [](const char *n) { Write(n, corrupt_file(n, 3000)); }, "Time Out Error!!"},
        {"no end record", false, [](const char *n) { Write(n, WithoutLastRecord(n, 30000)); }, "No Response!!"},
        {"no end record", true, [](const char *n) { Write(n, WithoutLastRecord(n, 20000)); }, "No Response!!"},
        {"missing", false, [](const char *) {}, "Can't open file %s"},
        {"missing", true, [](const char *) {}, "Can't open file %s"},
        {"a directory", false, [](const char *n) { mkdir(n, 0700); }, "Can't open file %s"},
        {"a FIFO", false, [](const char *n) { mkfifo(n, 0600); }, "Can't open file %s"},
        {"a FIFO", true, [](const char *n) { mkfifo(n, 0600); }, "Can't open file %s"},
        {"without read permission", false,
         [](const char *n) {
             WriteImage(n, 30000);
             chmod(n, 0200);
         },
         "Can't open file %s"},
        {"0 bytes", false, raw(""), "No Response!!"},
        {"0 bytes", true, raw(""), "No Response!!"},
        {"1 byte", false, mark, "No Response!!"},
        {"1 byte", true, mark, "No Response!!"},
        {"19999 bytes", false, image(19999), kSuccess},
        {"20000 bytes", false, image(20000), kSuccess},
        {"20001 bytes", false, image(20001), kSuccess},
        {"40000 bytes", false, image(40000), kSuccess},
        {"45000 bytes", false, image(45000), kSuccess},
        {"19999 bytes", true, image(19999), kSuccess},
        {"20000 bytes", true, image(20000), kSuccess},
        {"20001 bytes", true, image(20001), kSuccess},
    };
    printf("images:\n");
    for (const Family &fam : kFamilies) {
        for (const ImageCase &c : cases) {
            if (c.boot && !fam.boot)
                continue;
            if (!strcmp(c.what, "without read permission") && geteuid() == 0) {
                printf("  %s, %s: not tried, root may read any file\n", fam.name, c.what);
                continue;
            }
            SetUp();
            Use(fam);
            WriteImages(20000, 30000);
            const char *name = c.boot ? fam.boot : fam.firmware;
            unlink(name);
            rmdir(name);
            c.make(name);
            char expect[300];
            snprintf(expect, sizeof expect, c.expect, name);
            std::string row = std::string(fam.name) + ", " + (c.boot ? "boot image " : "firmware ") + c.what;

            Outcome o;
            std::vector<Action> script = StartDownload();
            AfterFailure(&script, &o, Do("good images", [this, name](nsec) {
                             rmdir(name);
                             unlink(name);
                             WriteImages(20000, 30000);
                             cabled()->power_cycle();
                         }));
            Play(script, &o.failure);
            CheckFailure(row, expect, o);
            TearDown();
        }
    }
}

// ---- the operator: STOP and the close box at every step, EXIT while idle

TEST_F(FaultMatrix, StopAtEveryStep)
{
    printf("STOP:\n");
    for (const Family &fam : kFamilies) {
        for (int step = 0; fam.script[step].type != STEP_END; step++) {
            SetUp();
            Use(fam);
            WriteImages(20000, 30000);
            Outcome o;
            std::string before;
            std::vector<Action> script = StartDownload();
            script.push_back(AtStep(step));
            // A command is answered within its first ticks: STOP as it starts.
            script.push_back(Pause(fam.script[step].type == STEP_COMMAND ? 0 : 0.3));
            script.push_back(Do("the text before STOP", [&before](nsec) { before = Pane(1); }));
            script.push_back(Click(ID_STOP, "STOP"));
            AfterFailure(&script, &o, Do("the mend", [](nsec) { Mend(); }));
            Play(script, &o.failure);
            std::string row = std::string(fam.name) + ", STOP in step " + std::to_string(step) + " (" +
                              fam.script[step].desc + ")";
            // STOP leaves the last text standing, whatever it was.
            CheckFailure(row, before, o);
            EXPECT_NE(o.text, kSuccess) << row;
            TearDown();
        }
    }
}

// The close box mid-run, at every step, and EXIT while idle (at start-up and
// after a failed run): the program ends with every port, file and event
// released, and the next start downloads.
TEST_F(FaultMatrix, CloseBoxAtEveryStepAndExitWhileIdle)
{
    printf("close box and EXIT:\n");
    for (const Family &fam : kFamilies) {
        std::vector<std::pair<std::string, std::vector<Action>>> ends;
        for (int step = 0; fam.script[step].type != STEP_END; step++) {
            sAT_CMD *st = &fam.script[step];
            ends.push_back({"close box in step " + std::to_string(step),
                            {Click(ID_DOWNLOAD, "DOWNLOAD"),
                             Action{"step " + std::to_string(step),
                                    [st](nsec) { return StartFlag && Com[0].ptr == st; }, nullptr, 120},
                             Pause(st->type == STEP_COMMAND ? 0 : 0.3),
                             Do("the close box", [](nsec) { headless::close(Main()); })}});
        }
        ends.push_back({"EXIT while idle", {Click(ID_EXIT, "EXIT")}});
        ends.push_back({"EXIT after a failed run",
                        {Do("a silent modem", [](nsec now) { Inject(Fault::Silent, now); }),
                         Click(ID_DOWNLOAD, "DOWNLOAD"),
                         Action{"the failure", [](nsec) { return !StartFlag && Pane(1) == "No Response!!"; }, nullptr,
                                30},
                         Click(ID_EXIT, "EXIT")}});
        for (auto &[what, script] : ends) {
            SetUp();
            Use(fam);
            WriteImages(20000, 30000);
            std::string row = std::string(fam.name) + ", " + what, failure;
            script.insert(script.begin(), Detected());
            script.push_back(Action{"the end of the program", [](nsec) { return false; }, nullptr, 1});
            Play(script, &failure);
            SCOPED_TRACE(row);
            // The hook is asked no more once the program has ended: had it
            // not, the last wait would have given up.
            EXPECT_EQ(failure, "");
            EXPECT_EQ(Main(), nullptr);
            idle_handles_ = 0;  // the program has ended: nothing at all may be left
            EXPECT_EQ(LeftOpen(), "");
            EXPECT_EQ(alloc_flag, 0);

            // The next start, as a new process: a whole download.
            SetUp();
            Use(fam);
            WriteImages(20000, 30000);
            std::string text, rleft, rflash, again;
            std::vector<Action> next = StartDownload();
            next.push_back(Ended(&text, &rleft));
            next.push_back(Do("a look at the flash", [this, &rflash](nsec) { rflash = NotFlashed(); }));
            Play(next, &again);
            EXPECT_EQ(again, "");
            EXPECT_EQ(text, kSuccess);
            EXPECT_EQ(rleft, "");
            EXPECT_EQ(rflash, "");
            printf("  %-44s -> ended, all closed; next start: \"%s\"\n", row.c_str(), text.c_str());
            TearDown();
        }
    }
}

}  // namespace
}  // namespace faults
}  // namespace flashdl
