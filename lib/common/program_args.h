// program_args.h - the one command line of every program of ours.
//
// Principles of operation
// -----------------------
// Each program names its options in a table (beside --help and --version,
// which every program has) and gets back what was given, in order; what a
// value means is the program's to judge. The convention is GNU's, the same
// for all:
//   - long options: "--name", and for one that takes a value "--name VALUE"
//     or "--name=VALUE" (a value is never empty);
//   - any unambiguous start of a name stands for it ("--he" for "--help");
//   - "-h" is "--help"; no other short option exists;
//   - "--" ends the options: what follows, and a lone "-", are operands;
//   - --help and --version win wherever they stand, even beside a wrong
//     argument: the first of them is answered on stdout with exit 0;
//   - otherwise any argument the program does not take is exit 2, with the
//     program's name, what is wrong, and a pointer to --help on stderr.
// kConvention says the same in the words of the manual pages.
#pragma once
#include <string>
#include <vector>

namespace flashdl {

struct OptionEntry {
    const char *name;  // "--port"
    bool takes_value;
};

struct Program {
    const char *name;                  // "flashdl-image", as errors name it
    std::vector<OptionEntry> options;   // beside --help and --version
    bool takes_operands;               // arguments that are no option
    const char *operand_hint = "";     // said after an unexpected operand
};

struct GivenOption {
    std::string name;   // the whole name, whatever start of it was given
    std::string value;  // "" for an option without one
    size_t operands_before = 0;  // operands given before it: what an option that
                                 // applies to the operands after it needs
};

struct ProgramArgs {
    enum class Answer { run, help, version, error };
    Answer answer = Answer::run;
    std::vector<GivenOption> options;   // in the order given
    std::vector<std::string> operands;
    std::string error;  // for Answer::error: the lines for stderr, without the last line end
    const char *program = "";  // its name, as errors name it

    bool has(const std::string &name) const;
    // The value of the last `name` given, "" when none was.
    std::string value(const std::string &name) const;
};

ProgramArgs parse_program_args(int argc, char **argv, const Program &program);

// "NAME: what" and the pointer to --help: the lines of every wrong argument.
std::string usage_error(const char *name, const std::string &what);
// usage_error on stderr; returns the exit status of a wrong argument, 2.
int bad_argument(const char *name, const std::string &what);

// `text` on stdout, all of it; a write that fails (a full disk, a closed
// pipe) is said on stderr ("NAME: standard output: ERROR: WHAT is not all
// there") and is exit 1, else 0.
int print_whole(const char *name, const std::string &text, const char *what);

// For help, version or error: writes the answer (help or version on
// stdout, the error on stderr) and returns the exit status; -1 for run.
int answer(const ProgramArgs &args, const std::string &help, const std::string &version);

// The project's one version, "1.0.0".
const char *program_version();
// "NAME VERSION" and what the program is for, each line ended.
std::string version_text(const char *name, const char *what);

// The convention above, as the manual pages give it: one paragraph of
// plain words, no markup.
extern const char kConvention[];

}  // namespace flashdl
