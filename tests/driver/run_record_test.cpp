// The run record, on the virtual clock: what each kind of run leaves in it,
// learned from the layer's events only. A table of port mappings and what
// the record must then hold; and the one fault a second read of an image
// would hide: a file changed on disk between two of its chunks is hashed as
// it was sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "driver.h"
#include "image_writer.h"
#include "loader_advice.h"
#include "sha256.h"
#include "trace.h"

namespace flashdl {
namespace {

// A folder of its own with the VRN-R2's two images in it, removed at the end.
class ImageFolder {
public:
    ImageFolder()
    {
        char dir[] = "/tmp/flashdl-run-record-XXXXXX";
        path_ = mkdtemp(dir);
        old_ = getcwd(nullptr, 0);
        EXPECT_EQ(chdir(path_.c_str()), 0);
        write("BOOT2M01.S37", 3000, 1);
        write("VRNR2FW.S37", 60000, 1);
    }
    ~ImageFolder()
    {
        std::error_code ec;
        if (old_ && chdir(old_) == 0)
            std::filesystem::remove_all(path_, ec);
        std::free(old_);
    }
    static std::string write(const std::string &name, uint64_t bytes, uint64_t seed)
    {
        std::string content, why;
        EXPECT_TRUE(image_for_name(name, bytes, seed, &content, &why)) << why;
        std::ofstream(name, std::ios::binary) << content;
        return content;
    }
    static std::string read(const std::string &name)
    {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
    char *old_ = nullptr;
};

// Runs the program on COM1 = `com1`: the sweep, the model's button when
// given, DOWNLOAD, the end of the run.
void download(driver::Program &p, int model_button = -1)
{
    p.wait_for("the sweep", [](nsec) { return driver::Program::swept(); }, 60, [model_button](nsec) {
        if (model_button >= 0)
            driver::Program::click(model_button);
        driver::Program::answer(false);
        driver::Program::click(ID_DOWNLOAD);
    });
    p.wait_for("the end of the run", [](nsec) { return driver::Program::idle(); }, 200);
}

TEST(RunRecord, WhatEachRunLeavesInIt)
{
    ImageFolder folder;
    struct Row {
        const char *com1;
        std::function<void(const driver::RunRecord &)> check;
    };
    const Row rows[] = {
        {"sim:VRNR2",
         [](const driver::RunRecord &r) {
             EXPECT_TRUE(r.script_completed());
             EXPECT_EQ(r.port(1).device, "sim:VRNR2");
             EXPECT_EQ(r.port(1).model, 0);
             ASSERT_EQ(r.images().size(), 2u);
             for (const driver::ImageFacts &i : r.images()) {
                 std::string bytes = ImageFolder::read(i.name);
                 EXPECT_EQ(i.size, bytes.size()) << i.name;
                 EXPECT_EQ(i.read, bytes.size()) << i.name;
                 EXPECT_EQ(i.sent, bytes.size()) << i.name;
                 EXPECT_EQ(i.sha256, sha256_hex(bytes)) << i.name;
             }
             EXPECT_NE(r.images()[1].reply.find("programmed"), std::string::npos);
             // The script's steps in order, each met once, from 0.
             int next = 0;
             for (const driver::StepFacts &s : r.steps()) {
                 if (!s.step.identification) {
                     EXPECT_EQ(s.step.index, next++);
                 }
             }
             EXPECT_EQ(next, 7);
         }},
        {"sim:VRNR2,nul-id",
         [](const driver::RunRecord &r) {
             bool nul = false;
             for (const driver::StepFacts &s : r.steps())
                 nul = nul || (s.step.identification && s.received.find('\0') != std::string::npos);
             EXPECT_TRUE(nul) << "the NUL byte of the identification is kept";
         }},
        {"sim:VRNR2,cts-hold",
         [](const driver::RunRecord &r) {
             EXPECT_FALSE(r.script_completed());
             ASSERT_EQ(r.reasons("COM1").size(), 1u);
             EXPECT_NE(r.reasons("COM1")[0].find("lines are off (CTS off"), std::string::npos);
             EXPECT_EQ(r.port(1).lines & RUN_LINE_CTS, 0);
         }},
        {"/nonexistent/ttyUSB9",
         [](const driver::RunRecord &r) {
             EXPECT_TRUE(r.port(1).asked);
             EXPECT_FALSE(r.port(1).opened);
             EXPECT_EQ(r.port(1).device, "/nonexistent/ttyUSB9");
             ASSERT_FALSE(r.reasons("COM1").empty());
             EXPECT_NE(r.reasons("COM1")[0].find("missing"), std::string::npos);
             EXPECT_TRUE(r.steps().empty());
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.com1);
        driver::map_ports({row.com1, "none", "none", "none"});
        driver::Program p;
        trace_to_file(nullptr);
        download(p);
        p.run();
        EXPECT_TRUE(p.record().ended());
        EXPECT_EQ(p.record().port(2).device, "none");
        row.check(p.record());
    }
}

TEST(RunRecord, AnImageChangedOnDiskIsHashedAsItWasSent)
{
    ImageFolder folder;
    ImageFolder::write("VRNR2FW.S37", 60000, 1);
    std::string first = ImageFolder::read("VRNR2FW.S37");
    driver::map_ports({"sim:VRNR2", "none", "none", "none"});
    driver::Program p;
    trace_to_file(nullptr);
    // Once its first chunk has been read, the rest of the file is another's.
    std::string sent;
    bool changed = false;
    p.record().on_event = [&](const RunEvent &e, const driver::SystemMoment &) {
        if (e.kind != RUN_FILE_READ || std::string(e.text) != "VRNR2FW.S37")
            return;
        sent.append(reinterpret_cast<const char *>(e.data), e.size);
        if (!changed) {
            changed = true;
            ImageFolder::write("VRNR2FW.S37", 60000, 2);
        }
    };
    download(p);
    p.run();
    ASSERT_TRUE(changed);
    ASSERT_EQ(p.record().images().size(), 2u);
    const driver::ImageFacts &fw = p.record().images()[1];
    EXPECT_EQ(fw.sha256, sha256_hex(sent));
    EXPECT_NE(fw.sha256, sha256_hex(first));
    EXPECT_NE(fw.sha256, sha256_hex(ImageFolder::read("VRNR2FW.S37")));
}

// After a run that ended in the step that starts the model's loader or in a
// later one, the failure pane's tooltip tells the operator to switch the
// modem off and on; before it, it does not. The loader's step is each
// model's own: the VRX-R2's is its third step, the VRN-R2's its second.
TEST(RunRecord, AFailureOnceTheLoaderRunsAdvisesPowerCycleInTheFailurePane)
{
    ImageFolder folder;
    struct Row {
        const char *com1;
        const char *firmware_stop;  // STOP once this image's bytes are leaving; null: none
        int failed_step;            // the step the run ended in
        bool advised;
    };
    const Row rows[] = {
        {"sim:VRNR2,error=ATI119", nullptr, 0, false},
        {"sim:VRNR2,error=AT**0", nullptr, 1, true},
        {"sim:VRXR2,error=AT%8TRV2001TRV2001", nullptr, 1, false},
        {"sim:VRXR2,error=AT**0", nullptr, 2, true},
        {"sim:VRNT0,error=ATGBOOT5", nullptr, 1, true},
        {"sim:VRNR2", "VRNR2FW.S37", 3, true},
        {"sim:VRNR2,error=AT&F&W&W1", nullptr, 5, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.com1);
        driver::map_ports({row.com1, "none", "none", "none"});
        driver::Program p;
        trace_to_file(nullptr);
        p.wait_for("the sweep", [](nsec) { return driver::Program::swept(); }, 60,
                   [](nsec) { driver::Program::click(ID_DOWNLOAD); });
        if (row.firmware_stop)
            p.wait_for("the firmware's bytes leaving", [&](nsec) {
                const driver::StepFacts *s = p.record().running_step();
                return s && s->image >= 0 && p.record().images()[s->image].name == row.firmware_stop &&
                       p.record().images()[s->image].sent > 0;
            }, 60, [](nsec) { driver::Program::click(ID_STOP); });
        std::string tooltip, pane;
        p.wait_for("the end of the run", [](nsec) { return driver::Program::idle(); }, 200, [&](nsec) {
            tooltip = driver::Program::reason(1);
            pane = driver::Program::pane(1);
            driver::Program::click(ID_COM1);  // panes 1 to 4 emptied: the advice goes with its text
        });
        p.run();
        const driver::StepFacts *last = p.record().last_script_step();
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->step.index, row.failed_step);
        EXPECT_EQ(tooltip.find(driver::kLoaderAdvice) != std::string::npos, row.advised) << tooltip;
        EXPECT_EQ(p.record().pane(1), "");
        if (row.advised) {
            EXPECT_EQ(pane, row.firmware_stop ? "Download VRNR2FW.S37..." : "Error result code")
                << "the system's own text stays";
        }
    }
}

}  // namespace
}  // namespace flashdl
