/*
 * Changes the process's current folder to the one given or chosen, before image files are opened
 * by bare name. A chosen folder is remembered afterwards; failing to remember it only prints a
 * message and the start goes on.
 */
#include "images_folder.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "window_module.h"
#include "last_folder.h"

namespace flashdl {
namespace cli {

namespace {

bool is_folder(const std::string &path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Call straight after the failed chdir: if the path is a folder after all, the reason is read from
// the errno that chdir left.
std::string why_not_entered(const std::string &folder)
{
    struct stat st;
    if (stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return "not a folder";
    if (errno == ENOENT)
        return "no such folder";
    return std::strerror(errno);
}

// A trace file named relative to where the user typed the command stays
// there, whichever folder the images are in.
void keep_trace_where_named()
{
    const char *trace = std::getenv("FLASHDL_TRACE");
    char cwd[PATH_MAX];
    if (trace && *trace && trace[0] != '/' && getcwd(cwd, sizeof cwd))
        setenv("FLASHDL_TRACE", (std::string(cwd) + "/" + trace).c_str(), 1);
}

}  // namespace

int enter_images_folder(const CommandArgs &a, const Env &env)
{
    std::string folder = a.folder;
    if (a.choose_folder) {
        std::string start = last_folder_read(env);
        // A remembered folder may have been deleted since; HOME is then the starting point, if it
        // is a folder.
        if (!is_folder(start))
            start = env("HOME") && is_folder(env("HOME")) ? env("HOME") : "";
        std::string why;
        switch (user::window_module::choose_folder("flashdl: the folder of the image files", start, &folder, &why)) {
        case user::fltk::FolderChoice::chosen:
            break;
        case user::fltk::FolderChoice::cancelled:
            std::fprintf(stderr, "flashdl: no folder of image files chosen: nothing done\n");
            return 1;
        case user::fltk::FolderChoice::failed:
            std::fprintf(stderr, "flashdl: %s\n", why.c_str());
            return 1;
        }
    }
    if (folder.empty())
        return -1;
    // Must precede chdir, while getcwd still gives the old folder: run.log typed in /tmp becomes
    // /tmp/run.log.
    keep_trace_where_named();
    if (chdir(folder.c_str()) != 0) {
        std::fprintf(stderr, "flashdl: %s: %s: name the folder that holds the image files\n", folder.c_str(),
                     why_not_entered(folder).c_str());
        return a.choose_folder ? 1 : 2;
    }
    std::string why;
    // getcwd turns a relative choice into an absolute path, valid from wherever the next start
    // happens.
    char cwd[PATH_MAX];
    if (a.choose_folder && (!getcwd(cwd, sizeof cwd) || !last_folder_write(env, cwd, &why)))
        std::fprintf(stderr, "flashdl: the folder chosen is not kept for the next start: %s\n",
                     why.empty() ? std::strerror(errno) : why.c_str());
    return -1;
}

}  // namespace cli
}  // namespace flashdl
