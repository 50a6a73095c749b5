// The folder the desktop's launch chose last: where it is kept, that any
// path comes back as it went in, and that a failure to keep it is told.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "last_folder.h"
#include "support/env_map.h"

namespace flashdl {
namespace cli {
namespace {

// Each test gets a temporary folder of its own and a made-up environment, so the real
// configuration is not touched. The tests fill vars, hand env to the last_folder functions and
// compare the path, the text read back or the reason given. What a test keeps on disk goes below
// root, which TearDown deletes, so a path written for real must start there.
struct LastFolder : testing::Test, test::EnvMap {
    std::string root;
    void SetUp() override
    {
        char tmpl[] = "/tmp/flashdl-config.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0); }
};

TEST_F(LastFolder, KeptUnderXdgConfigHomeElseHomesConfig)
{
    struct Case {
        const char *name;
        const char *xdg;   // nullptr: unset
        const char *home;  // nullptr: unset
        std::string file;  // "" : nowhere
    } cases[] = {
        {"XDG_CONFIG_HOME", "/x/config", "/home/u", "/x/config/flashdl/last-folder"},
        {"unset: HOME's .config", nullptr, "/home/u", "/home/u/.config/flashdl/last-folder"},
        {"relative: ignored, as the XDG rule says", "config", "/home/u", "/home/u/.config/flashdl/last-folder"},
        {"empty: ignored", "", "/home/u", "/home/u/.config/flashdl/last-folder"},
        {"neither", nullptr, nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a row would inherit the one before it: "neither" would still find
        // HOME=/home/u.
        vars.clear();
        // A null leaves the variable out, while "" sets it to nothing; the table tests the two
        // apart.
        if (c.xdg) vars["XDG_CONFIG_HOME"] = c.xdg;
        if (c.home) vars["HOME"] = c.home;
        EXPECT_EQ(last_folder_file(env), c.file);
    }
}

TEST_F(LastFolder, AnyPathComesBackAsItWentInAndTheLastOneWins)
{
    vars["XDG_CONFIG_HOME"] = root + "/new/config";  // folders made as needed
    EXPECT_EQ(last_folder_read(env), "") << "nothing kept yet";
    std::string why;
    // A reader that stopped at the line end or trimmed trailing spaces would fail on the second
    // path, and one that altered bytes outside ASCII on the third.
    for (std::string folder : {std::string("/srv/firmware"), std::string("/tmp/with\nline end and  spaces "),
                               std::string("/srv/\xc3\xa9t\xc3\xa9")}) {
        ASSERT_TRUE(last_folder_write(env, folder, &why)) << why;
        EXPECT_EQ(last_folder_read(env), folder);
    }
    struct stat st;
    ASSERT_EQ(stat((root + "/new/config/flashdl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a folder made for it is the user's alone";
    // Nothing is left beside it.
    std::string listing = root + "/listing";
    // The listing is written outside the folder it lists, since the shell creates it before ls
    // runs. With -A a leftover whose name starts with a dot shows too.
    ASSERT_EQ(std::system(("ls -A '" + root + "/new/config/flashdl' > '" + listing + "'").c_str()), 0);
    char buf[256] = {};
    FILE *f = fopen(listing.c_str(), "r");
    ASSERT_NE(f, nullptr);
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    EXPECT_EQ(std::string(buf, n), "last-folder\n");
}

TEST_F(LastFolder, AFolderThatCannotBeKeptIsTold)
{
    // The config folder's place is taken by a file.
    std::string blocked = root + "/config";
    FILE *f = fopen(blocked.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // A regular file cannot hold a subfolder, so the write fails whatever the user's permissions
    // are.
    vars["XDG_CONFIG_HOME"] = blocked;
    std::string why;
    EXPECT_FALSE(last_folder_write(env, "/srv/firmware", &why));
    EXPECT_NE(why.find(blocked), std::string::npos) << why;
    vars.clear();
    // The same why still holds the first failure's text, so the exact match below also shows that
    // it is replaced, not appended to.
    EXPECT_FALSE(last_folder_write(env, "/srv/firmware", &why));
    EXPECT_EQ(why, "neither XDG_CONFIG_HOME nor HOME is an absolute path");
}

}  // namespace
}  // namespace cli
}  // namespace flashdl
