// The modem's AT dialogue, identification, lines, faults and proofs.
#include <gtest/gtest.h>

#include <fstream>

#include "image_writer.h"
#include "wire.h"

namespace flashdl {
namespace {

// Drives a simulated modem through a test wire and checks its answers, control lines, timing,
// loaded memory and final summary. Tables of dialogues, identifiers and states each run on a new
// modem, so no row depends on another. The loading tests put the modem into load mode, send a boot
// image and then the firmware, and compare flash with the file written beside it. Time belongs to
// the wire: sending and running move it on, so deadlines are counted from a moment noted before
// the sending. Most checks note the length of the received text first and then look only at what
// came after it.
const char kOK[] = "\r\nOK\r\n";
const char kErr[] = "\r\nERROR\r\n";
const char kQuilmoR[] = "\r\nQUILMO ZV-56 V1.08\r\n\r\nOK\r\n";
const char kQuilmoT[] = "\r\nQUILMO T5 boot 2.01\r\n\r\nOK\r\n";

// One step of a dialogue: a command or an image (the file name), then what
// the modem must say within the time (exactly, for commands; a part of it
// for images); or a pause.
struct Step {
    const char *send;
    const char *file;
    const char *answer;
    // For a command or a pause this is the time run in full; for an image it is a deadline that
    // includes the sending.
    int seconds;
};
// The null members choose the branch in the test: CMD has no file, IMG has no command, and PAUSE
// has neither and so demands silence.
#define CMD(c, a) {c, nullptr, a, 1}
#define IMG(f, a, s) {nullptr, f, a, s}
#define PAUSE(s) {nullptr, nullptr, nullptr, s}

struct Dialogue {
    const char *token;
    std::vector<Step> steps;
};

// S-record models take a boot image and then the firmware; the two T0 models take one HEX file
// between ATGBOOT5 and ATGM. The firmware answer is given from " bytes programmed" on, because the
// number before it depends on the image.
const Dialogue kDialogues[] = {
    {"VRNR2", {CMD("ATI119\r\n", kQuilmoR), CMD("AT**0\r\n", "\r\n..\r\n"), IMG("BOOT2M01.S37", "\r\n..\r\n", 3),
               IMG("VRNR2FW.S37", " bytes programmed\r\n", 90), PAUSE(7), CMD("AT&F&W&W1\r\n", kOK),
               CMD("ATZ\r\n", kOK)}},
    {"VRXR2", {CMD("ATI119\r\n", kQuilmoR), CMD("AT%8TRV2001TRV2001\r\n", kOK), CMD("AT**0\r\n", "\r\n..\r\n"),
               IMG("BOOT2M01.S37", "\r\n..\r\n", 3), IMG("VRXR2FW.S37", " bytes programmed\r\n", 90), PAUSE(7),
               CMD("AT&F&W&W1\r\n", kOK), CMD("ATZ\r\n", kOK)}},
    {"VRNR0", {CMD("ATI119\r\n", kQuilmoR), PAUSE(1), CMD("AT**0\r\n", "\r\n..\r\n"),
               IMG("BOOT1M03.S37", "\r\n..\r\n", 3), IMG("VRNR0FW.S37", " bytes programmed\r\n", 70), PAUSE(7),
               CMD("AT&F&W&W1\r\n", kOK), CMD("ATZ\r\n", kOK)}},
    {"VRXR0", {CMD("ATI119\r\n", kQuilmoR), CMD("AT%8TRV2001TRV2001\r\n", kOK), PAUSE(1),
               CMD("AT**0\r\n", "\r\n..\r\n"), IMG("BOOT1M03.S37", "\r\n..\r\n", 3),
               IMG("VRXR0FW.S37", " bytes programmed\r\n", 70), PAUSE(7), CMD("AT&F&W&W1\r\n", kOK),
               CMD("ATZ\r\n", kOK)}},
    {"QLM2", {CMD("ATI119\r\n", kQuilmoR), CMD("AT**0\r\n", "\r\n..\r\n"), IMG("BOOT2M01.S37", "\r\n..\r\n", 3),
              IMG("QLM2.S37", " bytes programmed\r\n", 120), PAUSE(6), CMD("AT&F&W&W1Z\r\n", kOK)}},
    {"QLM", {CMD("ATI119\r\n", kQuilmoR), CMD("AT**0\r\n", "\r\n..\r\n"), IMG("BOOT1M03.S37", "\r\n..\r\n", 3),
             IMG("QLM.S37", " bytes programmed\r\n", 70), PAUSE(6), CMD("AT&F&W&W1Z\r\n", kOK)}},
    {"VRNT0", {CMD("ATI10\r\n", kQuilmoT), CMD("ATGBOOT5\r\n", "\r\nBoot>\r\n"), PAUSE(1),
               CMD("AT{A}\r", "\r\nHEX>\r\n"), IMG("VRNT0FW.HEX", "\r\nBoot>\r\n", 70), PAUSE(3),
               CMD("ATGM\r\n", "\r\nCode\r\n"), PAUSE(3), CMD("AT&F&W&W1\r\n", kOK), CMD("ATZ\r\n", kOK)}},
    {"VRXT0", {CMD("ATI10\r\n", kQuilmoT), PAUSE(1), CMD("ATGBOOT5\r\n", "\r\nBoot>\r\n"), PAUSE(1),
               CMD("AT{A}\r", "\r\nHEX>\r\n"), IMG("VRXT0FW.HEX", "\r\nBoot>\r\n", 70), PAUSE(3),
               CMD("ATGM\r\n", "\r\nCode\r\n"), PAUSE(3), CMD("AT&F&W&W1\r\n", kOK), CMD("ATZ\r\n", kOK)}},
};

class DialogueTest : public testing::TestWithParam<Dialogue> {};

// Plays one model's whole dialogue on a single modem, so each step starts in the state the last
// one left, and then asks the modem to prove what it holds.
TEST_P(DialogueTest, EveryStepGetsItsAnswer)
{
    const Dialogue &d = GetParam();
    Wire w(d.token);
    std::vector<std::string> files;
    int n_commands = 0;
    for (const Step &s : d.steps) {
        size_t from = w.got.size();
        nsec start = w.t;
        if (s.send) {
            ASSERT_TRUE(w.send(s.send));
            n_commands++;
            // The full time is run even if the answer comes early, so the exact comparison also
            // catches anything said after it.
            w.run_for(s.seconds * kSec);
            EXPECT_EQ(w.got.substr(from), s.answer) << d.token << " " << s.send;
        } else if (s.file) {
            bool boot = std::string(s.file).compare(0, 4, "BOOT") == 0;
            std::string img = test_image(s.file, boot ? 20000 : 150000);
            // The token in the name keeps models that load the same boot file from writing over
            // each other's copy.
            files.push_back(write_test_file(std::string(d.token) + "_" + s.file, img));
            ASSERT_TRUE(w.send(img));
            // Sending has already used part of the time, so only what is left until start plus the
            // step's seconds is waited for.
            EXPECT_TRUE(w.wait_for(s.answer, start + s.seconds * kSec - w.t, from))
                << d.token << " " << s.file << ": " << w.got.substr(from);
            // The wait may end as soon as the expected part is there; this lets what directly
            // follows it arrive before the next step notes its starting point.
            w.run_for(10 * kMs);
        } else {
            w.run_for(s.seconds * kSec);
            EXPECT_EQ(w.got.substr(from), "") << d.token << " says something while it should be quiet";
        }
    }
    // Fails if a command was lost, or if a line of an image was taken for a command.
    EXPECT_EQ(w.modem->commands_heard(), n_commands);
    std::string why;
    EXPECT_TRUE(w.modem->flash_holds_image(files.back(), &why)) << why;
    // Two files mean a boot image came first; the T0 dialogues have one file and nothing to
    // compare in boot RAM.
    if (files.size() == 2) {
        EXPECT_TRUE(w.modem->boot_ram_holds_image(files[0], &why)) << why;
    }
    std::string sum = w.modem->summary(files);
    EXPECT_EQ(sum.find("rejected"), std::string::npos) << sum;
    EXPECT_NE(sum.find("flash written and matches the image"), std::string::npos) << sum;
}

// The token becomes the test's name, so it must be unique and made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Models, DialogueTest, testing::ValuesIn(kDialogues),
                         [](const testing::TestParamInfo<Dialogue> &i) { return std::string(i.param.token); });

// ---------------------------------------------------------- identification

const char *const kIds[] = {"VX_R0_S", "VX_R0_P", "VX_R2_2M_P", "VX_R2_2M_S", "Internal", "TRV2021", "TRV2022"};

struct IdCase {
    const char *setting;
    // 0 never equals one of the queries asked (3, 4, 9), so for such a row no known id may appear
    // in any answer.
    int query;       // the query that must carry `id`, 0 for none
    const char *id;
};

class IdentifyTest : public testing::TestWithParam<IdCase> {};

TEST_P(IdentifyTest, ExactlyOneQueryCarriesTheId)
{
    const IdCase &c = GetParam();
    Wire w(c.setting);
    for (int q : {3, 4, 9}) {
        std::string r = w.ask("ATI" + std::to_string(q) + "\r\n");
        // kOK is six characters long. A shorter answer would make size minus 6 wrap around and
        // substr throw.
        ASSERT_GE(r.size(), 6u);
        EXPECT_EQ(r.substr(r.size() - 6), kOK) << c.setting << " ATI" << q;
        for (const char *id : kIds) {
            // Each known id is looked for in each answer, so an id under the wrong query fails as
            // surely as a missing one.
            bool want = q == c.query && std::string(id) == c.id;
            EXPECT_EQ(r.find(id) != std::string::npos, want) << c.setting << " ATI" << q << ": " << r;
        }
        // An id outside the list, such as "Custom 1", is not looked for by the loop above, so its
        // presence is checked here.
        if (q == c.query && !std::count(std::begin(kIds), std::end(kIds), std::string(c.id))) {
            EXPECT_NE(r.find(c.id), std::string::npos) << r;
        }
    }
}

// The last three rows set the id by option. QLM shows none by itself, but with id=VX_R0_S it
// answers ATI3 with it.
INSTANTIATE_TEST_SUITE_P(Models, IdentifyTest,
                         testing::Values(IdCase{"VRNR2", 4, "VX_R2_2M_P"}, IdCase{"VRXR2", 4, "VX_R2_2M_S"},
                                         IdCase{"VRNR0", 3, "VX_R0_P"}, IdCase{"VRXR0", 3, "VX_R0_S"},
                                         IdCase{"QLM2", 0, ""}, IdCase{"QLM", 0, ""},
                                         IdCase{"VRNT0", 9, "Internal"}, IdCase{"VRXT0", 9, "TRV2021"},
                                         IdCase{"vrxt0,id=TRV2022", 9, "TRV2022"},
                                         IdCase{"QLM,id=VX_R0_S", 3, "VX_R0_S"},
                                         IdCase{"VRNR0,id=Custom 1", 3, "Custom 1"}));

// ------------------------------------------------------- commands and state

struct StateCase {
    const char *setting;
    std::vector<const char *> before;  // answered however they are
    const char *cmd;
    // A std::string and not a char pointer, because the nul-id answer has a zero byte in it: 18
    // characters, of which a pointer would show the first two.
    std::string answer;
};

// The log writes the host's line as people read it, not as codes.
TEST(ModemLog, LineSettingsAsPeopleReadThem)
{
    struct Case {
        uint32_t baud;
        // Codes, as the rows show: parity 0 to 4 is N, O, E, M, S; stop 0 is one bit, 1 is one and
        // a half and 2 is two. So 7, 2, 2 reads 7E2.
        int data, parity, stop;
        const char *text;
    } cases[] = {
        {115200, 8, 0, 0, "115200 8N1"},
        {115200, 5, 0, 1, "115200 5N1.5 (1.5 stop bits)"},
        {9600, 7, 2, 2, "9600 7E2"},
        {300, 8, 1, 0, "300 8O1"},
        {57600, 8, 3, 0, "57600 8M1"},
        {57600, 8, 4, 2, "57600 8S2"},
    };
    for (const Case &c : cases) {
        LineSettings s;
        s.baud = c.baud;
        s.data_bits = c.data;
        s.parity = c.parity;
        s.stop_bits = c.stop;
        EXPECT_EQ(line_settings_text(s), c.text);
    }
}

TEST(ModemCommands, AnswersDependOnState)
{
    const StateCase cases[] = {
        {"VRNT0", {}, "AT{A}\r", kErr},                 // before ATGBOOT5
        {"VRNT0", {}, "AT**0\r\n", kErr},               // not an S-record model
        {"VRNT0", {}, "ATGM\r\n", kErr},                // already running its code
        {"VRNT0", {"ATGBOOT5\r\n"}, "AT&F\r\n", kErr},  // the boot monitor knows little
        {"VRNT0", {"ATGBOOT5\r\n"}, "ATGM\r\n", "\r\nCode\r\n"},
        {"VRNT0", {}, "ATI119\r\n", kErr},
        {"VRNR2", {}, "ATGBOOT5\r\n", kErr},
        {"VRNR2", {}, "AT{A}\r", kErr},
        {"VRNR2", {}, "ATI10\r\n", kErr},
        {"VRNR2", {}, "ATXYZ\r\n", kErr},
        {"VRNR2", {}, "AT\r", kOK},
        {"VRNR2", {}, "at&f&w&w1z\r\n", kOK},           // any case
        {"VRNR2", {}, "at**0\r\n", "\r\n..\r\n"},
        {"QLM", {}, "xx\n\nAT\r", kOK},                 // noise before AT is skipped
        {"VRNR0", {}, "ATI0\r\n", "\r\n56000\r\n\r\nOK\r\n"},
        // Options that shape the answers for the detection sweep's cases.
        {"VRNR0,lower", {}, "ATI0\r\n", "\r\n56000\r\n\r\nok\r\n"},
        {"VRNR0,lower", {}, "ATX\r\n", "\r\nerror\r\n"},
        {"VRNT0,error=ATI9", {}, "ATI9\r\n", kErr},
        {"VRNT0,error=ATI9", {}, "ATI3\r\n", "\r\nVRN-T0 56K data/fax, version 2.10\r\n\r\nOK\r\n"},
        {"VRNR0,nul-id", {}, "ATI3\r\n", std::string("\r\n\0VX_R0_P\r\n\r\nOK\r\n", 18)},
    };
    for (const auto &c : cases) {
        Wire w(c.setting);
        // These answers are dropped unchecked; if one of these commands failed, it would show in
        // the answer to the command under test.
        for (const char *b : c.before) w.ask(b);
        EXPECT_EQ(w.ask(c.cmd), c.answer) << c.setting << " " << c.cmd;
    }
}

TEST(ModemCommands, EchoAndLatency)
{
    Wire w("VRNR2,echo,latency=200");
    w.send("AT\r");
    // Less than the 200 ms latency; the next 100 ms bring the total to 250, enough for the answer
    // to arrive.
    w.run_for(150 * kMs);
    EXPECT_EQ(w.got, "AT\r");  // echo at once, the answer still to come
    w.run_for(100 * kMs);
    EXPECT_EQ(w.got, "AT\r\r\nOK\r\n");
    // The command that turns echo off is still echoed itself; the plain AT after it is the first
    // without.
    EXPECT_EQ(w.ask("ATE0\r", kSec), "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(w.ask("AT\r", kSec), kOK);
}

TEST(ModemSetting, OptionsAndTokens)
{
    const char *good[] = {"vrnr2", "VRNT0,echo,latency=5,flash-ms=100,throttle,cts-hold,dsr-off,silent,id=TRV2022",
                          "absent", "ABSENT", "Qlm2,ID=x", "VRNT0,lower,error=ATI9,error=ati3,nul-id"};
    // Covers an empty setting, an unknown token or option, a value missing, wrong, out of range or
    // given where none belongs, and options on "absent", which takes none.
    const char *bad[] = {"", "FOO", "VRNR2,bogus", "VRNR2,latency", "VRNR2,latency=x", "VRNR2,echo=1",
                         "absent,echo", "VRNR2,id=", ",echo", "VRNR2,error=I9", "VRNR2,nul-id=1",
                         "VRNR2,drop-at=99999999999999999999999", "VRNR2,dup=-1"};
    for (const char *s : good) {
        std::string why;
        EXPECT_TRUE(modem_endpoint_create(s, &why)) << s << ": " << why;
    }
    for (const char *s : bad) {
        std::string why;
        EXPECT_FALSE(modem_endpoint_create(s, &why)) << s;
        EXPECT_FALSE(why.empty()) << s;
    }
    // A wrong value names its option.
    for (const char *s : {"VRNR2,latency=x", "VRNR2,id=", "VRNR2,error=I9", "VRNR2,drop-at=99999999999999999999999"}) {
        // All four settings start with the six characters "VRNR2,", so what remains is the option,
        // cut at '=' below to get its name.
        std::string why, opt = std::string(s).substr(6);
        EXPECT_FALSE(modem_endpoint_create(s, &why)) << s;
        EXPECT_EQ(why.find("option " + opt.substr(0, opt.find('=')) + ": "), 0u) << s << ": " << why;
    }
    const ModelInfo *m;
    ModemOptions o;
    // An ASSERT, since `m` has no value until parsing succeeds and is used right after. The id
    // keeps its capitals and its space, though the token is read in any case.
    ASSERT_TRUE(parse_modem_setting("vrxt0,latency=5,flash-ms=100,id=Ab c", &m, &o, nullptr));
    // Counted from 0, so VRXT0 is the eighth model.
    EXPECT_EQ(m->index, 7);
    EXPECT_EQ(o.latency, 5 * kMs);
    EXPECT_EQ(o.flash_time, 100 * kMs);
    EXPECT_EQ(o.id, "Ab c");
}

// ---------------------------------------------------------- lines and faults

TEST(ModemLines, OptionsAndFaults)
{
    {
        Wire w("absent");
        EXPECT_FALSE(w.ep->cts());
        EXPECT_FALSE(w.ep->dsr());
        EXPECT_EQ(w.ask("AT\r"), "");
    }
    {
        Wire w("VRNR2,dsr-off");
        EXPECT_TRUE(w.ep->cts());
        EXPECT_FALSE(w.ep->dsr());
        EXPECT_EQ(w.ask("AT\r"), kOK);
        w.modem->set_dsr(true);
        EXPECT_TRUE(w.ep->dsr());
    }
    {
        Wire w("VRNR2,cts-hold");
        EXPECT_FALSE(w.ep->cts());
        EXPECT_TRUE(w.ep->dsr());
        w.modem->set_cts(true);
        EXPECT_TRUE(w.ep->cts());
    }
    {
        Wire w("VRNR2,silent");
        EXPECT_TRUE(w.ep->cts() && w.ep->dsr());
        EXPECT_EQ(w.ask("AT\r"), "");
        // Silent means deaf only to the host: the bytes still arrive and are recorded, they just
        // get no answer.
        EXPECT_EQ(std::string(w.modem->received().begin(), w.modem->received().end()), "AT\r");
    }
    {
        Wire w("VRNR2");
        EXPECT_EQ(w.ask("AT\r"), kOK);
        w.modem->unplug();
        // Both lines must be down; either one still up makes the expression true.
        EXPECT_FALSE(w.ep->cts() || w.ep->dsr());
        EXPECT_EQ(w.ask("AT\r"), "");
        w.modem->replug();
        EXPECT_EQ(w.ask("AT\r"), kOK);
        w.modem->set_cts(false);
        EXPECT_FALSE(w.ep->cts());
        w.modem->set_cts(true);
        w.modem->go_silent();
        EXPECT_EQ(w.ask("AT\r"), "");
        w.modem->send_garbage(w.t + kMs);
        // Sends nothing; it lets time pass so that the noise due a millisecond from now can
        // arrive.
        std::string noise = w.ask("");
        EXPECT_GE(noise.size(), 8u);
        // Read as unsigned char, because a plain char may be signed and such bytes would then
        // compare as negative. With the top bit set, noise cannot be mistaken for an ASCII answer.
        for (unsigned char c : noise) EXPECT_GE(c, 0x80);
    }
}

TEST(ModemLines, OtherLineSettingsGarble)
{
    Wire w("VRXR0");
    LineSettings slow;
    slow.baud = 9600;
    w.ep->host_settings(slow, w.t);
    EXPECT_EQ(w.ask("AT\r"), "");
    LineSettings five;
    five.data_bits = 5;
    five.stop_bits = 1;
    w.ep->host_settings(five, w.t);
    EXPECT_EQ(w.ask("AT\r"), "");
    EXPECT_EQ(w.modem->commands_heard(), 0);
    w.ep->host_settings(LineSettings(), w.t);
    EXPECT_EQ(w.ask("AT\r"), kOK);
    // Three bytes from each of the three attempts: garbled bytes are counted as received, though
    // no command was heard in them.
    EXPECT_EQ(w.modem->received().size(), 9u);
}

// -------------------------------------------------------- loading and proof

struct Loaded {
    std::string boot, fw, boot_path, fw_path;
};

// Makes a boot image and a firmware image, as text and as files. The firmware takes the next seed,
// so the two differ in content, and `tag` keeps the files of different tests apart.
Loaded s_images(const std::string &tag, uint64_t fw_bytes, uint64_t seed = 3)
{
    Loaded l;
    l.boot = test_image("BOOT2M01.S37", 12000, seed);
    l.fw = test_image("VRNR2FW.S37", fw_bytes, seed + 1);
    l.boot_path = write_test_file(tag + "_BOOT2M01.S37", l.boot);
    l.fw_path = write_test_file(tag + "_VRNR2FW.S37", l.fw);
    return l;
}

TEST(ModemLoader, RebootIgnoresInputThenAnswers)
{
    Wire w("VRNR2,flash-ms=500");
    Loaded l = s_images("reboot", 20000);
    w.ask("AT**0\r\n");
    w.send(l.boot);
    // The search starts at the last character already held, so the ".." that answered AT**0,
    // complete by then, cannot pass for the answer to the image.
    ASSERT_TRUE(w.wait_for("..\r\n", 3 * kSec, w.got.size() - 1));
    size_t from = w.got.size();
    w.send(l.fw);
    nsec end_sent = w.t;
    ASSERT_TRUE(w.wait_for("programmed", 5 * kSec, from));
    // Two character times are allowed for, since the count may start shortly before the last
    // characters of the file have gone out.
    EXPECT_GE(w.t - end_sent + 2 * kCharTime, 500 * kMs);  // the programming time, from the end record
    // The same AT that is ignored here is answered after two more seconds, so the silence belongs
    // to the restart and not to a fault.
    EXPECT_EQ(w.ask("AT\r", 100 * kMs), "");  // rebooting
    w.run_for(2 * kSec);
    EXPECT_EQ(w.ask("AT\r"), kOK);
    const auto &imgs = w.modem->images();
    ASSERT_EQ(imgs.size(), 2u);
    // Each image step got exactly the file's bytes.
    EXPECT_EQ(imgs[0].length, l.boot.size());
    // Length and digest together show that no byte of the dialogue before or after was counted as
    // part of the image.
    EXPECT_EQ(imgs[0].digest, text_digest(l.boot));
    EXPECT_EQ(imgs[1].length, l.fw.size());
    EXPECT_EQ(imgs[1].digest, text_digest(l.fw));
}

TEST(ModemLoader, RejectedImageNeverReachesFlash)
{
    Wire w("VRNR2,flash-ms=100");
    // Seeds 11 and 12 give the two loads different contents, so a flash that holds one cannot
    // match the other.
    Loaded good = s_images("good", 30000, 11);
    w.ask("AT**0\r\n");
    w.send(good.boot);
    w.send(good.fw);
    ASSERT_TRUE(w.wait_for("programmed", 3 * kSec));
    // Lets the restart pass; the AT**0 of the second load would otherwise be ignored.
    w.run_for(2 * kSec);

    // A second load whose last data record is damaged.
    Loaded other = s_images("other", 30000, 12);
    std::string bad = other.fw;
    size_t last = bad.rfind("\r\nS3");
    // From the match: 2 characters of line end, 2 of type, 2 of count and 8 of address, so 14 is
    // the first data digit. It is swapped for another valid digit, which makes the checksum the
    // fault and not the digit.
    bad[last + 14] = bad[last + 14] == '0' ? '1' : '0';
    size_t from = w.got.size();
    w.ask("AT**0\r\n");
    w.send(other.boot);
    w.send(bad);
    w.run_for(5 * kSec);
    std::string after = w.got.substr(from);
    EXPECT_EQ(after.find("programmed"), std::string::npos) << after;
    EXPECT_NE(after.find("LOAD ERROR line"), std::string::npos) << after;
    EXPECT_NE(after.find("bad checksum"), std::string::npos) << after;

    std::string why;
    // The refused firmware was sent almost whole, yet flash still matches the earlier file.
    EXPECT_TRUE(w.modem->flash_holds_image(good.fw_path, &why)) << why;
    EXPECT_FALSE(w.modem->flash_holds_image(other.fw_path, &why));
    EXPECT_NE(why.find("address"), std::string::npos) << why;
    // Only the last image on each memory is compared with its file.
    EXPECT_EQ(w.modem->summary({other.boot_path, other.fw_path}),
              "commands 2, images 4: boot RAM loaded, flash written, boot RAM loaded and matches the image, flash rejected (" +
                  w.modem->images()[3].error + ")");
    // Back in command mode: the rest of the file was ignored.
    EXPECT_EQ(w.ask("AT\r"), kOK);
}

TEST(ModemLoader, PowerLostWhileProgrammingLeavesNoImage)
{
    Wire w("VRNR2,flash-ms=2000");
    Loaded l = s_images("power", 20000);
    w.ask("AT**0\r\n");
    w.send(l.boot);
    w.send(l.fw);
    // Ends well inside the 2000 ms of programming, so the power goes after the whole image was
    // received but before it is in place.
    w.run_for(500 * kMs);
    w.modem->unplug();
    std::string why;
    EXPECT_FALSE(w.modem->flash_holds_image(l.fw_path, &why));
    EXPECT_NE(w.modem->summary().find("flash rejected (power lost)"), std::string::npos) << w.modem->summary();
}

TEST(ModemLoader, ThrottleHoldsCtsAndLosesBytesWhenIgnored)
{
    // The same load twice: a host that stops when CTS drops loses nothing, one that sends on loses
    // bytes and has its image refused.
    for (bool honour : {true, false}) {
        Wire w("VRNR2,throttle,flash-ms=100");
        w.honour_cts = honour;
        Loaded l = s_images(honour ? "thr1" : "thr0", 60000);
        w.ask("AT**0\r\n");
        w.send(l.boot);
        ASSERT_TRUE(w.wait_for("..\r\n", 3 * kSec, w.got.size() - 1));
        size_t from = w.got.size();
        int cts_drops = 0;
        bool was = true;
        for (char c : l.fw) {
            // One character at a time, so that CTS can be looked at after each; sending the text
            // whole would hide the drops.
            w.send(std::string(1, c));
            // Counts the changes from up to down, not the characters sent while CTS is down.
            if (was && !w.ep->cts()) cts_drops++;
            was = w.ep->cts();
        }
        w.run_for(2 * kSec);
        std::string why;
        if (honour) {
            EXPECT_GT(cts_drops, 3);
            EXPECT_EQ(w.modem->bytes_lost(), 0u);
            EXPECT_NE(w.got.find("programmed", from), std::string::npos);
            EXPECT_TRUE(w.modem->flash_holds_image(l.fw_path, &why)) << why;
        } else {
            EXPECT_GT(w.modem->bytes_lost(), 0u);
            EXPECT_EQ(w.got.find("programmed", from), std::string::npos) << w.got.substr(from);
            EXPECT_FALSE(w.modem->flash_holds_image(l.fw_path, &why));
            EXPECT_NE(w.modem->summary().find("flash rejected"), std::string::npos) << w.modem->summary();
        }
    }
}

// A full memory's image fits its step at 115200 baud with the default
// programming time (virtual time: this checks the chosen sizes).
TEST(ModemLoader, FullMemoryImagesFitTheirSteps)
{
    struct Case {
        const char *setting, *file;
        int seconds;
    } cases[] = {{"VRNR2", "VRNR2FW.S37", 90}, {"VRNR0", "VRNR0FW.S37", 70}, {"VRNT0", "VRNT0FW.HEX", 70}};
    for (const auto &c : cases) {
        Wire w(c.setting);
        ImageLayout lay = layout_for_name(c.file);
        std::string fw, why;
        // As many data bytes as the memory holds, which makes this the longest image the layout
        // allows.
        ASSERT_TRUE(write_image(lay, lay.memory_size, 5, &fw, &why)) << why;
        if (lay.format == ImageFormat::SRecord) {
            w.ask("AT**0\r\n");
            w.send(test_image("BOOT1M03.S37", 20000));
            ASSERT_TRUE(w.wait_for("..\r\n", 3 * kSec, w.got.size() - 1));
        } else {
            w.ask("ATGBOOT5\r\n");
            w.ask("AT{A}\r");
        }
        size_t from = w.got.size();
        nsec start = w.t;
        w.send(fw);
        EXPECT_TRUE(w.wait_for(lay.format == ImageFormat::SRecord ? "programmed" : "Boot>", 10 * kSec, from));
        // Asks for three seconds to spare: the 90 second step must be done in under 87. The start
        // was noted before sending, so the transfer counts too.
        EXPECT_LT(w.t - start, (nsec)c.seconds * kSec - 3 * kSec) << c.file << " " << fw.size() << " bytes";
        EXPECT_EQ(w.modem->flash().bytes_written, lay.memory_size);
    }
}

// -------------------------------------------------------- what it remembers

// However long it is used, the modem keeps a bounded record: the newest part
// of the dialogue and the newest images, each image still provably its file.
TEST(ModemRecord, StaysBoundedAndKeepsTheNewest)
{
    Wire w("VRNR2,flash-ms=10");
    for (int i = 0; i < 1500; i++)
        w.send("AT\r");
    w.ask("ATI9\r");
    // 1500 times three bytes for AT and its CR, plus five for ATI9 and its CR: 4505. The count
    // covers all bytes, though only part of the text is kept.
    EXPECT_EQ(w.modem->received_count(), 1500u * 3 + 5);
    EXPECT_EQ(w.modem->commands_heard(), 1501);
    EXPECT_EQ(w.modem->commands().size(), kCommandsKept);
    EXPECT_EQ(w.modem->commands().back().text, "I9");
    // A reference, so the checks at the end of the test see the record as it is after the
    // downloads.
    const std::string &heard = w.modem->received();
    EXPECT_GE(heard.size(), kDialogueKept);
    EXPECT_LE(heard.size(), 2 * kDialogueKept);
    EXPECT_EQ(heard.substr(heard.size() - 8), "AT\rATI9\r");

    // Six downloads: twelve images, of which the oldest fall out of the
    // record; the newest are exactly their files, trailing line ends too.
    const int runs = 6;
    Loaded last;
    for (int r = 0; r < runs; r++) {
        // Steps of two keep the seeds apart: run 0 uses 40 and 41, run 1 uses 42 and 43, so no two
        // images of a kind are alike and the digests tell the runs apart.
        last = s_images("record" + std::to_string(r), 3000, 40 + 2 * r);
        ASSERT_EQ(w.ask("AT**0\r\n"), "\r\n..\r\n") << r;
        w.send(last.boot);
        w.send(last.fw);
        ASSERT_TRUE(w.wait_for("programmed", 2 * kSec, w.got.size() - 40)) << r;
        w.run_for(2 * kSec);
    }
    const auto &imgs = w.modem->images();
    ASSERT_EQ(imgs.size(), kImagesKept);
    EXPECT_EQ(imgs[kImagesKept - 2].digest, text_digest(last.boot));
    EXPECT_EQ(imgs[kImagesKept - 1].digest, text_digest(last.fw));
    EXPECT_EQ(imgs[kImagesKept - 1].length, last.fw.size());
    std::string why;
    EXPECT_TRUE(w.modem->flash_holds_image(last.fw_path, &why)) << why;
    std::string all_intact;
    // One pair for each kept download but the last, whose two images are the ones compared with
    // files and get their own wording below.
    for (size_t i = 0; i + 1 < kImagesKept / 2; i++)
        all_intact += ", boot RAM loaded, flash written";
    all_intact += ", boot RAM loaded and matches the image, flash written and matches the image";
    // 1507 is the 1501 commands from before plus one AT**0 for each of six runs. Images that fell
    // out of the record are still counted, as "earlier".
    EXPECT_EQ(w.modem->summary({last.boot_path, last.fw_path}), "commands 1507, images 12: " + std::to_string(2 * runs - kImagesKept) +
                                      " earlier" + all_intact);
    // The commands between the images are still in the dialogue, the images not.
    EXPECT_NE(heard.find("AT**0\r\n"), std::string::npos);
    EXPECT_EQ(heard.find("S3"), std::string::npos);
}

}  // namespace
}  // namespace flashdl
