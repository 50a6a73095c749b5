// program_args.h - what every program of ours answers before its own
// arguments: --help and --version (or an unambiguous start of them, from
// "--h" and "--v"), each standing alone, on stdout with exit 0. Anything
// after them is an error with exit 2, as every other argument a program
// does not take.
#pragma once
#include <cstdio>
#include <string>

#ifndef FLASHDL_VERSION
#error "FLASHDL_VERSION comes from the project's version in CMake"
#endif

namespace flashdl {

// "--he" stands for "--help"; a lone "--" or "-h" for nothing.
inline bool stands_for(const std::string &arg, const char *option)
{
    return arg.size() >= 3 && std::string(option).compare(0, arg.size(), arg) == 0;
}

// "NAME VERSION" and what the program is for.
inline std::string version_text(const char *name, const char *what)
{
    return std::string(name) + " " FLASHDL_VERSION "\n" + what + "\n";
}

// -1 when argv[1] is neither --help nor --version: the program goes on with
// its own arguments. Otherwise the exit code, the answer or the error printed.
inline int answer_help_or_version(int argc, char **argv, const char *name, const std::string &help,
                                  const std::string &version)
{
    if (argc < 2)
        return -1;
    std::string a = argv[1];
    bool help_asked = stands_for(a, "--help"), version_asked = stands_for(a, "--version");
    if (!help_asked && !version_asked)
        return -1;
    if (argc > 2) {
        fprintf(stderr, "%s: %s takes no other argument, and '%s' was given\nTry '%s --help' for more information.\n",
                name, a.c_str(), argv[2], name);
        return 2;
    }
    fputs((help_asked ? help : version).c_str(), stdout);
    return fflush(stdout) == 0 ? 0 : 1;
}

// The error for any other argument a program does not take: exit 2.
inline int bad_argument(const char *name, const std::string &what)
{
    fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", name, what.c_str(), name);
    return 2;
}

}  // namespace flashdl
