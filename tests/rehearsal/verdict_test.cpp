// The rehearsal's verdict: from what the simulated modem's loaders took, in
// words, and naming the bad record by its line and its text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "image_writer.h"
#include "sim/wire.h"
#include "verdict.h"

namespace flashdl {
namespace {

// Line n (from 1) of a text with CR LF line ends, and the text with one hex
// digit of that line's data changed, so its checksum no longer holds.
std::string line_of(const std::string &text, int n)
{
    size_t at = 0;
    for (int i = 1; i < n; i++) at = text.find('\n', at) + 1;
    return text.substr(at, text.find('\r', at) - at);
}
std::string spoil_line(std::string text, int n)
{
    size_t at = 0;
    for (int i = 1; i < n; i++) at = text.find('\n', at) + 1;
    char &c = text[at + 14];
    c = c == '0' ? '1' : '0';
    return text;
}

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// An S-record modem given the boot image and then the firmware, as the
// script sends them; `fw_sent` may be a part of the firmware file only.
struct SRecordRun {
    Wire w{"VRNR2,flash-ms=100"};
    std::string boot = test_image("BOOT2M01.S37", 6000, 5);
    std::string fw = test_image("VRNR2FW.S37", 9000, 6);
    std::string boot_path, fw_path;

    explicit SRecordRun(const std::string &tag) : boot_path(write_test_file(tag + "_BOOT2M01.S37", boot)),
                                                   fw_path(write_test_file(tag + "_VRNR2FW.S37", fw)) {}
    void load(const std::string &boot_sent, const std::string &fw_sent)
    {
        w.ask("AT**0\r\n");
        w.send(boot_sent);
        w.run_for(500 * kMs);
        if (!fw_sent.empty()) w.send(fw_sent);
        w.run_for(3 * kSec);
    }
    std::string verdict() const { return rehearsal_verdict(*w.modem, {boot_path, fw_path}); }
};

TEST(RehearsalVerdict, WholeImagesWouldHoldAndMatchTheFiles)
{
    SRecordRun r("good");
    r.load(r.boot, r.fw);
    std::string v = r.verdict();
    EXPECT_EQ(v.find("the flash would hold the images: " + r.boot_path + " went whole into boot RAM ("), 0u) << v;
    EXPECT_TRUE(has(v, r.fw_path + " went whole into flash (")) << v;
    EXPECT_TRUE(has(v, "every record valid; the flash matches " + r.fw_path + " byte for byte")) << v;
    // Without the file names the images are named by their part.
    std::string bare = rehearsal_verdict(*r.w.modem);
    EXPECT_TRUE(has(bare, "the boot image went whole into boot RAM")) << bare;
    EXPECT_FALSE(has(bare, "byte for byte")) << bare;
    EXPECT_EQ(bare.find("the flash was not compared: no file was named to compare it with; "), 0u) << bare;
}

TEST(RehearsalVerdict, ABadRecordIsNamedByItsLineAndText)
{
    struct Case {
        const char *name;
        bool in_boot;
        int blank;  // blank lines the file begins with, counted as its lines
        int line;
        const char *after;
    } cases[] = {
        {"firmware", false, 0, 40, "; the flash was left as it was"},
        {"boot", true, 0, 7, "; the flash was not touched"},
        {"firmware after blank lines", false, 2, 42, "; the flash was left as it was"},
        {"boot after a blank line", true, 1, 8, "; the flash was not touched"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SRecordRun r(std::string("bad_") + std::to_string(c.blank) + c.name);
        std::string &spoilt = c.in_boot ? r.boot : r.fw;
        for (int i = 0; i < c.blank; i++) spoilt = "\r\n" + spoilt;
        std::string good_line = line_of(spoilt, c.line);
        spoilt = spoil_line(spoilt, c.line);
        r.load(r.boot, c.in_boot ? "" : r.fw);
        std::string v = r.verdict();
        const std::string &file = c.in_boot ? r.boot_path : r.fw_path;
        EXPECT_EQ(v, "the flash would NOT hold the images: " + file + " has a bad record at line " +
                         std::to_string(c.line) + " (bad checksum): \"" + line_of(spoilt, c.line) + "\"" + c.after);
        EXPECT_NE(line_of(spoilt, c.line), good_line);
        if (!c.in_boot) {
            EXPECT_EQ(r.w.modem->images()[0].digest, text_digest(r.boot)) << "the boot image took the firmware's bytes";
        }
    }
}

TEST(RehearsalVerdict, WhatDidNotArriveWholeIsSaid)
{
    // How the modem's run ends once the images are sent: it runs on, power
    // is lost, or it is stopped there (flashdl-modem ended) while programming.
    enum class End { runs_on, unplugged, stopped };
    struct Case {
        const char *name;
        int boot_part, fw_part;  // percent of each file sent; -1: the boot image only, and no firmware
        End end;
        const char *says;
    } cases[] = {
        {"nothing", 0, 0, End::runs_on, "no image reached the modem: the flash was not touched"},
        {"boot only", 100, -1, End::runs_on, "but no firmware image followed"},
        {"firmware cut short", 100, 50, End::runs_on,
         "data bytes), before its end record; the flash was left as it was"},
        {"power lost while programming", 100, 100, End::unplugged,
         "VRNR2FW.S37 was lost (power lost); the flash holds no image"},
        {"stopped while programming", 100, 100, End::stopped,
         "VRNR2FW.S37 arrived whole, but the modem stopped before programming it into flash had ended; the flash "
         "holds no image"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SRecordRun r(std::string("part_") + std::to_string(c.boot_part) + "_" + std::to_string(c.fw_part) + "_" +
                     std::to_string((int)c.end));
        if (c.boot_part) {
            r.w.ask("AT**0\r\n");
            r.w.send(r.boot.substr(0, r.boot.size() * c.boot_part / 100));
            r.w.run_for(500 * kMs);
        }
        if (c.fw_part > 0) r.w.send(r.fw.substr(0, r.fw.size() * c.fw_part / 100));
        if (c.end == End::unplugged) r.w.modem->unplug();
        if (c.end != End::stopped) r.w.run_for(3 * kSec);
        std::string v = r.verdict();
        EXPECT_TRUE(has(v, c.says)) << v;
        EXPECT_FALSE(has(v, "would hold")) << v;
        std::string why;
        EXPECT_FALSE(r.w.modem->flash_holds_image(r.fw_path, &why)) << "the flash holds the file before programming ended";
        if (c.end == End::stopped) {
            EXPECT_TRUE(has(r.w.modem->summary(), "flash arrived whole, programming not ended")) << r.w.modem->summary();
        }
    }
}

// Download after download on one modem: once the oldest images have left
// its record, a boot image that failed after the last firmware is still
// the news, whichever places in memory the record's entries took.
TEST(RehearsalVerdict, ALaterBadBootImageIsTheNewsAfterManyDownloads)
{
    SRecordRun r("many");
    std::string bad_boot = spoil_line(r.boot, 3);
    for (int round = 0; round < 12; round++) {
        SCOPED_TRACE(round);
        bool bad = round == 6 || round == 9 || round == 11;
        r.load(bad ? bad_boot : r.boot, bad ? "" : r.fw);
        std::string v = r.verdict();
        if (bad)
            EXPECT_EQ(v.find("the flash would NOT hold the images: " + r.boot_path + " has a bad record at line 3"), 0u)
                << v;
        else
            EXPECT_EQ(v.find("the flash would hold the images: "), 0u) << v;
    }
}

// A host that stops mid-image (STOP, a lost line) leaves the loader waiting:
// the verdict still counts what it took, not the zero of a reader that never
// finished.
TEST(RehearsalVerdict, AnImageStoppedShortCountsTheBytesAndRecordsReceived)
{
    SRecordRun r("stopped");
    r.w.ask("AT**0\r\n");
    r.w.send(r.boot);
    r.w.run_for(500 * kMs);
    // Forty whole lines of the firmware, and half of the next.
    size_t at = 0;
    for (int n = 0; n < 40; n++) at = r.fw.find('\n', at) + 1;
    std::string sent = r.fw.substr(0, at + 20);
    uint32_t records = 0, data = 0;
    for (int n = 1; n <= 40; n++) {
        std::string line = line_of(r.fw, n);
        if (line[1] < '1' || line[1] > '3') continue;  // the header: no data
        records++;
        data += std::stoul(line.substr(2, 2), nullptr, 16) - (line[1] - '0' + 1) - 1;
    }
    r.w.send(sent);
    r.w.run_for(3 * kSec);
    ASSERT_GT(records, 0u);
    EXPECT_EQ(r.verdict(), "the flash would NOT hold the images: " + r.fw_path + " stopped after " +
                               std::to_string(sent.size()) + " bytes (" + std::to_string(records) + " records, " +
                               std::to_string(data) + " data bytes), before its end record; the flash was left as it was");
}

TEST(RehearsalVerdict, AProgrammedFlashThatDiffersFromTheFileIsNoSuccess)
{
    SRecordRun r("changed");
    r.load(r.boot, r.fw);
    // The file on disk is not what was sent (changed since, or bytes altered
    // on the way): the flash would not hold *that* image.
    std::string other = test_image("VRNR2FW.S37", 9000, 99);
    std::ofstream(r.fw_path, std::ios::binary) << other;
    std::string v = r.verdict();
    // The summary says so too, and without a file it claims no match.
    EXPECT_EQ(r.w.modem->summary({r.boot_path, r.fw_path}),
              "commands 1, images 2: boot RAM loaded and matches the image, flash written, but does not match the file");
    EXPECT_EQ(r.w.modem->summary(), "commands 1, images 2: boot RAM loaded, flash written");
    EXPECT_EQ(v.find("the flash would NOT hold the images: " + r.fw_path +
                     " was programmed, but the flash does not match the file: address 0x"),
              0u)
        << v;
}

// The script's names looked for in a folder as _lopen looks: the exact
// name, else the one that differs only in letter case. The flash would
// hold the images only when it was compared with the file; else the
// verdict says why it was not.
TEST(RehearsalVerdict, TheFilesAreFoundAsTheSystemFindsThemOrTheFlashIsNotCompared)
{
    SRecordRun r("folder");
    r.load(r.boot, r.fw);
    enum class What { boot, fw, folder };
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, What>> there;
        const char *says;  // DIR: the folder
    } cases[] = {
        {"exact names", {{"BOOT2M01.S37", What::boot}, {"VRNR2FW.S37", What::fw}},
         "the flash would hold the images: BOOT2M01.S37 went whole into boot RAM (@), VRNR2FW.S37 went whole into "
         "flash (@), every record valid; the flash matches VRNR2FW.S37 byte for byte"},
        {"lower-case names", {{"boot2m01.s37", What::boot}, {"vrnr2fw.s37", What::fw}},
         "the flash would hold the images: boot2m01.s37 went whole into boot RAM (@), vrnr2fw.s37 went whole into "
         "flash (@), every record valid; the flash matches vrnr2fw.s37 byte for byte"},
        {"no files", {},
         "the flash was not compared: VRNR2FW.S37 was not found in DIR; BOOT2M01.S37 went whole into boot RAM (@), "
         "VRNR2FW.S37 went whole into flash (@), every record received valid"},
        {"two names that differ only in case",
         {{"BOOT2M01.S37", What::boot}, {"vrnr2fw.S37", What::fw}, {"VRNR2FW.s37", What::fw}},
         "the flash was not compared: no VRNR2FW.S37 in DIR, and 2 names that differ from it only in letter case: "
         "VRNR2FW.s37 and vrnr2fw.S37; BOOT2M01.S37 went whole into boot RAM (@), VRNR2FW.S37 went whole into "
         "flash (@), every record received valid"},
        {"a folder of the firmware's name", {{"BOOT2M01.S37", What::boot}, {"VRNR2FW.S37", What::folder}},
         "the flash was not compared: VRNR2FW.S37 in DIR is not a file; BOOT2M01.S37 went whole into boot RAM (@), "
         "VRNR2FW.S37 went whole into flash (@), every record received valid"},
        {"no boot file", {{"VRNR2FW.S37", What::fw}},
         "the flash would hold the images: BOOT2M01.S37 went whole into boot RAM (@), VRNR2FW.S37 went whole into "
         "flash (@), every record valid; the flash matches VRNR2FW.S37 byte for byte; boot RAM was not compared: "
         "BOOT2M01.S37 was not found in DIR"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = test_dir() + "/folder" + std::to_string(n++);
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        for (const auto &f : c.there) {
            if (f.second == What::folder)
                std::filesystem::create_directory(dir + "/" + f.first);
            else
                std::ofstream(dir + "/" + f.first, std::ios::binary) << (f.second == What::boot ? r.boot : r.fw);
        }
        std::string v = rehearsal_verdict(*r.w.modem, {"BOOT2M01.S37", "VRNR2FW.S37"}, dir);
        // The counts, the same in every case, as "@".
        std::string shown = std::regex_replace(v, std::regex("\\(\\d+ records, \\d+ data bytes\\)"), "(@)");
        EXPECT_EQ(shown, std::regex_replace(c.says, std::regex("DIR"), dir));
    }
}

TEST(RehearsalVerdict, HexModelAndNothingAttached)
{
    Wire w("VRNT0,flash-ms=100");
    std::string hex = test_image("VRNT0FW.HEX", 8000, 3);
    std::string path = write_test_file("VRNT0FW.HEX", hex);
    w.ask("ATGBOOT5\r");
    w.ask("AT{A}\r");
    w.send(hex);
    w.run_for(3 * kSec);
    std::string v = rehearsal_verdict(*w.modem, {path});
    EXPECT_EQ(v.find("the flash would hold the images: " + path + " went whole into flash ("), 0u) << v;

    Wire none("absent");
    EXPECT_EQ(rehearsal_verdict(*none.modem, {path}), "no modem attached: nothing was sent to one");
}

}  // namespace
}  // namespace flashdl
