// command_args.h - the arguments of flashdl's commands without a window:
//
//   flashdl --download [--port DEVICE] [--model TOKEN] [--force] [--json]
//                      [--log FILE] [--verbose]
//   flashdl --detect [--port DEVICE] [--json] [--log FILE] [--verbose]
//
// GNU long options, each value either the next argument or after "=".
// Anything else, a missing value, an unknown model token or two commands at
// once is a wrong argument (exit status 2) with a line that says what to do.
#pragma once
#include <string>

namespace flashdl {
namespace cli {

struct CommandArgs {
    enum class Command { none, download, detect };
    Command command = Command::none;
    std::string port;   // "" : the FLASHDL_COMn mapping holds
    std::string model;  // a sim: token, "" for none
    bool force = false;
    bool json = false;
    bool verbose = false;
    std::string log;    // the trace's file, "" for none
    bool help = false;  // --help among them
    std::string error;  // a wrong argument: the lines for stderr, without line end
};

// Whether these arguments are one of the commands (or an option of theirs),
// so that parse_command_args, not the window's parser, answers them.
bool is_command(int argc, char **argv);

CommandArgs parse_command_args(int argc, char **argv);

// What is the platform's: the program's name in its messages ("flashdl",
// "flashdl-cli" on Windows) and the syntax of a port's value (a device
// path or a mapping here, COMn there): command_port.cpp, command_port_win.cpp.
extern const char kCommandProgram[];
bool port_value_ok(const std::string &value, std::string *why);

// "flashdl --download" or "flashdl --detect".
const char *command_name(CommandArgs::Command c);

}  // namespace cli
}  // namespace flashdl
