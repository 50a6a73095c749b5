// command_args.h - the arguments of flashdl's commands without a window:
//
//   flashdl --download [--port DEVICE] [--model TOKEN] [--force] [--json]
//                      [--log FILE] [--verbose]
//   flashdl --detect [--port DEVICE] [--json] [--log FILE] [--verbose]
//
//   flashdl [FOLDER | --choose-folder]    the window, on FOLDER's images
//   flashdl --help | --version
//
// One parser for all of it, program_args.h's convention: GNU long options,
// abbreviations, -h, --help and --version wherever they stand. Anything
// else, a missing value, an unknown model token or two commands at once is
// a wrong argument (exit status 2) with a line that says what to do.
#pragma once
#include <string>

namespace flashdl {
namespace cli {

struct CommandArgs {
    enum class Command { none, download, detect };
    Command command = Command::none;  // none, and no error: the window
    std::string port;   // "" : the FLASHDL_COMn mapping holds
    std::string model;  // a sim: token, "" for none
    bool force = false;
    bool json = false;
    bool verbose = false;
    std::string log;    // the trace's file, "" for none
    std::string folder;          // the window: the images' folder, "" for the current one
    bool choose_folder = false;  // the window: ask for the folder first (the desktop entry's launch)
    bool help = false;     // --help or -h among them: the help, nothing else
    bool version = false;  // --version among them (and before any --help)
    std::string error;  // a wrong argument: the lines for stderr, without line end
};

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
