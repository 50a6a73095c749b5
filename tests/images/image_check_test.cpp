// The check of a model's image files in a folder, and of a station's folder.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/query.h"
#include "image_check.h"

using namespace flashdl::images;

namespace {

// Each test builds a throwaway folder of small image files, asks a check for its first fault, and
// compares the fault's file, line, words, advice or path. The table runs check_model_images over
// one model per case, while the single tests cover the printed text, the advice, a relative folder
// and check_folder_images. They share one fixture, whose put() adds to what the folder already
// holds, so the order of the put() calls within a test matters.
const std::string kGood = "S1050000AABB95\nS9030000FC\n";
const std::string kBadLine2 = "S1050000AABB95\nS1050000AABB96\nS9030000FC\n";
// The first record's bytes, 04 and 01 to 04, add up to 0x0E, and 0x100 - 0x0E is the closing F2.
const std::string kGoodHex = ":0400000001020304F2\n:00000001FF\n";
// Marks, not contents: put() compares a file's text with these and makes a FIFO or a folder of
// that name instead of a regular file.
const char kFifo[] = "<fifo>", kFolder[] = "<folder>";

int model(const char *token) { return CatalogueModel(token); }

class Folder : public testing::Test {
protected:
    void SetUp() override
    {
        char d[] = "/tmp/flashdl-images-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so d has to be a writable array and is
        // copied to dir_ only afterwards.
        ASSERT_NE(mkdtemp(d), nullptr);
        dir_ = d;
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }

    // Adds to the folder: a regular file of the same name is overwritten, but mkfifo and mkdir
    // fail on a name that exists. A failed ASSERT here leaves put() only, and the calling test
    // goes on.
    void put(const std::map<std::string, std::string> &files)
    {
        for (const auto &f : files) {
            std::string path = dir_ + "/" + f.first;
            if (f.second == kFifo)
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            else if (f.second == kFolder)
                ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            else
                std::ofstream(path, std::ios::binary) << f.second;
        }
    }

    std::string dir_;
};

struct Case {
    const char *name;
    std::map<std::string, std::string> files;
    const char *model;
    const char *file;  // "" for no fault
    // 0 where the fault is with the file as a whole, such as an absent one.
    uint64_t line;
    // A part of the fault's words. The empty text is found in any string, so for a good case this
    // field checks nothing.
    const char *what;
};

// The order of a model's images counts: VRNR2 wants the boot image before the firmware, so an
// absent boot image is reported ahead of a bad firmware record. The expected file is the
// catalogue's spelling even where the folder holds the name in lower case.
const Case kModelCases[] = {
    {"both good", {{"BOOT2M01.S37", kGood}, {"VRNR2FW.S37", kGood}}, "VRNR2", "", 0, ""},
    {"the firmware absent", {{"BOOT2M01.S37", kGood}}, "VRNR2", "VRNR2FW.S37", 0, "no such file"},
    {"the boot image first", {{"VRNR2FW.S37", kBadLine2}}, "VRNR2", "BOOT2M01.S37", 0, "no such file"},
    {"a bad record", {{"BOOT2M01.S37", kGood}, {"VRNR2FW.S37", kBadLine2}}, "VRNR2", "VRNR2FW.S37", 2,
     "checksum 0x96 is wrong"},
    {"names in lower case", {{"boot2m01.s37", kGood}, {"vrnr2fw.S37", kGood}}, "VRNR2", "", 0, ""},
    {"a bad record under a lower-case name", {{"boot2m01.s37", kGood}, {"vrnr2fw.s37", kBadLine2}}, "VRNR2",
     "VRNR2FW.S37", 2, "checksum"},
    {"two names that differ only in case",
     {{"boot2m01.s37", kGood}, {"Boot2M01.S37", kGood}, {"VRNR2FW.S37", kGood}}, "VRNR2", "BOOT2M01.S37", 0,
     "2 whose names differ from it only in letter case: Boot2M01.S37 and boot2m01.s37"},
    {"the exact name wins", {{"BOOT2M01.S37", kGood}, {"boot2m01.s37", kBadLine2}, {"VRNR2FW.S37", kGood}},
     "VRNR2", "", 0, ""},
    {"a folder", {{"BOOT2M01.S37", kFolder}, {"VRNR2FW.S37", kGood}}, "VRNR2", "BOOT2M01.S37", 0,
     "not a regular file"},
    {"a FIFO is not opened", {{"BOOT2M01.S37", kGood}, {"VRNR2FW.S37", kFifo}}, "VRNR2", "VRNR2FW.S37", 0,
     "not a regular file"},
    {"S-records where HEX is sent", {{"VRNT0FW.HEX", kGood}}, "VRNT0", "VRNT0FW.HEX", 1, "not an Intel HEX record"},
    {"a good HEX image", {{"VRNT0FW.HEX", kGoodHex}}, "VRNT0", "", 0, ""},
};

// GoogleTest finds this by the argument's type and prints the case's name in a failure, where it
// would otherwise dump the struct's bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Folder already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ModelImages : public Folder, public testing::WithParamInterface<Case> {};

TEST_P(ModelImages, TheFirstFaultNamesFileLineAndWhat)
{
    const Case &c = GetParam();
    put(c.files);
    ImageFault f = check_model_images(model(c.model), dir_);
    EXPECT_EQ(f.file, c.file) << fault_text(f);
    EXPECT_EQ(f.line, c.line) << fault_text(f);
    EXPECT_NE(f.what.find(c.what), std::string::npos) << f.what;
    // The fault converts to true exactly when the case names a file.
    EXPECT_EQ(static_cast<bool>(f), *c.file != 0);
}

INSTANTIATE_TEST_SUITE_P(Images, ModelImages, testing::ValuesIn(kModelCases),
                         [](const testing::TestParamInfo<Case> &i) {
                             std::string n;
                             // Test names may not hold spaces or punctuation: "a bad record"
                             // becomes "a_bad_record". Two case names that differ only in such
                             // characters would clash. The cast is needed because isalnum is
                             // undefined for a negative char.
                             for (const char *p = i.param.name; *p; p++)
                                 n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST_F(Folder, TheFaultTextNamesThePathAndTheLine)
{
    put({{"BOOT2M01.S37", kGood}, {"vrnr2fw.s37", kBadLine2}});
    // The path shows the name as it stands on the disk, in lower case here, unlike the fault's
    // file field. Only the start is compared, as the checksum's details follow.
    std::string want = "image file " + dir_ + "/vrnr2fw.s37: line 2: checksum";
    EXPECT_EQ(fault_text(check_model_images(model("VRNR2"), dir_)).substr(0, want.size()), want);
    put({{"BOOT1M03.S37", kFolder}});
    EXPECT_EQ(fault_text(check_model_images(model("QLM"), dir_)), "image file " + dir_ + "/BOOT1M03.S37: not a regular file");
    EXPECT_EQ(fault_text(check_model_images(model("QLM"), dir_ + "/none")),
              "image file " + dir_ + "/none/BOOT1M03.S37: no such file");
}

// A missing file is copied in, not mended; twins are told which to keep.
TEST_F(Folder, TheAdviceFitsTheFault)
{
    EXPECT_EQ(check_model_images(model("VRNR2"), dir_).advice, "copy the file there and run again");
    put({{"BOOT2M01.S37", kGood}, {"vrnr2fw.s37", kGood}, {"VRNR2fw.s37", kGood}});
    EXPECT_EQ(check_model_images(model("VRNR2"), dir_).advice, "then run again");
    // The twins from the step before are still in the folder. The exact name goes before them, so
    // the fault is now the bad record and the advice changes with it.
    put({{"VRNR2FW.S37", kBadLine2}});
    EXPECT_EQ(check_model_images(model("VRNR2"), dir_).advice, "mend or replace the file and run again");
    put({{"BOOT1M03.S37", kFolder}});
    EXPECT_EQ(check_model_images(model("QLM"), dir_).advice, "mend or replace the file and run again");
}

TEST_F(Folder, TheCurrentFolderIsNamedInFull)
{
    put({{"BOOT2M01.S37", kGood}});
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ImageFault f = check_model_images(model("VRNR2"), ".");
    // The working folder belongs to the whole process. It is put back before the result is
    // checked, since TearDown deletes the folder the process would otherwise stand in.
    ASSERT_EQ(chdir(here), 0);
    EXPECT_EQ(f.path, dir_ + "/VRNR2FW.S37");
}

TEST_F(Folder, AStationChecksWhatItsModelsSendAndEveryCatalogueImageThere)
{
    EXPECT_FALSE(check_folder_images({}, dir_)) << "an empty folder serves no model, and is no fault";
    EXPECT_EQ(check_folder_images({model("VRNR2")}, dir_).file, "BOOT2M01.S37");
    put({{"BOOT2M01.S37", kGood}, {"VRNR2FW.S37", kGood}});
    EXPECT_FALSE(check_folder_images({model("VRNR2")}, dir_));
    EXPECT_EQ(check_folder_images({model("VRNR2"), model("VRNT0")}, dir_).file, "VRNT0FW.HEX");
    // No model in the list below sends this image, yet its bad record must be found: an image the
    // catalogue knows is checked because it is there.
    put({{"qlm.s37", kBadLine2}});
    ImageFault f = check_folder_images({}, dir_);
    EXPECT_EQ(f.file, "QLM.S37");
    EXPECT_EQ(f.line, 2u);
    EXPECT_EQ(check_folder_images({model("VRNR2")}, dir_).file, "QLM.S37");
}

}  // namespace
