// The commands' arguments, their record and the station's reading of it:
// every flag, missing and empty values, unknown tokens, conflicting
// commands; a record that stays valid JSON whatever bytes the modem sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <climits>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "command_args.h"
#include "comm_control.h"
#include "command_text.h"
#include "event_json.h"
#include "modem.h"
#include "progress_line.h"
#include "record.h"
#include "sha256.h"
#include "DL.h"
#include "outcomes.h"
#include "station.h"
#include "support/argv.h"

namespace flashdl {
namespace cli {
namespace {

CommandArgs Parse(std::vector<std::string> args)
{
    flashdl::test::Argv a("flashdl", std::move(args));
    return parse_command_args(a.argc(), a.argv());
}

using Command = CommandArgs::Command;

TEST(CommandArgs, EveryFlagAndEveryWrongUse)
{
    // As the program does before it parses: sim: tokens are the simulator's.
    comm_set_endpoint_factory(modem_endpoint_create);
    struct Row {
        std::vector<std::string> args;
        const char *error;  // a part of the message, or null for none
        Command command;
    };
    const Row rows[] = {
        {{"--download"}, nullptr, Command::download},
        {{"--detect"}, nullptr, Command::detect},
        {{"--download", "--port", "sim:VRNR2", "--model", "QLM2", "--force", "--json", "--log", "/tmp/t", "--verbose"},
         nullptr, Command::download},
        {{"--download", "--port=/dev/ttyUSB0", "--model=VRNT0"}, nullptr, Command::download},
        {{"--detect", "--port", "none", "--json", "--verbose", "--log", "x"}, nullptr, Command::detect},
        {{"--download", "--download"}, nullptr, Command::download},
        {{"--download", "--detect"}, "two commands", Command::none},
        {{"--port", "sim:VRNR2"}, "need a command", Command::none},
        {{"--download", "--port"}, "requires an argument", Command::none},
        {{"--download", "--model"}, "requires an argument", Command::none},
        {{"--download", "--log"}, "requires an argument", Command::none},
        {{"--download", "--port="}, "not empty", Command::none},
        {{"--download", "--json=yes"}, "takes no argument", Command::none},
        {{"--download", "--model", "VRNR9"}, "no such model", Command::none},
        {{"--download", "--model", "vrnr2"}, nullptr, Command::download},
        {{"--download", "--port", "ttyUSB0"}, "--port ttyUSB0", Command::none},
        {{"--download", "--port", "sim:NOPE"}, "--port sim:NOPE", Command::none},
        {{"--download", "--force"}, "--force goes with --model", Command::none},
        {{"--detect", "--model", "VRNR2"}, "goes with --download", Command::none},
        {{"--detect", "--force"}, "goes with --download", Command::none},
        {{"--download", "--bogus"}, "unrecognized option '--bogus'", Command::none},
        {{"--download", "/dev/ttyUSB0"}, "unexpected argument", Command::none},
        // The window's: its images' folder, or the desktop entry's --choose-folder.
        {{"firmware"}, nullptr, Command::none},
        {{"--", "--help"}, nullptr, Command::none},
        {{"--choose-folder"}, nullptr, Command::none},
        {{"firmware", "more"}, "'more'", Command::none},
        {{"--choose-folder", "firmware"}, "names one", Command::none},
        {{"--download", "--choose-folder"}, "the window's", Command::none},
    };
    for (const Row &r : rows) {
        std::string shown;
        for (const std::string &a : r.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        CommandArgs a = Parse(r.args);
        if (r.error) {
            EXPECT_NE(a.error.find(r.error), std::string::npos) << a.error;
            EXPECT_NE(a.error.find("flashdl --help"), std::string::npos);
        } else {
            EXPECT_EQ(a.error, "");
            EXPECT_EQ(a.command, r.command);
        }
    }
    CommandArgs all = Parse(rows[2].args);
    EXPECT_EQ(all.port, "sim:VRNR2");
    EXPECT_EQ(all.model, "QLM2");
    EXPECT_TRUE(all.force && all.json && all.verbose);
    EXPECT_EQ(all.log, "/tmp/t");
    EXPECT_EQ(Parse({"--download", "--model", "vrnr2"}).model, "VRNR2");
    EXPECT_TRUE(Parse({"--download", "--help"}).help);
    EXPECT_EQ(Parse({"--down", "--mod=qlm"}).model, "QLM");
    EXPECT_EQ(Parse({"firmware"}).folder, "firmware");
    EXPECT_EQ(Parse({"--", "--help"}).folder, "--help");
    EXPECT_TRUE(Parse({"--choose-folder"}).choose_folder);
}

// No argument at all is the window; --help and --version win wherever they
// stand; anything else is a command or a wrong argument naming itself.
TEST(CommandArgs, WindowHelpVersionOrCommand)
{
    enum class Is { window, help, version, command, error };
    struct Case {
        std::vector<std::string> args;
        Is is;
        const char *named;  // the argument the error names
    } cases[] = {
        {{}, Is::window, nullptr},
        {{"--"}, Is::window, nullptr},
        {{"--help"}, Is::help, nullptr},
        {{"-h"}, Is::help, nullptr},
        {{"--he"}, Is::help, nullptr},
        {{"--version"}, Is::version, nullptr},
        {{"--vers"}, Is::version, nullptr},
        {{"--help", "--bogus"}, Is::help, nullptr},
        {{"--bogus", "--help"}, Is::help, nullptr},
        {{"--help", "--help"}, Is::help, nullptr},
        {{"--help", "--download"}, Is::help, nullptr},
        {{"--version", "--json"}, Is::version, nullptr},
        {{"--version", "extra"}, Is::version, nullptr},
        {{"--version", "--help"}, Is::version, nullptr},
        {{"--download", "--model", "NOPE", "-h"}, Is::help, nullptr},
        {{"--dow"}, Is::command, nullptr},
        {{"--download", "--js", "--verb"}, Is::command, nullptr},
        {{"--download", "--log", "--help"}, Is::command, nullptr},  // a value, as given
        {{"--download", "--log=-h"}, Is::command, nullptr},
        {{"--", "--help"}, Is::window, nullptr},  // after --, a folder's name
        {{"--", "--download"}, Is::window, nullptr},
        {{"--d"}, Is::error, "'--download' '--detect'"},
        {{"--v"}, Is::error, "'--version' '--verbose'"},
        {{"--help=yes"}, Is::error, "'--help' takes no argument"},
        {{"-x"}, Is::error, "'-x'"},
        {{"--helpme"}, Is::error, "'--helpme'"},
        {{"--x"}, Is::error, "'--x'"},
        {{"VRNR2FW.S37"}, Is::window, nullptr},  // a folder, judged when it is entered
        {{"firmware", "more"}, Is::error, "'more'"},
        {{""}, Is::error, "''"},
        {{"--json"}, Is::error, "need a command"},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const auto &a : c.args) shown += " [" + a + "]";
        SCOPED_TRACE(shown);
        CommandArgs a = Parse(c.args);
        Is is = a.help ? Is::help
                : a.version ? Is::version
                : !a.error.empty() ? Is::error
                : a.command == Command::none ? Is::window
                : Is::command;
        EXPECT_EQ(is, c.is) << a.error;
        if (c.named) {
            EXPECT_NE(a.error.find(c.named), std::string::npos) << a.error;
            EXPECT_NE(a.error.find("Try 'flashdl --help'"), std::string::npos) << a.error;
        } else {
            EXPECT_EQ(a.error, "");
        }
    }
}

TEST(Record, StaysValidJsonWhateverTheModemSent)
{
    std::string every;
    for (int b = 0; b < 256; b++)
        every += static_cast<char>(b);
    Record r;
    r.version = "1";
    r.command = "download";
    r.port = "COM1";
    r.device = "/dev/ttyUSB0";
    r.identification = {{"ATI3\r\n", every}, {"ATI4\r\n", "\xC3\x28 \xE2\x82 \xF0\x9F\x98\x80 \"\\"}};
    r.outcome = every;
    r.images = {{"VRNR2FW.S37", 123, 120, "ab", ""}};
    r.seconds = 0.0 / 0.0;
    std::string line = record_json(r);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << line;
    std::string reply = j["identification"][0]["reply"];
    // ASCII as it came, each byte that is no UTF-8 as U+FFFD.
    EXPECT_EQ(reply.substr(0, 128), every.substr(0, 128));
    EXPECT_NE(reply.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(j["identification"][1]["reply"], "\xEF\xBF\xBD( \xEF\xBF\xBD \xF0\x9F\x98\x80 \"\\");
    EXPECT_EQ(j["seconds"], 0.0);
    EXPECT_TRUE(j["model"].is_null());
    EXPECT_FALSE(j.contains("signal"));
    EXPECT_EQ(j["images"][0]["bytes"], 123);
}

TEST(Sha256, KnownDigests)
{
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Two blocks, and a length that fills the first one's padding.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace cli
}  // namespace flashdl

namespace station {
namespace {

// A folder of the test's own: the native and the sanitized tests run at
// once, and a fixed name under /tmp would have one remove the other's files.
std::string private_folder(const char *what)
{
    std::string tmpl = std::string("/tmp/flashdl-") + what + ".XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

Args Parse(std::vector<std::string> args)
{
    flashdl::comm_set_endpoint_factory(flashdl::modem_endpoint_create);  // as the program does before it parses
    flashdl::test::Argv a("flashdl-station", std::move(args));
    return parse_args(a.argc(), a.argv());
}

TEST(Station, Arguments)
{
    EXPECT_EQ(Parse({"--help"}).action, Args::Action::help);
    EXPECT_EQ(Parse({"--version"}).action, Args::Action::version);
    Args a = Parse({"--results", "r.jsonl", "--model=qlm2", "/dev/a", "sim:VRNR2"});
    EXPECT_EQ(a.action, Args::Action::run);
    EXPECT_EQ(a.results, "r.jsonl");
    EXPECT_EQ(a.model, "QLM2");
    EXPECT_EQ(a.devices, (std::vector<std::string>{"/dev/a", "sim:VRNR2"}));
    EXPECT_EQ(Parse({"--", "-odd-name"}).devices, std::vector<std::string>{"-odd-name"});
    EXPECT_EQ(Parse({"--res", "r.jsonl", "/dev/a"}).results, "r.jsonl");
    EXPECT_EQ(Parse({"/dev/a", "--bogus", "-h"}).action, Args::Action::help);
    for (auto wrong : std::vector<std::vector<std::string>>{
             {}, {"--results"}, {"--model", "NONE", "/dev/a"}, {"--bogus", "/dev/a"}, {"/dev/a", "/dev/a"},
             {"--results="}}) {
        EXPECT_EQ(Parse(wrong).action, Args::Action::error) << (wrong.empty() ? "" : wrong[0]);
    }
}

// Two names of one port would merge into one port with two children.
TEST(Station, ADeviceNamedTwiceByAnySpellingIsAWrongArgumentNamingBoth)
{
    namespace fs = std::filesystem;
    std::string dir = private_folder("named-twice");
    ASSERT_FALSE(dir.empty());
    std::string link = dir + "/usb-FTDI_A1-if00";
    fs::create_directories(dir + "/by-id");
    std::ofstream(dir + "/ttyUSB0").put('\n');
    fs::create_symlink("ttyUSB0", link);
    fs::create_symlink("/dev/null", dir + "/by-id/null-if00");  // a character device, never opened
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    struct Case {
        std::vector<std::string> args;
        std::string first, second;  // the spellings the error names
    } cases[] = {
        {{"m1", "./m1"}, "m1", "./m1"},
        {{"m1", std::string(cwd) + "/m1"}, "m1", std::string(cwd) + "/m1"},
        {{link, dir + "/ttyUSB0"}, link, dir + "/ttyUSB0"},
        {{"--line", dir + "/ttyUSB0", link}, dir + "/ttyUSB0", link},
        {{"/dev/a", "/dev/a"}, "/dev/a", "/dev/a"},
        {{"sim:VRNR2", "sim:VRNR2"}, "sim:VRNR2", "sim:VRNR2"},
    };
    for (const Case &c : cases) {
        Args a = Parse(c.args);
        EXPECT_EQ(a.action, Args::Action::error) << c.args[0] << " " << c.args[1];
        EXPECT_NE(a.error.find(c.first), std::string::npos) << a.error;
        EXPECT_NE(a.error.find(c.second), std::string::npos) << a.error;
        EXPECT_NE(a.error.find("named twice"), std::string::npos) << a.error;
    }
    // A folder's device and the same device named again.
    Args folder = Parse({dir + "/by-id", "/dev/null"});
    EXPECT_EQ(folder.action, Args::Action::error);
    EXPECT_NE(folder.error.find(dir + "/by-id/null-if00 is named twice, also as /dev/null"), std::string::npos)
        << folder.error;
    // Two simulated modems of one model are two ports.
    EXPECT_EQ(Parse({"sim:VRNR2", "sim:VRNR2,silent"}).action, Args::Action::run);
    fs::remove_all(dir);
}

TEST(Station, AModelHoldsForTheDevicesAfterItUntilTheNext)
{
    Args a = Parse({"/dev/a", "--model", "qlm2", "/dev/b", "sim:VRNR2,silent", "--model=VRNR2", "/dev/c"});
    EXPECT_EQ(a.action, Args::Action::run);
    EXPECT_EQ(a.devices, (std::vector<std::string>{"/dev/a", "/dev/b", "sim:VRNR2,silent", "/dev/c"}));
    EXPECT_EQ(a.models, (std::vector<std::string>{"", "QLM2", "QLM2", "VRNR2"}));
    EXPECT_EQ(a.model, "");
    Args all = Parse({"--model", "QLM2", "/dev/a", "/dev/b"});
    EXPECT_EQ(all.models, (std::vector<std::string>{"QLM2", "QLM2"}));
    EXPECT_EQ(all.model, "QLM2");
}

// What the operator typed is shown in the error, but no byte of it can
// steer the terminal.
TEST(Station, AWrongArgumentShowsTheOperatorsTextEscaped)
{
    const std::string esc = "\x1b[2J\x1b]0;owned\a";
    for (auto wrong : std::vector<std::vector<std::string>>{
             {"/no/such/" + esc + "*"},
             {"/dev/a" + esc, "/dev/a" + esc},
             {"--log-dir", "/no/such/" + esc, "/dev/a"},
             {"--http", "127.0.0.1:" + esc, "/dev/a"},
             {"--jobs", esc, "/dev/a"},
             {"--model", esc, "/dev/a"},
             {"--bo" + esc, "/dev/a"},
         }) {
        Args a = Parse(wrong);
        EXPECT_EQ(a.action, Args::Action::error) << wrong[0];
        for (unsigned char c : a.error)
            EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << int(c) << " in " << a.error;
        EXPECT_NE(a.error.find("\\x1B[2J\\x1B]0;owned\\x07"), std::string::npos) << a.error;
    }
}

TEST(Station, AModelForNoDeviceIsAWrongArgument)
{
    for (auto wrong : std::vector<std::vector<std::string>>{
             {"/dev/a", "--model", "QLM2"},
             {"--model", "QLM2", "--model", "VRNR2", "/dev/a"},
             {"--line", "/dev/a", "--model", "QLM2"},
             {"--line", "--model", "QLM2", "--model", "VRNR2"},
         }) {
        Args a = Parse(wrong);
        EXPECT_EQ(a.action, Args::Action::error) << ::testing::PrintToString(wrong);
        EXPECT_NE(a.error.find("is for no device"), std::string::npos) << a.error;
    }
    // Line mode's model for its default folder; one for each device after it.
    EXPECT_EQ(Parse({"--line", "--model", "QLM2"}).folder_models, std::vector<std::string>{"QLM2"});
    EXPECT_EQ(Parse({"/dev/a", "--model", "QLM2", "/dev/b"}).action, Args::Action::run);
}

TEST(Station, JobsLogDirAndLineMode)
{
    EXPECT_EQ(Parse({"--jobs", "2", "/dev/a"}).jobs, 2);
    EXPECT_EQ(Parse({"/dev/a"}).jobs, 0);
    EXPECT_EQ(Parse({"--log-dir", "/tmp", "/dev/a"}).log_dir, "/tmp");
    Args line = Parse({"--line"});
    EXPECT_TRUE(line.line);
    EXPECT_EQ(line.folders, std::vector<std::string>{"/dev/serial/by-id"});
    Args watched = Parse({"--line", "--model", "QLM2", "/tmp/", "/dev/a"});
    EXPECT_EQ(watched.folders, std::vector<std::string>{"/tmp"});
    EXPECT_EQ(watched.folder_models, std::vector<std::string>{"QLM2"});
    EXPECT_EQ(watched.devices, std::vector<std::string>{"/dev/a"});
    // A file where the logs' folder was meant is said as what it is.
    std::string dir = private_folder("log-dir-file");
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir + "/logs").put('\n');
    Args file = Parse({"--log-dir", dir + "/logs", "/dev/a"});
    EXPECT_NE(file.error.find(dir + "/logs: not a folder; name a folder for the logs"), std::string::npos) << file.error;
    std::filesystem::remove_all(dir);
    // A simulated modem's options are no pattern of the shell's.
    EXPECT_EQ(Parse({"sim:VRNR2,error=AT**0"}).devices, std::vector<std::string>{"sim:VRNR2,error=AT**0"});
    for (auto wrong : std::vector<std::vector<std::string>>{
             {"--jobs", "0", "/dev/a"}, {"--jobs", "two", "/dev/a"}, {"--log-dir", "/no/such/folder", "/dev/a"},
             {"/no/such/folder/*"}, {"--line", "/dev/serial/by-id/usb-[x"}, {"--line", "--bogus"}}) {
        EXPECT_EQ(Parse(wrong).action, Args::Action::error) << wrong[0] << " " << wrong[1];
    }
}

// flashdl would end with its usage error on these, and the station would
// show the port FAILED with no reason of its own.
TEST(Station, ASimulatedModemOrDeviceServerFlashdlWouldRefuseIsAWrongArgument)
{
    struct Row {
        std::vector<std::string> args;
        const char *said;  // a part of the message
    } rows[] = {
        {{"sim:FOO"}, "sim:FOO: unknown model token \"FOO\""},
        {{"/dev/a", "sim:VRNR2,bogus"}, "sim:VRNR2,bogus: "},
        {{"rfc2217://rig-1:0"}, "rfc2217://rig-1:0: "},
        {{"rfc2217://rig-1"}, "rfc2217://rig-1: "},
    };
    for (const Row &r : rows) {
        Args a = Parse(r.args);
        EXPECT_EQ(a.action, Args::Action::error) << r.args.back();
        EXPECT_NE(a.error.find(r.said), std::string::npos) << a.error;
    }
    for (const char *good : {"sim:VRNR2,latency=5", "rfc2217://rig-1:7001"})
        EXPECT_EQ(Parse({good}).action, Args::Action::run) << good;
}

TEST(Station, ALogOfItsOwnForEachDeviceAndRun)
{
    std::string dir = private_folder("log-name");
    ASSERT_FALSE(dir.empty());
    std::string name = log_name(dir, "/dev/serial/by-id/usb-FTDI_A1-if00", "2026-12-25T18:30:00.123Z");
    EXPECT_EQ(name, dir + "/serial_by-id_usb-FTDI_A1-if00-20261225T183000.123Z.log");
    std::FILE *f = std::fopen(name.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // Started in the same millisecond: another name, the first kept.
    EXPECT_EQ(log_name(dir, "/dev/serial/by-id/usb-FTDI_A1-if00", "2026-12-25T18:30:00.123Z"),
              dir + "/serial_by-id_usb-FTDI_A1-if00-20261225T183000.123Z-2.log");
    std::remove(name.c_str());
    std::remove((dir + "/serial_by-id_usb-FTDI_A1-if00-20261225T183000.123Z-2.log").c_str());
    EXPECT_EQ(log_name(dir, "sim:VRNR2,silent", "2026-12-25T18:30:00.123Z"), dir + "/sim_VRNR2_silent-20261225T183000.123Z.log");
    std::filesystem::remove_all(dir);
}

// The names one run gives out: its children may start in one millisecond,
// before any of them has made its file.
TEST(Station, ALogNameIsGivenOnceInARunAndNoFileIsWrittenOver)
{
    namespace fs = std::filesystem;
    std::string dir = private_folder("log-names");
    ASSERT_FALSE(dir.empty());
    const std::string at = "2026-12-25T18:30:00.123Z";
    std::set<std::string> given;
    std::vector<std::string> names;
    for (const char *device : {"/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/a/b", "/dev/a_b"})
        names.push_back(log_name(dir, device, at, &given));
    for (const std::string &n : names)
        fs::remove(n);  // a name given once stays given, its file there or not
    names.push_back(log_name(dir, "/dev/ttyUSB0", at, &given));
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size()) << ::testing::PrintToString(names);
    // A file there already, of anyone's: another name, the file as it was.
    std::string theirs = dir + "/theirs-20261225T183000.123Z.log";
    std::ofstream(theirs) << "kept\n";
    EXPECT_NE(log_name(dir, "/dev/theirs", at), theirs);
    std::ifstream in(theirs);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "kept");
    // A device name longer than a file name may be still gives a log.
    std::string long_device = "/dev/serial/by-id/usb-" + std::string(300, 'x') + "-if00-port0";
    std::string made = log_name(dir, long_device, at);
    EXPECT_LE(fs::path(made).filename().string().size(), static_cast<size_t>(NAME_MAX)) << made;
    EXPECT_TRUE(fs::exists(made)) << made;
    EXPECT_NE(made.find("-if00-port0-20261225T183000.123Z.log"), std::string::npos) << made;
    fs::remove_all(dir);
}

TEST(Station, ReadsTheRecordOrSaysHowTheChildEnded)
{
    Outcome ok = read_outcome("/dev/a", "progress\n{\"model\":\"VRNR2\",\"outcome\":\"Modem Download Success!!\","
                                        "\"success\":true,\"seconds\":12.5}\n",
                              0, 13);
    EXPECT_TRUE(ok.success);
    EXPECT_EQ(ok.model, "VRNR2");
    EXPECT_EQ(ok.seconds, 12.5);
    // A record that says success does not count when the status does not.
    EXPECT_FALSE(read_outcome("/dev/a", "{\"outcome\":\"x\",\"success\":true}", 1, 1).success);
    Outcome none = read_outcome("/dev/b", "{\"outcome\":", 139, 2);
    EXPECT_FALSE(none.success);
    EXPECT_NE(none.outcome.find("left no record"), std::string::npos);
    EXPECT_FALSE(nlohmann::json::parse(none.record, nullptr, false).is_discarded());
    std::string t = table({ok, none});
    EXPECT_NE(t.find("/dev/b"), std::string::npos);
    EXPECT_NE(t.find("FAILED"), std::string::npos);
    EXPECT_NE(t.find("1 of 2 devices flashed"), std::string::npos);
    // One that waited its turn when the station was stopped failed nothing.
    Outcome queued;
    queued.device = "/dev/c";
    queued.model = "-";
    queued.started = false;
    std::string q = table({ok, queued});
    EXPECT_EQ(q.find("FAILED"), std::string::npos) << q;
    EXPECT_NE(q.find("/dev/c  -      not started"), std::string::npos) << q;
    EXPECT_NE(q.find("1 of 2 devices flashed, 1 not started"), std::string::npos) << q;
    // A device's name and a record's words steer no terminal.
    Outcome odd = read_outcome("/dev/\x1b[2Jx", "{\"model\":\"\\u001b]0;T\\u0007\",\"outcome\":\"a\\u001bb\",\"success\":false}", 1, 1);
    std::string u = table({odd});
    EXPECT_EQ(u.find('\x1b'), std::string::npos) << u;
    EXPECT_NE(u.find("/dev/\\x1B[2Jx"), std::string::npos) << u;
    EXPECT_NE(u.find("a\\x1Bb"), std::string::npos) << u;
}

// A child that left no record: what its events and its stderr told is
// not lost with it.
TEST(Station, ARecordMadeHereKeepsWhatTheEventsAndStderrTold)
{
    using json = nlohmann::json;
    const EventFeed::Place in_firmware{"VRNR2", 3, "file", "Download VRNR2FW.S37...", "\r\n.."};
    const EventFeed::Place first_command{"VRNR2", 0, "command", "Zorv Command Check...", ""};
    struct Case {
        const char *what;
        int exit_status;
        ChildKnown known;
        const char *model;  // "" for null
        int failed_step;    // -1 for none
        bool advice;
        const char *outcome_ends;
        const char *port;   // "" for null
        bool identified;
    } cases[] = {
        {"killed sending the firmware", 137, {in_firmware, "COM1 (/dev/a): VRNR2FW.S37 1024 of 5174 bytes"}, "VRNR2", 3,
         true, "; it said last: COM1 (/dev/a): VRNR2FW.S37 1024 of 5174 bytes", "COM1", true},
        {"killed before the loader", 137, {first_command, ""}, "VRNR2", 0, false, "left no record", "COM1", true},
        {"killed in the script of the --model it was given", 137, {first_command, "", true}, "VRNR2", 0, false,
         "left no record", "COM1", false},
        {"its --log refused", 2, {{}, "flashdl: --log /x/y.log: File name too long; nothing sent"}, "", -1, false,
         "ended with status 2 and left no record; it said last: flashdl: --log /x/y.log: File name too long; nothing sent",
         "", false},
    };
    for (const Case &c : cases) {
        Outcome o = read_outcome("/dev/a", "", c.exit_status, 2, "", "", c.known);
        json r = json::parse(o.record, nullptr, false);
        ASSERT_TRUE(r.is_object()) << c.what;
        EXPECT_FALSE(o.success) << c.what;
        EXPECT_EQ(r["model"].is_null() ? "" : r["model"].get<std::string>(), c.model) << c.what;
        EXPECT_EQ(o.model, *c.model ? c.model : "-") << c.what;
        EXPECT_EQ(r["port"].is_null() ? "" : r["port"].get<std::string>(), c.port) << c.what;
        EXPECT_EQ(r["identified"], c.identified) << c.what;
        EXPECT_EQ(r.contains("failed_step") ? r["failed_step"]["index"].get<int>() : -1, c.failed_step) << c.what;
        EXPECT_EQ(r.contains("failed_step"), r.contains("modem_said")) << c.what;  // the schema's pair
        EXPECT_EQ(r.contains("advice"), c.advice) << c.what;
        EXPECT_EQ(r.value("advice", ""), c.advice ? "the modem may be left in its loader: switch it off and on, then "
                                                    "detect it again before the next download"
                                                  : "")
            << c.what;
        const std::string outcome = r["outcome"];
        EXPECT_TRUE(outcome.size() >= strlen(c.outcome_ends) &&
                    outcome.compare(outcome.size() - strlen(c.outcome_ends), std::string::npos, c.outcome_ends) == 0)
            << c.what << ": " << outcome;
    }
}

}  // namespace
}  // namespace station

namespace flashdl {
namespace cli {
namespace {

TEST(CommandText, TheModemsBytesCannotSteerTheTerminal)
{
    EXPECT_EQ(printable("OK\r\n"), "OK\\r\\n");
    EXPECT_EQ(printable("\x1B]0;owned\x07\x1B[2J"), "\\x1B]0;owned\\x07\\x1B[2J");
    EXPECT_EQ(printable(std::string("a\0b\x7F\x9B\xFF", 6)), "a\\x00b\\x7F\\x9B\\xFF");
    EXPECT_EQ(one_line("Current COM port is disable\r\nturn on your modem\r\n"),
              "Current COM port is disable turn on your modem");
}

}  // namespace
}  // namespace cli
}  // namespace flashdl

namespace flashdl {
namespace cli {
namespace {

TEST(EventJson, OneLineOfJsonWhateverTheBytesWithTheStepItMet)
{
    const char bytes[] = {'\r', '\n', 0, 'V', '\xFF'};
    RunEvent e{RUN_BYTES_RECEIVED, 1, 0, "", "", reinterpret_cast<const unsigned char *>(bytes), sizeof bytes};
    driver::SystemMoment m;
    m.active_com = 1;
    m.step.index = 3;
    m.step.model = 0;
    m.step.type = STEP_FILE;
    m.step.description = "Download VRNR2FW.S37...";
    std::string line = event_json(e, m, 1.5);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << line;
    EXPECT_EQ(j["event"], "bytes_received");
    EXPECT_EQ(j["port"], "COM1");
    EXPECT_EQ(j["bytes"], 5);
    EXPECT_EQ(j["data"].get<std::string>().substr(0, 4), std::string("\r\n\0V", 4));
    EXPECT_EQ(j["step"]["model"], "VRNR2");
    EXPECT_EQ(j["step"]["type"], "file");
    // A run's end names no step and no port.
    RunEvent end{RUN_END, 0, 0, "", "", nullptr, 0};
    j = nlohmann::json::parse(event_json(end, driver::SystemMoment(), 9));
    EXPECT_EQ(j["event"], "end");
    EXPECT_FALSE(j.contains("step") || j.contains("port"));
}

// The progress line off a terminal (a line at most every 5 s): a step's
// first figures at once, the time left from the rate so far once a second
// has gone, the limit named as a limit, and always a line when the image is
// whole, however soon after the last.
TEST(ProgressLine, RateEstimateLimitAndTheWholeImage)
{
    ProgressLine line(5.0);
    struct Row {
        size_t step;
        uint64_t sent, size;
        double elapsed;
        unsigned limit;
        const char *shown;  // "" when no line is due
    } rows[] = {
        {1, 1, 5174, 0.01, 90, "VRNR2FW.S37 1 of 5174 bytes (0%), limit in 89 s"},
        {1, 400, 5174, 1.0, 90, ""},
        {1, 2000, 5174, 5.01, 90, "VRNR2FW.S37 2000 of 5174 bytes (38%), about 8 s left, limit in 84 s"},
        {1, 5173, 5174, 6.0, 90, ""},
        {1, 5174, 5174, 6.5, 90,
         "VRNR2FW.S37 5174 of 5174 bytes (100%), sent in 6 s; waiting for the modem's answer (limit in 83 s)"},
        {1, 5174, 5174, 20.0, 90, ""},
        // Another step: its first figures at once, already whole, once.
        {2, 300, 300, 0.2, 0, "VRNR2FW.S37 300 of 300 bytes (100%), sent in 0 s; waiting for the modem's answer"},
        {2, 300, 300, 9.0, 0, ""},
        {3, 0, 300, 0.0, 3, "VRNR2FW.S37 0 of 300 bytes (0%), limit in 3 s"},
        {3, 299, 300, 7.0, 3, "VRNR2FW.S37 299 of 300 bytes (99%), about 1 s left, limit in 0 s"},
    };
    double start[4] = {100, 100, 200, 300};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.shown);
        ProgressFigures f;
        f.step = r.step;
        f.name = "VRNR2FW.S37";
        f.sent = r.sent;
        f.size = r.size;
        f.elapsed = r.elapsed;
        f.limit = r.limit;
        EXPECT_EQ(line.update(f, start[r.step] + r.elapsed), r.shown);
    }
}

}  // namespace
}  // namespace cli
}  // namespace flashdl
