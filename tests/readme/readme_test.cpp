// Every output the README quotes is what the programs print: the images
// made as the README makes them, a rehearsal run as the README runs it
// (headless here), a bad record as the README shows one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "DL.h"
#include "cli.h"
#include "comm_control.h"
#include "model_rows.h"
#include "driver.h"
#include "modem.h"
#include "support/run_command.h"
#include "support/run_program.h"
#include "verdict.h"

namespace flashdl {
namespace {

// What flashdl-image prints on stdout, run in `dir`.
std::string output_of(const std::string &dir, const std::string &args)
{
    return test::RunCommand(FLASHDL_IMAGE, args, dir).out;
}

// A rehearsal on COM1 = sim:VRNR2 in the current folder: DOWNLOAD once the
// modem is found, the window closed when the run has ended. Adds what
// flashdl prints after it, and what flashdl-modem would.
void Rehearse(std::set<std::string> *printed)
{
    driver::map_ports({"sim:VRNR2", "none", "none", "none"});
    driver::Program program;
    program.download_when("the modem on COM1", test::Shows("COM1 : 2M VRN-R2 Modem"), 300);
    program.run();
    EXPECT_EQ(program.failure(), "");
    auto env = [](const char *name) -> const char * {
        return std::string(name) == "FLASHDL_COM1" ? "sim:VRNR2" : std::string(name).compare(0, 11, "FLASHDL_COM") == 0 ? "none" : nullptr;
    };
    for (const auto &line : cli::rehearsal_verdicts(env))
        printed->insert(line);
    if (const Modem *m = as_modem(sim_port_endpoint(1))) {
        printed->insert(rehearsal_verdict(*m, image_files(0)));  // flashdl-modem's two lines
        printed->insert(m->summary(image_files(0)));
    }
}

TEST(Readme, QuotesWhatTheProgramsPrint)
{
    char tmpl[] = "/tmp/flashdl-readme-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string dir = tmpl;
    std::set<std::string> printed;
    std::istringstream made(output_of(dir, "BOOT2M01.S37 3000") + output_of(dir, "--data 2048 VRNR2FW.S37"));
    for (std::string line; std::getline(made, line);)
        printed.insert(line);

    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    Rehearse(&printed);
    // One hex digit of the boot image's fifth line changed: its checksum fails.
    std::string boot;
    {
        std::ifstream in("BOOT2M01.S37", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        boot = s.str();
    }
    size_t at = 0;
    for (int n = 1; n < 5; n++)
        at = boot.find('\n', at) + 1;
    at += 12;
    boot[at] = boot[at] == '0' ? '1' : '0';
    std::ofstream("BOOT2M01.S37", std::ios::binary) << boot;
    Rehearse(&printed);
    EXPECT_EQ(chdir(old), 0);
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    comm_reset();

    // The README's quoted outputs: indented lines that begin as these do.
    const char *kinds[] = {"flashdl: COM", "the flash would", "commands ", "BOOT2M01.S37: ", "VRNR2FW.S37: "};
    std::ifstream readme(README);
    int quoted = 0;
    for (std::string line; std::getline(readme, line);) {
        if (line.compare(0, 4, "    ") != 0)
            continue;
        std::string q = line.substr(4);
        bool output = false;
        for (const char *k : kinds)
            output |= q.compare(0, std::string(k).size(), k) == 0;
        if (!output || (q.compare(0, 12, "flashdl: COM") == 0 && q.find("(sim:") == std::string::npos))
            continue;  // a port's reason on a real device: not made here
        quoted++;
        EXPECT_TRUE(printed.count(q)) << "README quotes what no program printed:\n  " << q;
    }
    EXPECT_GE(quoted, 6) << "the README's quotes were not found";
    if (HasFailure())
        for (const auto &p : printed)
            std::printf("printed: %s\n", p.c_str());
}

}  // namespace
}  // namespace flashdl
