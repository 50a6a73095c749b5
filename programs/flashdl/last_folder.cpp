/*
 * Keeps one folder path in a small file under the user's configuration folder. The file holds the
 * bare path without a newline, so reading takes the whole content. Writing fills a temporary file
 * beside it and renames that over the old one, so a reader finds the old path or the new, not a
 * part.
 */
#include "last_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace flashdl {
namespace cli {

namespace {

// Relative values are passed over; empty means there is no place to keep the file.
std::string config_home(const Env &env)
{
    const char *xdg = env("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char *home = env("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config";
    return "";
}

// mkdir -p of an absolute path, each new folder private to the user.
bool make_folders(const std::string &path, std::string *why)
{
    // Starts at 1 to skip the root slash: "/a/b" makes "/a", then "/a/b".
    for (size_t at = 1; at <= path.size(); at++) {
        if (at != path.size() && path[at] != '/')
            continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *why = part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

std::string last_folder_file(const Env &env)
{
    std::string home = config_home(env);
    return home.empty() ? "" : home + "/flashdl/last-folder";
}

std::string last_folder_read(const Env &env)
{
    std::string file = last_folder_file(env);
    if (file.empty())
        return "";
    // A file that cannot be opened reads as an empty string, like one never written.
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool last_folder_write(const Env &env, const std::string &folder, std::string *why)
{
    std::string file = last_folder_file(env);
    if (file.empty()) {
        *why = "neither XDG_CONFIG_HOME nor HOME is an absolute path";
        return false;
    }
    if (!make_folders(file.substr(0, file.rfind('/')), why))
        return false;
    std::string tmp = file + ".new-" + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = tmp + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    for (size_t done = 0; ok && done < folder.size();) {
        ssize_t n = write(fd, folder.data() + done, folder.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            ok = false;
    }
    ok = ok && fsync(fd) == 0;
    // Saved now, because close and unlink may change errno before the message is made.
    int e = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok && rename(tmp.c_str(), file.c_str()) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        *why = file + ": " + std::strerror(e ? e : EIO);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace cli
}  // namespace flashdl
