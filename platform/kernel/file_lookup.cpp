/*
 * Resolves a file name to an existing path, trying the name as given first and then scanning its
 * folder for names equal but for letter case. find_file puts the outcome in a FileLookup, and
 * why_not turns that into words, with open_error_text for errno values. Nothing but the folder is
 * opened, and a directory or device counts as found too, so checking the type is left to the
 * caller.
 */
#include "file_lookup.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace flashdl {

namespace {

// Folds ASCII by hand, so the result does not depend on the locale.
char folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_but_case(const std::string &a, const char *b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; i++)
        if (folded(a[i]) != folded(b[i]))
            return false;
    return i == a.size() && !b[i];
}

}  // namespace

std::string open_error_text(int error)
{
    if (error == ENOENT)
        return "no such file";
    if (error == EACCES || error == EPERM)
        return "permission denied";
    return std::strerror(error);
}

std::string FileLookup::why_not() const
{
    switch (result) {
    case Result::found:
        return "";
    case Result::absent:
        return "no such file";
    case Result::error:
        return open_error_text(error);
    case Result::ambiguous:
        break;
    }
    // Names a, b and c are listed as "a, b and c".
    std::string list;
    for (size_t i = 0; i < names.size(); i++)
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return "no file of exactly that name, and " + std::to_string(names.size()) +
           " whose names differ from it only in letter case: " + list +
           "; which one is meant cannot be told: keep one of them, remove or rename the others";
}

FileLookup find_file(const std::string &folder, const std::string &name)
{
    FileLookup r;
    std::string dir = folder.empty() ? "." : folder, base = name;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        // Folder img with name sub/A.S37 gives dir img/sub and base A.S37; an absolute name drops
        // the folder. Only base is matched without regard to case.
        dir = name[0] == '/' || folder.empty() ? name.substr(0, slash) : folder + "/" + name.substr(0, slash);
        if (dir.empty())
            dir = "/";
        base = name.substr(slash + 1);
    }
    std::string exact = (dir == "/" ? "" : dir) + "/" + base;
    struct stat st;
    if (stat(exact.c_str(), &st) == 0) {
        r.result = FileLookup::Result::found;
        r.path = exact;
        return r;
    }
    // Only ENOENT leads on to the scan: after EACCES, say, the exact name may exist, and a similar
    // one must not stand in for it.
    if (errno != ENOENT || base.empty()) {
        r.result = base.empty() ? FileLookup::Result::absent : FileLookup::Result::error;
        r.error = errno;
        return r;
    }
    std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
    if (!d) {
        r.result = errno == ENOENT ? FileLookup::Result::absent : FileLookup::Result::error;
        r.error = errno;
        return r;
    }
    while (const dirent *e = readdir(d.get())) {
        // The exact name may be there as a link to nothing: it was not found.
        if (base != e->d_name && same_but_case(base, e->d_name))
            r.names.push_back(e->d_name);
    }
    std::sort(r.names.begin(), r.names.end());
    if (r.names.size() == 1) {
        r.result = FileLookup::Result::found;
        r.path = (dir == "/" ? "" : dir) + "/" + r.names[0];
        r.names.clear();
    } else if (r.names.size() > 1) {
        r.result = FileLookup::Result::ambiguous;
    }
    return r;
}

}  // namespace flashdl
