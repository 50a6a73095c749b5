// file_by_name.h - the image file a rehearsal's verdict compares a memory
// with, found as the system's _lopen finds the file it sends.
//
// The scripts name their files in capitals, and the system ran where
// letter case did not matter: the exact name wins; else the one name in the
// folder that differs from it only in (ASCII) letter case. Two or more such
// names cannot be told apart, so none is compared. The simulator looks for
// itself rather than asking the platform: it is the tests' judge of what
// the platform sent.
#pragma once
#include <string>

namespace flashdl {

struct FileByName {
    enum class Result { found, absent, ambiguous, unreadable };
    Result result = Result::absent;
    std::string shown;  // the name as given, with the name found in the folder in place of its last part
    std::string path;   // found: what to open
    std::string dir;    // the folder looked in, as the words name it
    std::string why;    // not found: in words, "VRNR2FW.S37 was not found in /x"
};

// `name` in `folder` ("" for the current one); a name with a folder part
// of its own is looked for there.
FileByName file_by_name(const std::string &folder, const std::string &name);

}  // namespace flashdl
