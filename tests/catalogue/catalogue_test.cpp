// Invariants of the compiled-in scripts that a typo in a table would break.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "DL.h"
#include "catalogue/models.h"
#include "catalogue/query.h"

namespace {

// Checks the script tables, the model rows and the queries over them against expected values
// written out here, without opening a port. The table tests walk every script by its stated count,
// so a missing or early end step shows up; the dialogue and query tests walk to STEP_END instead.
// Tests that read DL call BindDLCmdPtr first, since that fills it. The scripts are writable
// globals shared by all tests, so a test that patches a step must put it back.
struct Script {
    const char *name;
    sAT_CMD *steps;
    int count;  // end step included
};

// The count is one more than the steps that do something: VRNR2 has seven commands, images and
// waits, so 8. The ati script is one command and its end.
const Script kScripts[] = {
    {"VRNR2", VRNR2_cmd, 8}, {"VRXR2", VRXR2_cmd, 9}, {"VRNR0", VRNR0_cmd, 9},
    {"VRXR0", VRXR0_cmd, 10}, {"QLM2", QLM2_cmd, 7},  {"QLM", QLM_cmd, 7},
    {"VRNT0", VRNT0_cmd, 11}, {"VRXT0", VRXT0_cmd, 12}, {"ati", ati, 2},
};

// The size test must come first: the sizes are unsigned, so a tail longer than s would wrap the
// subtraction and give compare a position past the end.
bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Catalogue, EveryScriptEndsWithItsOnlyEndStepAtTheStatedCount)
{
    for (const Script &s : kScripts) {
        // Stops one short of the end step. An end step found here would cut the script for any
        // walk that stops at the first STEP_END.
        for (int i = 0; i < s.count - 1; i++)
            EXPECT_NE(s.steps[i].type, STEP_END) << s.name << " step " << i;
        const sAT_CMD &end = s.steps[s.count - 1];
        EXPECT_EQ(end.type, STEP_END) << s.name;
        EXPECT_STREQ(end.desc, "") << s.name;
        EXPECT_STREQ(end.cmd, "") << s.name;
        EXPECT_EQ(end.tm_out, 3u) << s.name;
    }
}

TEST(Catalogue, ExaminedReplySlotsHoldTextAndUnexaminedOnesAreEmpty)
{
    for (const Script &s : kScripts) {
        for (int i = 0; i < s.count; i++) {
            const sAT_CMD &st = s.steps[i];
            // These bounds are fatal because rc_cnt counts the slots in use of an array of three.
            ASSERT_GE(st.rc_cnt, 0);
            ASSERT_LE(st.rc_cnt, 3);
            for (int k = 0; k < 3; k++) {
                SCOPED_TRACE(std::string(s.name) + " step " + std::to_string(i) + " slot " + std::to_string(k));
                // An unused slot still holds an empty string, not null; the check is fatal because
                // strlen below would read through a null pointer.
                ASSERT_NE(st.Rc[k].RcBuf, nullptr);
                if (k < st.rc_cnt) {
                    EXPECT_GT(strlen(st.Rc[k].RcBuf), 0u);
                } else {
                    EXPECT_STREQ(st.Rc[k].RcBuf, "");
                }
            }
        }
    }
}

// In these steps the third slot carries an automatic length and a result of 1, like a live one,
// but its text is empty and rc_cnt is 2, so it lies past the slots in use. Other steps leave it
// all zero.
TEST(Catalogue, ThirdSlotOfOkAndCodeStepsIsASpareThatCanNeverMatch)
{
    for (const Script &s : kScripts) {
        for (int i = 0; i < s.count; i++) {
            const sAT_CMD &st = s.steps[i];
            const sRC &third = st.Rc[2];
            // The identification script also expects OK but has a zeroed third slot, so it is told
            // apart by its address.
            bool ok_or_code = st.type == STEP_COMMAND && s.steps != ati &&
                              (!strcmp(st.Rc[0].RcBuf, "OK\r\n") || !strcmp(st.Rc[0].RcBuf, "Code\r\n"));
            SCOPED_TRACE(std::string(s.name) + " step " + std::to_string(i));
            if (ok_or_code) {
                EXPECT_EQ(third.RcBufLen, LEN_AUTO);
                EXPECT_EQ(third.RetValue, 1);
            } else {
                EXPECT_EQ(third.RcBufLen, 0u);
                EXPECT_EQ(third.RetValue, 0);
            }
        }
    }
}

TEST(Catalogue, StepsOfEachKindHaveTheirFixedShape)
{
    for (const Script &s : kScripts) {
        for (int i = 0; i < s.count; i++) {
            const sAT_CMD &st = s.steps[i];
            std::string cmd = st.cmd;
            SCOPED_TRACE(std::string(s.name) + " step " + std::to_string(i) + " " + cmd);
            switch (st.type) {
            case STEP_COMMAND:
                // Holds only while nothing has resolved the length in place: ResolveLength
                // overwrites LEN_AUTO with the counted length.
                EXPECT_EQ(st.cmd_len, LEN_AUTO);
                EXPECT_EQ(st.rc_cnt, 2);
                EXPECT_EQ(st.tm_out, 3u);
                // Searching backwards from position 0 can match only at the start, so this is a
                // test for the prefix AT.
                EXPECT_EQ(cmd.rfind("AT", 0), 0u);
                // Only the loader's second command ends with a CR alone.
                if (cmd == "AT{A}\r")
                    EXPECT_FALSE(ends_with(cmd, "\n"));
                else
                    EXPECT_TRUE(ends_with(cmd, "\r\n"));
                break;
            case STEP_FILE:
                // In an image step cmd is a file name, so it has no command length. The
                // description is built from the same name, as in "Download QLM.S37...", and both
                // must change together.
                EXPECT_EQ(st.cmd_len, 0u);
                EXPECT_EQ(st.rc_cnt, 1);
                EXPECT_TRUE(ends_with(cmd, ".S37") || ends_with(cmd, ".HEX"));
                EXPECT_EQ(std::string(st.desc), "Download " + cmd + "...");
                break;
            case STEP_WAIT:
                EXPECT_EQ(st.cmd_len, 0u);
                EXPECT_EQ(st.rc_cnt, 0);
                EXPECT_EQ(cmd, "");
                // The seconds shown must equal the step's limit: 7 gives "Wait 7 seconds..." or,
                // where the text mentions Ready, "Wait Modem Ready 7 seconds...".
                EXPECT_EQ(std::string(st.desc), "Wait " + std::string(strstr(st.desc, "Ready") ? "Modem Ready " : "") +
                                                    std::to_string(st.tm_out) + " seconds...");
                break;
            case STEP_END:
                break;
            default:
                ADD_FAILURE() << "unknown type " << st.type;
            }
        }
    }
}

// Steps are named by index, so a command added before an image moves its row here. VRXR2 has one
// command more than VRNR2 ahead of its images, which puts them at 3 and 4 instead of 2 and 3.
TEST(Catalogue, ImageStepsNameTheirFilesAndTimeLimits)
{
    struct Row {
        sAT_CMD *step;
        const char *file;
        const char *reply;
        uint32_t tm;
    } rows[] = {
        {&VRNR2_cmd[2], "BOOT2M01.S37", "..\r\n", 3}, {&VRNR2_cmd[3], "VRNR2FW.S37", "programmed", 90},
        {&VRXR2_cmd[3], "BOOT2M01.S37", "..\r\n", 3}, {&VRXR2_cmd[4], "VRXR2FW.S37", "programmed", 90},
        {&VRNR0_cmd[3], "BOOT1M03.S37", "..\r\n", 3}, {&VRNR0_cmd[4], "VRNR0FW.S37", "programmed", 70},
        {&VRXR0_cmd[4], "BOOT1M03.S37", "..\r\n", 3}, {&VRXR0_cmd[5], "VRXR0FW.S37", "programmed", 70},
        {&QLM2_cmd[2], "BOOT2M01.S37", "..\r\n", 3},  {&QLM2_cmd[3], "QLM2.S37", "programmed", 120},
        {&QLM_cmd[2], "BOOT1M03.S37", "..\r\n", 3},   {&QLM_cmd[3], "QLM.S37", "programmed", 70},
        {&VRNT0_cmd[4], "VRNT0FW.HEX", "Boot>\r\n", 70}, {&VRXT0_cmd[5], "VRXT0FW.HEX", "Boot>\r\n", 70},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(r.step->type, STEP_FILE) << r.file;
        EXPECT_STREQ(r.step->cmd, r.file);
        EXPECT_STREQ(r.step->Rc[0].RcBuf, r.reply) << r.file;
        EXPECT_EQ(r.step->Rc[0].RetValue, 1) << r.file;
        EXPECT_EQ(r.step->tm_out, r.tm) << r.file;
    }
}

// Flattens each script into one line, so that a lost, added or swapped step shows as a plain text
// difference.
TEST(Catalogue, CommandSequencesMatchEachModelsDialogue)
{
    struct Row {
        sAT_CMD *steps;
        const char *dialogue;  // commands and waits in order, '|' between
    } rows[] = {
        {VRNR2_cmd, "ATI119|AT**0|BOOT2M01.S37|VRNR2FW.S37|wait7|AT&F&W&W1|ATZ"},
        {VRXR2_cmd, "ATI119|AT%8TRV2001TRV2001|AT**0|BOOT2M01.S37|VRXR2FW.S37|wait7|AT&F&W&W1|ATZ"},
        {VRNR0_cmd, "ATI119|wait1|AT**0|BOOT1M03.S37|VRNR0FW.S37|wait7|AT&F&W&W1|ATZ"},
        {VRXR0_cmd, "ATI119|AT%8TRV2001TRV2001|wait1|AT**0|BOOT1M03.S37|VRXR0FW.S37|wait7|AT&F&W&W1|ATZ"},
        {QLM2_cmd, "ATI119|AT**0|BOOT2M01.S37|QLM2.S37|wait6|AT&F&W&W1Z"},
        {QLM_cmd, "ATI119|AT**0|BOOT1M03.S37|QLM.S37|wait6|AT&F&W&W1Z"},
        {VRNT0_cmd, "ATI10|ATGBOOT5|wait1|AT{A}|VRNT0FW.HEX|wait3|ATGM|wait3|AT&F&W&W1|ATZ"},
        {VRXT0_cmd, "ATI10|wait1|ATGBOOT5|wait1|AT{A}|VRXT0FW.HEX|wait3|ATGM|wait3|AT&F&W&W1|ATZ"},
    };
    for (const Row &r : rows) {
        std::string got;
        for (sAT_CMD *st = r.steps; st->type != STEP_END; st++) {
            // The separator goes before every step but the first, so the line has no trailing bar.
            if (!got.empty())
                got += "|";
            // A command is cut at its first CR. A file name has none, so find returns npos and
            // substr keeps the whole name. A wait has an empty cmd and is shown by its seconds.
            std::string cmd = st->cmd;
            if (st->type == STEP_WAIT)
                got += "wait" + std::to_string(st->tm_out);
            else
                got += cmd.substr(0, cmd.find('\r'));
        }
        EXPECT_EQ(got, r.dialogue);
    }
}

TEST(Catalogue, BindFillsModelSlotsInCatalogueOrderAndLeavesTheRestEmpty)
{
    BindDLCmdPtr();
    sAT_CMD *want[MODEL_COUNT] = {VRNR2_cmd, VRXR2_cmd, VRNR0_cmd, VRXR0_cmd,
                                  QLM2_cmd,  QLM_cmd,   VRNT0_cmd, VRXT0_cmd};
    for (int m = 0; m < MODEL_COUNT; m++)
        EXPECT_EQ(DL[m].ptr, want[m]) << m;
    // Slots past the last model must be null.
    for (int m = MODEL_COUNT; m < SCRIPT_SLOTS; m++)
        EXPECT_EQ(DL[m].ptr, nullptr) << m;
}

// What the programs around the system read instead of copies: a token a
// model, each its own, found again in any letter case; the button of each
// inside the layout's eight; the image files its script sends.
TEST(CatalogueQuery, TokensButtonsAndFilesComeFromTheTables)
{
    BindDLCmdPtr();
    std::set<std::string> tokens;
    for (int m = 0; m < MODEL_COUNT; m++) {
        const char *t = CatalogueToken(m);
        ASSERT_NE(t, nullptr) << m;
        // insert reports false for a token already in the set, which catches two models sharing
        // one.
        EXPECT_TRUE(tokens.insert(t).second) << t;
        EXPECT_EQ(CatalogueModel(t), m);
        std::string lower(t);
        for (char &c : lower)
            c = (char)tolower((unsigned char)c);
        EXPECT_EQ(CatalogueModel(lower.c_str()), m);
        EXPECT_STREQ(CatalogueName(m), Model[m]);
        EXPECT_EQ(CatalogueButton(m), ID_MODEL0 + m);
        // Together with the line above, this keeps the last model's button below DOWNLOAD: an
        // eighth model at ID_MODEL0 + 7 still fits.
        EXPECT_LT(CatalogueButton(m), ID_DOWNLOAD);
        std::vector<std::string> files;
        for (const sAT_CMD *s = DL[m].ptr; s->type != STEP_END; s++)
            if (s->type == STEP_FILE)
                files.push_back(s->cmd);
        // Fatal, because the loop below asks for as many files as the script holds.
        ASSERT_EQ(CatalogueImageCount(m), (int)files.size()) << t;
        for (size_t n = 0; n < files.size(); n++)
            EXPECT_EQ(CatalogueImageFile(m, (int)n), files[n]);
        // One past the last file gives null, so a caller can also walk the files without the
        // count.
        EXPECT_EQ(CatalogueImageFile(m, (int)files.size()), nullptr);
    }
    // The nearest indexes outside the range on either side: strings come back null and the count
    // 0.
    for (int m : {-1, MODEL_COUNT}) {
        EXPECT_EQ(CatalogueToken(m), nullptr);
        EXPECT_EQ(CatalogueName(m), nullptr);
        EXPECT_EQ(CatalogueImageCount(m), 0);
    }
    // Only a whole token matches: a shortened one, a lengthened one and the name of the
    // identification script all give -1.
    for (const char *t : {"", "VRNR", "VRNR2X", "ati"})
        EXPECT_EQ(CatalogueModel(t), -1) << t;
    EXPECT_EQ(CatalogueModel(nullptr), -1);
}

// A model is its row: the script sends the row's files, starts the row's
// loader at the row's step, and Model[] and the query say the row's words,
// in the row's order.
TEST(CatalogueRows, TheScriptsNamesAndQueryAreTheRows)
{
    struct Row {
        const char *token, *name, *button;
        int family, loader;
        const char *boot, *firmware;
    };
// MODEL_ROWS applies the macro to each catalogue row, so the expected values come from the rows
// themselves and a new row is covered without an edit here.
#define TEST_ROW(row) Row{TOKEN_OF(row), NAME_OF(row), BUTTON_OF(row), FAMILY_OF(row), LOADER_OF(row), BOOT_OF(row), FIRMWARE_OF(row)}
    const Row rows[] = {MODEL_ROWS(TEST_ROW)};
#undef TEST_ROW
    // Fatal, because the loop below indexes rows up to MODEL_COUNT.
    ASSERT_EQ(sizeof rows / sizeof rows[0], (size_t)MODEL_COUNT);
    BindDLCmdPtr();
    for (int m = 0; m < MODEL_COUNT; m++) {
        const Row &r = rows[m];
        SCOPED_TRACE(r.token);
        EXPECT_STREQ(CatalogueToken(m), r.token);
        EXPECT_STREQ(Model[m], r.name);
        EXPECT_STREQ(CatalogueButtonLabel(m), r.button);
        EXPECT_EQ(CatalogueFamily(m), r.family);
        EXPECT_EQ(CatalogueLoaderStep(m), r.loader);
        // The loader index counts from 0 and includes waits: VRNR0 runs ATI119, a wait of 1, then
        // AT**0, so its loader step is 2.
        const char *loader = CatalogueStepCommand(m, r.loader);
        ASSERT_NE(loader, nullptr);
        EXPECT_STREQ(loader, r.family == CATALOGUE_T0 ? "ATGBOOT5\r\n" : "AT**0\r\n");
        // No earlier step may hold the same command, or the row's index would name a repeat
        // instead of the first one.
        for (int k = 0; k < r.loader; k++)  // the first such step
            EXPECT_STRNE(CatalogueStepCommand(m, k), loader) << k;
        std::vector<std::string> want;
        // The S-record family sends a boot image ahead of the firmware; the other sends the
        // firmware alone, so its count is 1.
        if (r.family == CATALOGUE_SRECORD)
            want.push_back(r.boot);
        want.push_back(r.firmware);
        ASSERT_EQ(CatalogueImageCount(m), (int)want.size());
        for (size_t n = 0; n < want.size(); n++)
            EXPECT_EQ(CatalogueImageFile(m, (int)n), want[n]);
    }
    // Out of range, the numeric queries give -1 and the text queries null; a step number far past
    // the script's end also gives null.
    EXPECT_EQ(CatalogueFamily(MODEL_COUNT), -1);
    EXPECT_EQ(CatalogueLoaderStep(-1), -1);
    EXPECT_EQ(CatalogueButtonLabel(MODEL_COUNT), nullptr);
    EXPECT_EQ(CatalogueStepCommand(0, 1000), nullptr);
}

// The names are compared exactly, including the run of three spaces in the two Quilmo names.
TEST(Catalogue, ModelNamesFillSlotsZeroToSevenOnly)
{
    const char *names[MODEL_COUNT] = {"2M VRN-R2 Modem", "2M VRX-R2 Modem", "1M VRN-R0 Modem",
                                      "1M VRX-R0 Modem", "2M Quilmo   Modem", "1M Quilmo   Modem",
                                      "T5 VRN-T0 Modem", "T5 VRX-T0 Modem"};
    for (int m = 0; m < MODEL_COUNT; m++)
        EXPECT_STREQ(Model[m], names[m]);
    for (int m = MODEL_COUNT; m < MODEL_SLOTS; m++)
        EXPECT_EQ(Model[m], nullptr) << m;
}

TEST(Catalogue, IdentificationRowsInOrderAndTheWalkStopsAtTheTerminator)
{
    struct Row {
        int n;
        const char *id;
        int model;
    } want[] = {{3, "VX_R0_S", 3}, {3, "VX_R0_P", 2}, {4, "VX_R2_2M_P", 0}, {4, "VX_R2_2M_S", 1},
                {9, "Internal", 6}, {9, "TRV2021", 7}, {9, "TRV2022", 7}};
    int rows = 0;
    for (const sDLInfo *r = dl; r->n >= 0; r++, rows++) {
        // Fatal, so that an extra row in dl stops the test before want is read past its seven
        // entries.
        ASSERT_LT(rows, 7);
        EXPECT_EQ(r->n, want[rows].n);
        EXPECT_STREQ(r->id, want[rows].id);
        EXPECT_EQ(r->model, want[rows].model);
    }
    EXPECT_EQ(rows, 7);
    // The walk ends at any negative n; this pins the terminator to exactly -1, right after the
    // seventh row.
    EXPECT_EQ(dl[7].n, -1);
    // Models 4 and 5 have no row: only their buttons reach them.
    for (int i = 0; i < 7; i++) {
        EXPECT_NE(dl[i].model, 4);
        EXPECT_NE(dl[i].model, 5);
    }
}

// A set top bit asks for a count, whatever the lower bits hold: 0x80000000 with "OK\r\n" becomes
// 4. Other values stay, so 3 is kept beside an eight-character text and 0 beside "ERROR".
TEST(LengthRule, ReplacesOnlyLengthsWithTheTopBitSetAndStoresThemBack)
{
    struct Case {
        uint32_t stored;
        const char *text;
        uint32_t want;
    } cases[] = {
        {LEN_AUTO, "ATI119\r\n", 8}, {0x80000000u, "OK\r\n", 4}, {LEN_AUTO, "", 0},
        {3, "ATI119\r\n", 3},  // an explicit length is sent as it stands
        {0, "ERROR", 0},
    };
    for (const Case &c : cases) {
        // ResolveLength writes through the pointer, so it gets a copy; both the returned and the
        // stored length are checked.
        uint32_t len = c.stored;
        EXPECT_EQ(ResolveLength(&len, c.text), c.want) << c.text;
        EXPECT_EQ(len, c.want) << c.text;
    }
}

TEST(LengthRule, AStoredLengthIsNeverRecounted)
{
    // An array, because the test writes into the text and a string literal must not be modified.
    char text[] = "ATZ\r\n";
    uint32_t len = LEN_AUTO;
    ResolveLength(&len, text);
    // Cuts the text to the three characters of ATZ. A fresh count would give 3, but the first call
    // replaced LEN_AUTO with 5, whose top bit is clear, so 5 stands.
    text[3] = 0;  // the text changes, the stored length stays
    EXPECT_EQ(ResolveLength(&len, text), 5u);
}

TEST(Identification, PlaceholdersSitWhereTheSweepPatchesThemAndTheCommandStaysSixBytes)
{
    sAT_CMD &st = ati[0];
    EXPECT_EQ(st.cmd[ATI_CMD_DIGIT], 'z');
    EXPECT_EQ(st.desc[ATI_DESC_DIGIT], 'x');
    EXPECT_EQ(st.desc[ATI_DESC_PORT], 'y');
    EXPECT_STREQ(st.Rc[0].RcBuf, "OK\r\n");
    EXPECT_STREQ(st.Rc[1].RcBuf, "ERROR\r\n");
    // Both replies give the same result, so an ERROR completes the step just as an OK does.
    EXPECT_EQ(st.Rc[0].RetValue, 1);
    EXPECT_EQ(st.Rc[1].RetValue, 1);

    // Resolving a copy leaves the step's own cmd_len at LEN_AUTO, which the test of step shapes
    // expects. The count is taken before the patch and must still fit after it.
    uint32_t len = st.cmd_len;
    ResolveLength(&len, st.cmd);
    char saved_cmd = st.cmd[ATI_CMD_DIGIT], saved_d = st.desc[ATI_DESC_DIGIT], saved_p = st.desc[ATI_DESC_PORT];
    // One character replaces one character, so "ATIz\r\n" and "ATI4\r\n" are both 6 bytes and a
    // length stored once serves every digit.
    st.cmd[ATI_CMD_DIGIT] = '4';
    st.desc[ATI_DESC_DIGIT] = '4';
    st.desc[ATI_DESC_PORT] = '2';
    EXPECT_STREQ(st.cmd, "ATI4\r\n");
    EXPECT_STREQ(st.desc, "Detect ATI4 Information in COM2...");
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(strlen(st.cmd), 6u);
    // The step is shared, so the placeholders go back for whatever reads it next. The checks above
    // are non-fatal, so a failed one still reaches this point.
    st.cmd[ATI_CMD_DIGIT] = saved_cmd;
    st.desc[ATI_DESC_DIGIT] = saved_d;
    st.desc[ATI_DESC_PORT] = saved_p;
}

}  // namespace
