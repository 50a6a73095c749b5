// The program's help and version: what it reads, what it runs, and the
// devices and models of this machine and build.
#include "cli.h"

#include "DL.h"
#include "comm_control.h"
#include "model_rows.h"
#include "modem.h"
#include "port_variables.h"
#include "program_args.h"

namespace flashdl {
namespace cli {

namespace {

// Each line of `text` with `prefix` before it, every line ended.
std::string indented(const std::string &text, const std::string &prefix)
{
    std::string s, line;
    // A line is written only when its newline is met, so the added one flushes the last line. Text
    // that already ends in a newline therefore gains a line of the prefix alone: "a\n" with prefix
    // "> " gives "> a\n> \n". Empty text gives one such line.
    for (char c : text + "\n") {
        if (c != '\n') {
            line += c;
            continue;
        }
        s += prefix + line + "\n";
        line.clear();
    }
    return s;
}

}  // namespace

std::string version_text()
{
    // The qualifier is needed: inside cli the bare name finds this function, which takes no
    // arguments, and hides the two-argument one of the outer namespace.
    return flashdl::version_text("flashdl", "Firmware download for eight 56K modem models, on COM1 to COM4.");
}

// Greedy word wrap: words are added to a line while it stays within `width`, which counts the
// indent but not the newline. For "aa bb cc" with indent 2 and width 7, "  aa bb" is exactly 7
// long and stays; adding "cc" would make 10, so it starts a second line. Only spaces separate
// words; a newline inside `text` is copied as part of a word and not counted as a break.
std::string wrapped(const std::string &text, size_t indent, size_t width)
{
    std::string out, line(indent, ' ');
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        std::string word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The first test keeps a word longer than the width from pushing out an empty line: it
        // goes on a line of its own, uncut and too long. The 1 is the space that would join the
        // word to the line.
        if (line.size() > indent && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.assign(indent, ' ');
        }
        line += (line.size() > indent ? " " : "") + word;
        // Past the last word `start` becomes the size, which ends the loop; otherwise it skips the
        // one space found.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    // The last line is still pending here. Empty text comes back as the indent and a newline, so
    // the result ends in a newline in every case.
    return out + line + "\n";
}

// Joins fixed text with parts worked out at the call: the simulator's options, the port rule, the
// model rows and the device list. `root`, `env` and `sys` serve the device list alone. Each piece
// must end its own last line, since the next is appended straight after it.
std::string help_text(const std::string &root, const Env &env, const std::string &sys)
{
    std::string s =
        "Usage: flashdl [FOLDER | --choose-folder]\n"
        "       flashdl --help | --version\n"
        "       flashdl --download [--port DEVICE] [--model TOKEN] [--force] [--json]\n"
        "                          [--log FILE] [--verbose]\n"
        "       flashdl --detect [--port DEVICE] [--json]\n"
        "\n"
        "Rewrites the firmware of a 56K modem (eight models) on one of the serial\n"
        "ports COM1 to COM4. flashdl opens one window: it finds the port and the\n"
        "model by itself (DETECT MODEM does it again), DOWNLOAD sends the model's\n"
        "script and image files, STOP ends a run, EXIT leaves.\n"
        "\n"
        "Two ways to run it:\n"
        "  A real modem: map its serial device to a COM port and start flashdl in\n"
        "  the folder that holds the image files:\n"
        "      cd ~/firmware && FLASHDL_COM1=/dev/ttyUSB0 flashdl\n"
        "  The simulated modem (a rehearsal; nothing real is touched): the same\n"
        "  image files against a simulated modem that checks every record:\n"
        "      cd ~/firmware && FLASHDL_COM1=sim:VRNR2 flashdl\n"
        "  When the window closes, flashdl writes the simulated modem's verdict on\n"
        "  stdout: whether its flash would hold the images, or which record is bad.\n"
        "\n"
        "Environment:\n"
        "  FLASHDL_COM1 .. FLASHDL_COM4  which device each COM port is:\n"
        "      FLASHDL_COM1=/dev/ttyUSB0    a serial device (any tty path)\n"
        "      FLASHDL_COM2=sim:VRNR2       the simulated modem: sim:MODEL[,OPTION...]\n";
    // Column 35 is where the descriptions of the FLASHDL_COMn examples above begin, so the options
    // line up beneath them. Width 81 leaves 46 characters of words a line. A new example above
    // must keep that column.
    s += wrapped("(options: " + modem_option_list() + "); sim:absent is none", 35, 81);
    s += "      FLASHDL_COM4=rfc2217://rig-1:7001  a serial device server (RFC 2217)\n"
         "      FLASHDL_COM3=none            no port here\n";
    // indented() ends every line it returns, so the FLASHDL_TRACE entry starts on a fresh line.
    s += indented(kPortRule, "  ") +
        "  FLASHDL_TRACE=FILE  e.g. FLASHDL_TRACE=/tmp/flashdl.trace: one line for\n"
        "      everything shown and every byte sent or received, appended as --log's\n"
        "\n"
        "Image files are read from FOLDER (the current folder when none is given),\n"
        "by the names the model's script gives (flashdl-image(1) makes test images\n"
        "of them):\n";
    // One row for each index below MODEL_COUNT, so the list follows the model table and not this
    // text.
    for (int m = 0; m < MODEL_COUNT; m++)
        s += "  " + model_row(m) + "\n";
    s += "--choose-folder (as the desktop menu starts flashdl) first asks for the\n"
         "folder in the desktop's folder chooser, opened at the one chosen last time\n"
         "(kept in $XDG_CONFIG_HOME/flashdl/last-folder, ~/.config by default).\n";
    s += "\nSerial devices on this machine and the COM port each is mapped to now:\n";
    // The newline that opens the next literal makes a blank line only if the list has ended its
    // own last line.
    s += device_list(root, env, sys);
    // The options and exit codes below are typed out by hand; a change to either in the program
    // needs the same change here.
    s += "\n"
         "A port that cannot be opened (missing, busy, no permission: the user may\n"
         "need to be in the group \"dialout\") or that fails during a run, and an\n"
         "image file that cannot be opened, are named with the reason on stderr and\n"
         "in the window: beneath its message boxes, and as the tooltip of the pane\n"
         "below DETECT MODEM.\n"
         "\n"
         "Without a window (scripts, ssh, flashing stations; no DISPLAY needed):\n"
         "  --download      detect as at start-up, then DOWNLOAD, then end\n"
         "  --detect        detect as at start-up, then end\n"
         "  --port DEVICE   COM1 is DEVICE (a tty, /dev/serial/by-id/..., sim:MODEL,\n"
         "                  rfc2217://HOST:PORT), COM2 to COM4 none; without it\n"
         "                  FLASHDL_COMn hold\n"
         "  --model TOKEN   for a modem the detection cannot identify (the sim: tokens\n"
         "                  above): that model, and Yes to the WARNING question; a\n"
         "                  modem identified as another model is refused\n"
         "  --force         download the --model even to a modem identified otherwise\n"
         "  --json          the result as one JSON object on stdout (see flashdl(1))\n"
         "  --log FILE      the trace, appended to FILE (never truncated): each run\n"
         "                  under a line of its UTC date and time, the version and\n"
         "                  the command line, its times in seconds since that line\n"
         "  --verbose       the commands sent and the replies too, on stderr\n"
         "  Progress goes to stderr; SIGINT, SIGTERM and SIGHUP press STOP.\n"
         "  Many modems at once: flashdl-station /dev/serial/by-id/*\n"
         "\n"
         "Exit status: 2 for a wrong argument. The window: 0 once it has closed;\n"
         "128+N when signal N (SIGINT, SIGTERM, SIGHUP) closed it. --download and\n"
         "--detect: 0 only for \"Modem Download Success!!\" (--detect: a modem\n"
         "identified); 1 a failure; 3 nothing sent (no usable port, no model known,\n"
         "a model refused, an image file missing or bad: each file the script sends\n"
         "is checked first); 128+N stopped by signal N.\n"
         "See also: flashdl(1), flashdl-station(1), flashdl-modem(1), flashdl-image(1).\n";
    return s;
}

}  // namespace cli
}  // namespace flashdl
