/*
 * Turns argv into a ProgramArgs in one pass from left to right, and that result into the text and
 * exit status a program ends with. parse_program_args prints nothing: it keeps the first refusal
 * and the first request for help or version, and settles between them after its loop. answer()
 * then does the writing, using print_whole for stdout, and its -1 tells the caller to carry on
 * with the options and operands. For a value the caller itself finds wrong, bad_argument gives the
 * same wording and status.
 */
#include "program_args.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef FLASHDL_VERSION
#error "FLASHDL_VERSION comes from the project's version in CMake"
#endif

namespace flashdl {

const char kConvention[] =
    "Options are GNU long options: an option that takes a value is given as --name VALUE or --name=VALUE, "
    "and any unambiguous start of a name stands for it. -h is --help. "
    "--help and --version win wherever they stand, even beside a wrong argument: the first of them is "
    "answered on standard output with exit status 0. "
    "Otherwise an argument the program does not take is exit status 2, with the reason and a pointer to "
    "--help on standard error. -- ends the options.";

namespace {

const OptionEntry kEveryProgram[] = {{"--help", false}, {"--version", false}};

// The options `given` stands for: the one it names whole, or every one it
// is a start of.
std::vector<OptionEntry> matching(const std::string &given, const Program &program)
{
    std::vector<OptionEntry> all(std::begin(kEveryProgram), std::end(kEveryProgram));
    all.insert(all.end(), program.options.begin(), program.options.end());
    std::vector<OptionEntry> starts;
    for (const OptionEntry &o : all) {
        std::string name = o.name;
        // A whole name wins alone, whatever was collected before it: with "--port" and
        // "--port-file" in a table, "--port" is not ambiguous though it starts both.
        if (name == given)
            return {o};
        if (name.compare(0, given.size(), given) == 0)
            starts.push_back(o);
    }
    return starts;
}

}  // namespace

// Compares whole names only. The parser has already replaced a shortened spelling by the table's
// name, so `name` must be written as in the table.
bool ProgramArgs::has(const std::string &name) const
{
    for (const GivenOption &o : options)
        if (o.name == name)
            return true;
    return false;
}

// An option that takes no value also gives "", so has() is the way to ask whether one of those was
// given.
std::string ProgramArgs::value(const std::string &name) const
{
    std::string v;
    for (const GivenOption &o : options)
        if (o.name == name)
            v = o.value;
    return v;
}

std::string usage_error(const char *name, const std::string &what)
{
    return std::string(name) + ": " + what + "\nTry '" + name + " --help' for more information.";
}

int bad_argument(const char *name, const std::string &what)
{
    std::fprintf(stderr, "%s\n", usage_error(name, what).c_str());
    return 2;
}

ProgramArgs parse_program_args(int argc, char **argv, const Program &program)
{
    ProgramArgs a;
    a.program = program.name;
    std::string wrong;  // the first wrong argument's reason
    // A refusal does not stop the loop, because a later --help or --version must still be found;
    // later reasons are dropped.
    auto refuse = [&](const std::string &why) {
        if (wrong.empty())
            wrong = why;
    };
    auto asked = [&](ProgramArgs::Answer answer) {
        if (a.answer == ProgramArgs::Answer::run)
            a.answer = answer;
    };
    bool options = true;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Only the first "--" is swallowed. After it `options` is false, so a second "--" counts
        // as an operand.
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (options && arg == "-h") {
            asked(ProgramArgs::Answer::help);
            continue;
        }
        // The size test leaves a lone "-" and an empty argument as operands.
        bool is_option = options && arg.size() > 1 && arg[0] == '-';
        if (!is_option) {
            if (program.takes_operands)
                a.operands.push_back(arg);
            else
                refuse("unexpected argument '" + arg + "'" + program.operand_hint);
            continue;
        }
        // Splits at the first '=', so "--name=a=b" gives the value "a=b". Without one, eq is npos
        // and substr returns the whole argument.
        size_t eq = arg.find('=');
        std::string name = arg.substr(0, eq);
        // The size test keeps "--=x" from matching: its name "--" is a start of every long option.
        // A single-dash argument such as "-p" gets the empty list and is refused below as
        // unrecognized.
        std::vector<OptionEntry> found = arg.compare(0, 2, "--") == 0 && name.size() > 2
                                            ? matching(name, program)
                                            : std::vector<OptionEntry>{};
        if (found.empty()) {
            refuse("unrecognized option '" + arg + "'");
            continue;
        }
        if (found.size() > 1) {
            std::string names;
            for (const OptionEntry &o : found)
                names += std::string(" '") + o.name + "'";
            refuse("option '" + name + "' is ambiguous; possibilities:" + names);
            continue;
        }
        const OptionEntry &o = found[0];
        // Stores the table's full name, not the spelling given. For "a --name v b" operands_before
        // is 1, so the option can be applied to "b" alone.
        GivenOption given{o.name, "", a.operands.size()};
        if (!o.takes_value) {
            if (eq != std::string::npos) {
                refuse(std::string("option '") + o.name + "' takes no argument");
                continue;
            }
        } else if (eq != std::string::npos) {
            given.value = arg.substr(eq + 1);
        } else if (i + 1 < argc) {
            // The next argument is taken whatever it looks like: in "--name --help" the value is
            // "--help", and the increment keeps the loop from answering it as an option.
            given.value = argv[++i];
        } else {
            refuse(std::string("option '") + o.name + "' requires an argument");
            continue;
        }
        // Catches both "--name=" and an empty separate argument, so an empty value() for such an
        // option means it was not given.
        if (o.takes_value && given.value.empty()) {
            refuse(std::string("option '") + o.name + "' requires a value that is not empty");
            continue;
        }
        if (given.name == "--help")
            asked(ProgramArgs::Answer::help);
        else if (given.name == "--version")
            asked(ProgramArgs::Answer::version);
        else
            a.options.push_back(given);
    }
    // Decided only here, so that a request for help or version anywhere on the line outranks the
    // refusal.
    if (a.answer == ProgramArgs::Answer::run && !wrong.empty()) {
        a.answer = ProgramArgs::Answer::error;
        a.error = usage_error(program.name, wrong);
    }
    return a;
}

int answer(const ProgramArgs &args, const std::string &help, const std::string &version)
{
    switch (args.answer) {
    case ProgramArgs::Answer::run:
        return -1;
    case ProgramArgs::Answer::error:
        std::fprintf(stderr, "%s\n", args.error.c_str());
        return 2;
    case ProgramArgs::Answer::help:
    case ProgramArgs::Answer::version:
        break;
    }
    bool help_asked = args.answer == ProgramArgs::Answer::help;
    return print_whole(args.program, help_asked ? help : version, help_asked ? "the help" : "the version");
}

int print_whole(const char *name, const std::string &text, const char *what)
{
    // Cleared so that an old errno is not reported as the cause; if the stream is in error but
    // errno stays 0, EIO is named instead. The flush makes buffered text reach its destination
    // now, while a failure can still change the exit status.
    errno = 0;
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    std::fprintf(stderr, "%s: standard output: %s: %s is not all there\n", name, std::strerror(errno ? errno : EIO),
                 what);
    return 1;
}

const char *program_version() { return FLASHDL_VERSION; }

std::string version_text(const char *name, const char *what)
{
    return std::string(name) + " " + program_version() + "\n" + what + "\n";
}

}  // namespace flashdl
