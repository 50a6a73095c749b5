// station.h - a flashing station: one `flashdl --download --json --port
// DEVICE` for each device, all at once (or --jobs at a time), in the
// current folder of images; in line mode, modem after modem as they are
// plugged in, until SIGINT or SIGTERM.
//
// Principles of operation
// -----------------------
// Each child is the whole program on one port, with its own exit status
// and record; the station only starts them, passes their progress on
// (each line of theirs already names its port and device), and reads the
// record each writes on stdout when it ends. What a child does meanwhile it
// tells on a channel of its own (a pipe named by FLASHDL_EVENTS_FD, the
// run's events as JSON Lines), which feeds the board (board_feed.h); its
// stderr is passed on, never read for a fact. A line per device as each
// ends; a table at the end; the records appended to the results file as
// JSON Lines, each as soon as it is there, so that a station stopped half
// way keeps what it has. Every device given gets a record: one whose child
// could not be started, or died before it wrote one, gets one made here.
// A results file that cannot be written is said, naming it, and the exit
// status is not 0; the devices still running end as they would. SIGINT, SIGTERM and SIGHUP are passed to every
// child, which presses its own STOP and still writes its record.
#pragma once
#include <set>
#include <string>
#include <vector>

namespace station {

struct Args {
    std::vector<std::string> devices;
    std::vector<std::string> models;   // each device's --model, "" for none
    std::vector<std::string> folders;  // --line: the folders watched
    std::vector<std::string> folder_models;  // each folder's --model
    std::string results;  // "" for none
    std::string model;    // the --model given before every device, "" for none
    std::string http;     // --http ADDRESS:PORT of the status page, "" for none
    std::string log_dir;  // --log-dir: a flashdl --log for each device and run
    int jobs = 0;         // at most this many at once, 0 for all
    bool line = false;    // --line
    enum class Action { run, help, version, error } action = Action::run;
    std::string error;    // the lines for stderr, the pointer to --help among them
};
// program_args.h's convention; a model token is the catalogue's. A FOLDER
// given as a device (outside line mode) stands for the device nodes in it;
// a glob the shell left as it was, or a folder with no device in it, is a
// wrong argument that says so.
Args parse_args(int argc, char **argv);

// A device as the child opens it: a relative path made absolute (a by-id
// link stays a link), a simulated modem or a device server as given.
std::string device_path(const std::string &operand);

// The log of DEVICE for a run started at UTC time STARTED, in DIR: a name
// of its own, never one that is there already nor one in GIVEN (the names
// this run gave out, to which it is added), short enough for a file name.
// The file is made, empty, so that no other can take the name meanwhile;
// "" when it cannot be made, with WHY (the folder gone, not writable).
std::string log_name(const std::string &dir, const std::string &device, const std::string &started,
                     std::set<std::string> *given = nullptr, std::string *why = nullptr);

std::string help_text();
std::string version_text();

// Runs the station; returns its exit status: 0 when every device
// succeeded, 1 when one did not, 128 + N when signal N stopped it (in line
// mode a signal is its end: 0 or 1 as the modems went).
int run(const Args &args, const std::string &flashdl);

// The flashdl program beside this one (installed or in the build tree).
std::string find_flashdl(const char *argv0);

}  // namespace station
