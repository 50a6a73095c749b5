// The Linux program's command line, its list of serial devices (on a fake
// device folder, never this machine's), the start-up hint, and the help
// against what the program really reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/query.h"
#include "cli.h"
#include "model_rows.h"
#include "support/argv.h"
#include "support/env_map.h"

namespace flashdl {
namespace cli {
namespace {

// A device folder: nodes are plain files, udev's by-id names are links.
struct FakeDev : testing::Test, test::EnvMap {
    std::string root;

    void SetUp() override
    {
        char tmpl[] = "/tmp/flashdl-dev.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        ASSERT_EQ(mkdir((root + "/serial").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/serial/by-id").c_str(), 0755), 0);
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0); }

    void node(const std::string &name) { std::ofstream(root + "/" + name) << ""; }
    void by_id(const std::string &name, const std::string &target)
    {
        ASSERT_EQ(symlink(target.c_str(), (root + "/serial/by-id/" + name).c_str()), 0);
    }
    void map_all(const char *c1, const char *c2, const char *c3, const char *c4)
    {
        const char *v[] = {c1, c2, c3, c4};
        vars.clear();
        for (int i = 0; i < 4; i++)
            if (v[i]) vars["FLASHDL_COM" + std::to_string(i + 1)] = v[i];
    }
    std::string at(const std::string &name) const { return root + "/" + name; }

    // The status the list gives a path: what follows its name (and link).
    std::map<std::string, std::string> listed()
    {
        std::map<std::string, std::string> m;
        std::istringstream in(device_list(root, env));
        std::string line;
        std::regex row("^  (\\S+)( -> (\\S+))? +(.*)$");
        while (std::getline(in, line)) {
            std::smatch g;
            EXPECT_TRUE(std::regex_match(line, g, row)) << line;
            m[g[1]] = (g[3].length() ? "-> " + g[3].str() + " " : std::string()) + g[4].str();
        }
        return m;
    }
};

TEST_F(FakeDev, ListsByIdLinksThenUsbAndAcmInNumberOrder)
{
    for (const char *n : {"ttyS0", "ttyS1", "ttyS2", "ttyS3", "ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB10", "ttyACM0",
                          "ttyUSB", "ttyUSBx", "ttyACM1a", "console"})
        node(n);
    by_id("usb-Acme_Serial_A1-if00-port0", "../../ttyUSB0");
    by_id("usb-Acme_Modem_B2-if00", "../../ttyACM0");
    by_id("usb-Gone-if00", "../../ttyUSB7");  // stale: nothing behind it
    std::vector<SerialDevice> d = find_serial_devices(root);
    std::vector<std::string> paths;
    for (const auto &x : d) paths.push_back(x.path);
    EXPECT_EQ(paths, (std::vector<std::string>{at("serial/by-id/usb-Acme_Modem_B2-if00"),
                                               at("serial/by-id/usb-Acme_Serial_A1-if00-port0"), at("ttyUSB0"),
                                               at("ttyUSB1"), at("ttyUSB2"), at("ttyUSB10"), at("ttyACM0")}));
    EXPECT_EQ(d[0].points_to, at("ttyACM0"));
    EXPECT_EQ(d[2].points_to, "");
}

TEST_F(FakeDev, EachDeviceBesideItsComPortOrTheSettingThatMapsIt)
{
    for (const char *n : {"ttyS0", "ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyACM0"}) node(n);
    by_id("usb-Acme_Serial_A1-if00-port0", "../../ttyUSB0");
    by_id("usb-Acme_Modem_B2-if00", "../../ttyACM0");
    std::string usb1 = at("ttyUSB1"), b2 = at("serial/by-id/usb-Acme_Modem_B2-if00");
    // COM4 through the by-id link still is ttyACM0; COM2 is free to suggest,
    // then COM3 (a simulated modem, no device here).
    map_all(usb1.c_str(), "none", "sim:VRNR2", b2.c_str());
    std::map<std::string, std::string> m = listed();
    std::string a1 = at("serial/by-id/usb-Acme_Serial_A1-if00-port0");
    EXPECT_EQ(m[b2], "-> " + at("ttyACM0") + " COM4");
    EXPECT_EQ(m[at("ttyACM0")], "COM4");
    EXPECT_EQ(m[usb1], "COM1");
    // One adapter, two names: the same COM number suggested for both.
    EXPECT_EQ(m[a1], "-> " + at("ttyUSB0") + " not mapped: FLASHDL_COM2=" + a1 + " maps it to COM2");
    EXPECT_EQ(m[at("ttyUSB0")], "not mapped: FLASHDL_COM2=" + at("ttyUSB0") + " maps it to COM2");
    EXPECT_EQ(m[at("ttyUSB2")], "not mapped: FLASHDL_COM3=" + at("ttyUSB2") + " maps it to COM3");
    EXPECT_EQ(m.size(), 6u);

    // Unset, COM1 to COM4 are ttyS0..3 there: the adapters get COM1, COM2,
    // COM3 in the list's order. A port mapped twice shows both.
    map_all(nullptr, nullptr, nullptr, nullptr);
    m = listed();
    EXPECT_EQ(m[at("ttyACM0")], "not mapped: FLASHDL_COM1=" + at("ttyACM0") + " maps it to COM1");
    EXPECT_EQ(m[at("ttyUSB0")], "not mapped: FLASHDL_COM2=" + at("ttyUSB0") + " maps it to COM2");
    EXPECT_EQ(m[usb1], "not mapped: FLASHDL_COM3=" + usb1 + " maps it to COM3");
    EXPECT_EQ(m[at("ttyUSB2")], "not mapped: FLASHDL_COM4=" + at("ttyUSB2") + " maps it to COM4");
    map_all(usb1.c_str(), "none", usb1.c_str(), "none");
    EXPECT_EQ(listed()[usb1], "COM1, COM3");
}

TEST_F(FakeDev, NoDevicesSaysWhereItLooked)
{
    node("ttyS0");
    map_all("none", "none", "none", "none");
    std::string s = device_list(root, env);
    EXPECT_EQ(s, "  none found (" + at("serial/by-id/*") + ", " + at("ttyUSB*") + ", " + at("ttyACM*") + ")\n");
}

TEST_F(FakeDev, StartUpHintOnlyWhenNoPortIsMappedAndAnAdapterIsLeftOut)
{
    struct Case {
        const char *name;
        std::vector<const char *> nodes;
        bool set_one;  // FLASHDL_COM2=none, the others unset
        const char *says;  // "" for no line
    } cases[] = {
        {"one adapter", {"ttyS0", "ttyUSB0"}, false, "the USB serial device @ttyUSB0 is none of them: to use @ttyUSB0 as COM1, start flashdl as FLASHDL_COM1=@ttyUSB0 flashdl"},
        {"two adapters", {"ttyUSB0", "ttyACM0"}, false, "the USB serial devices @ttyUSB0, @ttyACM0 are none of them: to use @ttyUSB0 as COM1"},
        {"ports mapped", {"ttyUSB0"}, true, ""},
        {"no adapter", {"ttyS0", "ttyS1"}, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system(("rm -f '" + root + "'/tty*").c_str()), 0);
        for (const char *n : c.nodes) node(n);
        vars.clear();
        if (c.set_one) vars["FLASHDL_COM2"] = "none";
        std::string says = std::regex_replace(std::string(c.says), std::regex("@"), root + "/");
        std::string hint = unmapped_hint(root, env);
        if (says.empty()) {
            EXPECT_EQ(hint, "");
        } else {
            EXPECT_EQ(hint.find("flashdl: COM1 to COM4 are " + at("ttyS0") + " to " + at("ttyS3") + "; "), 0u) << hint;
            EXPECT_NE(hint.find(says), std::string::npos) << hint;
            EXPECT_EQ(hint.find('\n'), std::string::npos) << "one line";
        }
    }
    // The adapter's by-id name leads to the same device: named once, as the tty.
    ASSERT_EQ(std::system(("rm -f '" + root + "'/tty*").c_str()), 0);
    node("ttyUSB3");
    by_id("usb-Acme-if00-port0", "../../ttyUSB3");
    vars.clear();
    std::string hint = unmapped_hint(root, env);
    EXPECT_NE(hint.find("device " + at("ttyUSB3") + " is none of them"), std::string::npos) << hint;
}

std::string read(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(CliHelp, NamesEveryVariableTheProgramReadsAndEveryModelsFiles)
{
    Env none = [](const char *) -> const char * { return nullptr; };
    std::string help = help_text("/nonexistent-dev", none);
    // Every FLASHDL_ name our platform layer reads, found in its sources.
    std::vector<std::string> dirs = {"platform", "platform/user", "platform/comm", "platform/user/fltk"};
    std::regex var("\"(FLASHDL_[A-Z_]+)");
    int names = 0;
    for (const auto &d : dirs) {
        std::string dir = std::string(SOURCE_DIR) + "/" + d;
        DIR *h = opendir(dir.c_str());
        ASSERT_NE(h, nullptr) << dir;
        while (dirent *e = readdir(h)) {
            std::string text = read(dir + "/" + e->d_name);
            for (std::sregex_iterator it(text.begin(), text.end(), var), end; it != end; ++it, names++)
                EXPECT_NE(help.find((*it)[1].str()), std::string::npos) << (*it)[1] << " is not in the help";
        }
        closedir(h);
    }
    EXPECT_GE(names, 2);
    EXPECT_NE(help.find("FLASHDL_COM1=/dev/ttyUSB0"), std::string::npos);
    EXPECT_NE(help.find("FLASHDL_TRACE=/"), std::string::npos) << "an example for each";

    // The files each model's script sends, in the help and in the manual page.
    std::string man = read(std::string(SOURCE_DIR) + "/docs/flashdl.1");
    for (int m = 0; m < MODEL_COUNT; m++) {
        const char *token = CatalogueToken(m);
        std::vector<std::string> files = image_files(m);
        ASSERT_FALSE(files.empty());
        std::string list;
        for (const auto &f : files) list += " " + f;
        std::regex row("\\(sim:" + std::string(token) + "\\) +" + list.substr(1) + "\n");
        EXPECT_TRUE(std::regex_search(help, row)) << token << list;
        EXPECT_TRUE(std::regex_search(man, row)) << "flashdl.1: " << token << list;
    }
    EXPECT_EQ(image_files(MODEL_COUNT), std::vector<std::string>{});
}

}  // namespace
}  // namespace cli
}  // namespace flashdl
