// The operator of a run without a person (operator.h), the same code that
// drives flashdl-cli.exe on Windows, here on the headless backend and the
// virtual clock: each row an errand against simulated modems, with the exit
// status, the port and the model it must end with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "catalogue/query.h"
#include "driver.h"
#include "image_writer.h"
#include "operator.h"
#include "trace.h"

namespace flashdl {
namespace {

using driver::Operator;

// Runs errands from start to exit status: a Case is turned into an Errand, an Operator carries it
// out on a driver::Program, and the operator's port, model and outcome are compared after the run.
// The fixture first fills a temporary working folder with image files, as the names are relative.
// The hook tests reuse that fixture without the table and set the operator's callbacks instead. In
// each test the ports are mapped before the Program is built, and finish is called after run has
// returned.
struct Case {
    const char *name;
    driver::PortMappings ports;
    bool detect;
    const char *model;  // --model, "" for none
    bool force;
    double stop_after;  // > 0: a stop (SIGINT) this many seconds into the download
    int status;
    int port;
    const char *want_model;  // the token it ends with, "" for none
    const char *outcome;     // "" : any
};

// Ports count from 1 and 0 means none was settled on. Status 3 goes with the rows that send
// nothing, and 130 is the shell's 128 + 2 for a run ended by SIGINT. A refused model still reports
// the modem found: VRXR2 asked of a VRNR2 ends with port 1 and VRNR2, but with force it ends with
// VRXR2.
const Case kCases[] = {
    {"download", {"sim:VRNR2", "none", "none", "none"}, false, "", false, 0, 0, 1, "VRNR2",
     "Modem Download Success!!"},
    {"detect", {"none", "sim:VRNT0", "none", "none"}, true, "", false, 0, 0, 2, "VRNT0", "COM2 : T5 VRN-T0 Modem"},
    {"no port at all", {"none", "none", "none", "none"}, false, "", false, 0, 3, 0, "",
     "No any COM port can be detect"},
    {"a model the modem is not", {"sim:VRNR2", "none", "none", "none"}, false, "VRXR2", false, 0, 3, 1, "VRNR2", ""},
    {"another model forced", {"sim:VRNR2", "none", "none", "none"}, false, "VRXR2", true, 0, 0, 1, "VRXR2",
     "Modem Download Success!!"},
    {"unidentified, no model", {"sim:QLM2", "none", "none", "none"}, false, "", false, 0, 3, 1, "", ""},
    {"unidentified, its model named", {"sim:QLM2", "none", "none", "none"}, false, "QLM2", false, 0, 0, 1, "QLM2",
     "Modem Download Success!!"},
    {"stopped mid-image", {"sim:VRNR2", "none", "none", "none"}, false, "", false, 3.0, 130, 1, "VRNR2", ""},
};

// googletest finds this by the namespace of Case and prints the name in failure messages instead
// of the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class OperatorTest : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/flashdl-operator-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        dir_ = dir;
        // The working folder belongs to the whole process, so the old one is saved before the
        // change for TearDown to return to.
        ASSERT_EQ(getcwd(back_, sizeof back_), back_);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        // A model's images are numbered from 0 and the inner loop ends at the first null name. If
        // two models share a name, the file is simply written again with the same size and seed.
        for (int m = 0; m < MODEL_COUNT; m++)
            for (int n = 0; const char *name = CatalogueImageFile(m, n); n++)
                write(name, 20000);  // a firmware image of two chunks: a while on the line
    }
    void TearDown() override
    {
        // The names are relative, so the files must be removed before the folder is left. The
        // rmdir below works only on an empty folder: a file missing from written_ would keep it on
        // disk without a failure.
        for (const std::string &f : written_)
            std::remove(f.c_str());
        EXPECT_EQ(chdir(back_), 0);
        rmdir(dir_.c_str());
    }
    void write(const std::string &name, uint64_t bytes)
    {
        std::string content, why;
        // A failed assertion here leaves only this helper, not SetUp, so the loop goes on to the
        // next name.
        ASSERT_TRUE(image_for_name(name, bytes, 1, &content, &why)) << why;
        FILE *f = std::fopen(name.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        written_.push_back(name);
    }

    std::string dir_;
    char back_[4096];
    std::vector<std::string> written_;
};

TEST_P(OperatorTest, EndsWithItsStatusPortAndModel)
{
    const Case &c = GetParam();
    driver::map_ports(c.ports);
    driver::Program p;
    trace_to_file(nullptr);
    driver::Errand e;
    e.detect = c.detect;
    // With no model named, -1 leaves the choice to what the sweep finds.
    e.model = *c.model ? CatalogueModel(c.model) : -1;
    e.force = c.force;
    Operator op(p, e);
    nsec stop_at = 0;
    p.watch = [&](nsec now) {
        // Zero means that no stop is planned yet. The first call that sees the download sets the
        // moment once: seen at 12 s with stop_after 3, it is 15 s. Without the last condition each
        // call would push it further away.
        if (c.stop_after > 0 && op.downloading && !stop_at)
            stop_at = now + static_cast<nsec>(c.stop_after * kSec);
        if (stop_at && now >= stop_at)
            op.stop(2);
        // While the stop lies ahead its time is returned; afterwards, or when none is planned,
        // kForever.
        return stop_at && now < stop_at ? stop_at : user::kForever;
    };
    p.on_box = [&](const headless::Box &b) { op.box(b.caption, b.text, b.answer); };
    p.run();
    EXPECT_EQ(p.failure(), "");
    EXPECT_EQ(op.finish(), c.status) << op.outcome;
    EXPECT_EQ(op.port, c.port);
    // The std::string on the right makes this a comparison of text, and a model of -1 counts as
    // the empty token.
    EXPECT_EQ(op.model >= 0 ? CatalogueToken(op.model) : "", std::string(c.want_model));
    if (*c.outcome) {
        EXPECT_EQ(op.outcome, c.outcome);
    }
    if (c.stop_after > 0) {
        EXPECT_EQ(op.stopped_by, 2);
    }
}

// The hooks of the caller: the check before DOWNLOAD, the user's ports and
// the caller's words.
class OperatorHooksTest : public OperatorTest {
protected:
    // The callers set their hooks on op before this call, as the whole errand runs inside it. The
    // result is the errand's exit status.
    int run(driver::Program &p, Operator &op)
    {
        p.on_box = [&](const headless::Box &b) { op.box(b.caption, b.text, b.answer); };
        p.run();
        EXPECT_EQ(p.failure(), "");
        return op.finish();
    }
};

TEST_F(OperatorHooksTest, ACheckBeforeDownloadThatRefusesSendsNothing)
{
    driver::map_ports({"sim:VRNR2", "none", "none", "none"});
    driver::Program p;
    trace_to_file(nullptr);
    Operator op(p, driver::Errand{});
    // Neither an index nor the -1 for no model, so a check that was never called shows up as -2.
    int model_then = -2;
    op.check_before_download = [&] {
        model_then = op.model;
        return std::string("VRNR2FW.S37: line 3: not a record");
    };
    std::vector<std::string> said;
    op.say = [&](const std::string &line) { said.push_back(line); };
    EXPECT_EQ(run(p, op), Operator::kNothingSent);
    EXPECT_EQ(model_then, CatalogueModel("VRNR2"));  // asked once the model was known
    EXPECT_EQ(op.ending, driver::Ending::refused_before);
    EXPECT_EQ(op.outcome, "VRNR2FW.S37: line 3: not a record");
    EXPECT_EQ(said, std::vector<std::string>{op.outcome});
    EXPECT_FALSE(op.downloading);
    EXPECT_TRUE(p.record().images().empty()) << "an image was opened";
    EXPECT_FALSE(p.record().script_completed());
}

TEST_F(OperatorHooksTest, ACheckThatFindsNothingLetsTheDownloadRun)
{
    driver::map_ports({"sim:VRNR2", "none", "none", "none"});
    driver::Program p;
    trace_to_file(nullptr);
    Operator op(p, driver::Errand{});
    // An empty string means no objection; any text refuses the download, as in the test before.
    op.check_before_download = [] { return std::string(); };
    EXPECT_EQ(run(p, op), Operator::kSuccess) << op.outcome;
    EXPECT_EQ(op.ending, driver::Ending::downloaded);
}

// A modem does answer on COM2, but users_port accepts COM1 alone, so the errand ends as if none
// had been found: port 0, model -1.
TEST_F(OperatorHooksTest, APortTheUserDidNotMapIsNotTheOneFound)
{
    driver::map_ports({"none", "sim:VRNT0", "none", "none"});
    driver::Program p;
    trace_to_file(nullptr);
    driver::Errand e;
    e.detect = true;
    Operator op(p, e);
    op.users_port = [](int com) { return com == 1; };
    // This hook gets the ending and the operator's own sentence and returns the outcome to report.
    // Here it puts a prefix before one ending and hands the others back unchanged.
    op.words = [](driver::Ending how, const std::string &own) {
        return how == driver::Ending::no_usable_port ? "no modem detected: " + own : own;
    };
    EXPECT_EQ(run(p, op), Operator::kNothingSent);
    EXPECT_EQ(op.port, 0);
    EXPECT_EQ(op.model, -1);
    EXPECT_EQ(op.ending, driver::Ending::no_usable_port);
    EXPECT_EQ(op.outcome, "no modem detected: no modem answered on any port");
}

// Test names may hold only letters, digits and underscores, so "no port at all" becomes
// no_port_at_all. They must also be unique: two case names that differ only in punctuation would
// collide.
INSTANTIATE_TEST_SUITE_P(Errands, OperatorTest, testing::ValuesIn(kCases), [](const auto &info) {
    std::string n;
    for (const char *s = info.param.name; *s; s++)
        n += isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
    return n;
});

}  // namespace
}  // namespace flashdl
