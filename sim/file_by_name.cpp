/*
 * Finds the file a name refers to, looking past ASCII letter case only when the exact spelling
 * does not exist. The name is split into a folder and a last part, a stat tries the exact name,
 * and the folder is scanned only after ENOENT. The number of matches then decides between absent,
 * ambiguous and a last check for readability. The result starts out as absent, so the not-found
 * return has only the reason to fill in.
 */
#include "file_by_name.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace flashdl {

namespace {

// Bytes outside a to z pass unchanged whatever the locale, so accented letters must match exactly.
char folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_but_case(const std::string &a, const std::string &b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (folded(a[i]) != folded(b[i])) return false;
    return true;
}

std::string joined(const std::string &dir, const std::string &name) { return dir == "/" ? "/" + name : dir + "/" + name; }

// The folder as the words name it: the current one by its path.
std::string named_dir(const std::string &dir)
{
    if (dir != ".") return dir;
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? cwd : "the current folder";
}

}  // namespace

FileByName file_by_name(const std::string &folder, const std::string &name)
{
    FileByName r;
    std::string dir = folder.empty() ? "." : folder, base = name, given_dir;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        given_dir = name.substr(0, slash + 1);
        std::string own = slash == 0 ? "/" : name.substr(0, slash);
        // A relative name goes under folder: "/x" and "sub/F.S37" look in "/x/sub".
        dir = name[0] == '/' || folder.empty() ? own : joined(folder, own);
        base = name.substr(slash + 1);
    }
    r.dir = named_dir(dir);
    r.shown = name;
    std::vector<std::string> matches;
    struct stat st;
    if (stat(joined(dir, base).c_str(), &st) == 0) {
        matches.push_back(base);
    } else if (errno == ENOENT) {
        if (DIR *d = opendir(dir.c_str())) {
            while (dirent *e = readdir(d))
                if (same_but_case(base, e->d_name)) matches.push_back(e->d_name);
            closedir(d);
        }
        // readdir promises no order; sorting keeps the message the same from run to run.
        std::sort(matches.begin(), matches.end());
    }
    if (matches.empty()) {
        r.why = name + " was not found in " + r.dir;
        return r;
    }
    if (matches.size() > 1) {
        r.result = FileByName::Result::ambiguous;
        r.why = "no " + name + " in " + r.dir + ", and " + std::to_string(matches.size()) +
                " names that differ from it only in letter case:";
        for (size_t i = 0; i < matches.size(); i++) r.why += (i ? i + 1 == matches.size() ? " and " : ", " : " ") + matches[i];
        return r;
    }
    r.shown = given_dir + matches[0];
    r.path = joined(dir, matches[0]);
    r.result = FileByName::Result::unreadable;
    // access is asked only about a regular file, so a folder falls through to "is not a file".
    if (stat(r.path.c_str(), &st) != 0 || (S_ISREG(st.st_mode) && access(r.path.c_str(), R_OK) != 0))
        r.why = r.shown + " in " + r.dir + " cannot be read (" + strerror(errno) + ")";
    else if (!S_ISREG(st.st_mode))
        r.why = r.shown + " in " + r.dir + " is not a file";
    else
        r.result = FileByName::Result::found;
    return r;
}

}  // namespace flashdl
