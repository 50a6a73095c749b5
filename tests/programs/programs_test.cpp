// Every program answers --help and --version on stdout with exit 0, and any
// other argument it does not take, one after those included, is an error
// with exit 2 that names it on stderr. flashdl-image leaves an existing file
// as it is unless --force.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Result {
    int code = -1;
    std::string out, err;
};

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// No DISPLAY, every port mapped away, in `dir`: nothing could be shown or opened.
Result run(const std::string &program, const std::string &args, const std::string &dir = "/tmp")
{
    // Each test case runs in a process of its own, maybe at the same time.
    std::string stem = testing::TempDir() + "/programs." + std::to_string(getpid());
    std::string out = stem + ".out", err = stem + ".err";
    std::string cmd = "cd '" + dir + "' && env -u DISPLAY FLASHDL_COM1=none FLASHDL_COM2=none FLASHDL_COM3=none "
                      "FLASHDL_COM4=none timeout 10 '" + program + "' " + args + " >'" + out + "' 2>'" + err +
                      "' </dev/null";
    Result r;
    int status = std::system(cmd.c_str());
    if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
    r.out = slurp(out);
    r.err = slurp(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

std::vector<std::string> programs()
{
    std::vector<std::string> v;
    std::stringstream in(PROGRAMS);
    std::string p;
    while (std::getline(in, p, ':')) v.push_back(p);
    return v;
}

std::string name_of(const std::string &path) { return path.substr(path.rfind('/') + 1); }

TEST(Programs, HelpVersionAndEveryOtherArgument)
{
    struct Case {
        std::string args;
        int code;
        const char *out_starts;  // with the program's name before it; null: stdout empty
        const char *err_has;     // null: stderr empty
    } cases[] = {
        {"--help", 0, "Usage: ", nullptr},
        {"--he", 0, "Usage: ", nullptr},
        {"--version", 0, " " FLASHDL_VERSION "\n", nullptr},
        {"--v", 0, " " FLASHDL_VERSION "\n", nullptr},
        {"--version extra", 2, nullptr, "'extra'"},
        {"--help --version", 2, nullptr, "'--version'"},
        {"--bogus", 2, nullptr, "'--bogus'"},
    };
    ASSERT_GE(programs().size(), 2u);
    for (const std::string &p : programs()) {
        std::string name = name_of(p);
        for (const Case &c : cases) {
            SCOPED_TRACE(name + " " + c.args);
            Result r = run(p, c.args);
            EXPECT_EQ(r.code, c.code) << r.err;
            if (c.out_starts) {
                std::string head = c.out_starts[0] == ' ' ? name + c.out_starts : c.out_starts + name;
                EXPECT_EQ(r.out.compare(0, head.size(), head), 0) << r.out;
            } else {
                EXPECT_EQ(r.out, "");
            }
            if (c.err_has) {
                EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
                EXPECT_NE(r.err.find("Try '" + name + " --help'"), std::string::npos) << r.err;
            } else {
                EXPECT_EQ(r.err, "");
            }
        }
    }
}

// A name that is there may be a user's real image: left byte for byte as it
// was, with the reason and the way to replace it; --force replaces it.
TEST(Programs, ImageWriterLeavesAnExistingFileUnlessForced)
{
    char tmpl[] = "/tmp/flashdl-programs-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string dir = tmpl, file = dir + "/VRNR2FW.S37";
    const std::string mine = "the user's own firmware\n";
    std::ofstream(file) << mine;

    Result r = run(FLASHDL_IMAGE, "VRNR2FW.S37 3000", dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(slurp(file), mine);
    EXPECT_NE(r.err.find("VRNR2FW.S37 exists"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;

    r = run(FLASHDL_IMAGE, "--corrupt VRNR2FW.S37 100", dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(slurp(file), mine);

    r = run(FLASHDL_IMAGE, "--force VRNR2FW.S37 3000", dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "VRNR2FW.S37: 3000 bytes\n");
    EXPECT_EQ(slurp(file).size(), 3000u);

    r = run(FLASHDL_IMAGE, "BOOT2M01.S37 3000", dir);  // a new name is simply written
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(slurp(dir + "/BOOT2M01.S37").size(), 3000u);
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
