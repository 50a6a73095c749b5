// file_lookup.h - a file found by its name as the system's own platform
// finds it: letter case does not matter.
//
// Principles of operation
// -----------------------
// The system was written for a file system that ignores letter case: its
// scripts name BOOT2M01.S37, and a boot2m01.s37 copied from old media is
// the same file there. Here the exact name wins when it is there; else the
// folder is read for names that differ from it only in letter case (ASCII
// letters: the scripts' names are ASCII). One such name is the file. Two or
// more are refused with every one of them named, because the system could
// not have told them apart and we will not guess which to send.
//
// _lopen and the check of a model's images before a download ask here, so
// that what is checked is what is sent.
#pragma once
#include <string>
#include <vector>

namespace flashdl {

struct FileLookup {
    enum class Result { found, absent, ambiguous, error };
    Result result = Result::absent;
    std::string path;                // found: what to open (the folder and the name as it is there)
    std::vector<std::string> names;  // ambiguous: the names that match, sorted
    int error = 0;                   // error: errno of the look-up

    // Why nothing can be opened, in words: "no such file", ...; "" when found.
    std::string why_not() const;
};

// `name` in `folder` ("" or "." for the current one); a name with a folder
// part of its own is looked for in that folder.
FileLookup find_file(const std::string &folder, const std::string &name);

// errno of an open() in the words a user reads.
std::string open_error_text(int error);

}  // namespace flashdl
