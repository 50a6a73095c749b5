// operator.h - the operator of a run without a person: what to click when,
// how to answer each box, and when the run has ended, for --download and
// --detect, on every platform alike (the same code drives the headless
// backend and the hidden window on Windows, through driver.h).
//
// Principles of operation
// -----------------------
// The operator queues its steps on a Program: wait for the start-up sweep,
// then (--detect) take what it found, or (--download) click the model the
// user named, let the caller look at what the download will need (its image
// files) before the first byte goes out, answer the WARNING box of an
// unknown model (Yes only for a named model), click DOWNLOAD and wait until
// STOP is no longer enabled. A stop (a signal, Ctrl-C) clears the steps and
// presses STOP if a run is on; with no step left the close box ends the
// program. The port the sweep made active and the model it identified there
// come from the run's typed record (run_record.h), as of the moment the
// sweep ends; every other fact it takes from the window as a person sees
// it: the buttons, the boxes and pane 1's final text.
//
// Only the ports the user mapped are the run's: a port the system fell back
// to on its own is never taken as the one found (`users_port`).
//
// The outcome is one of the exit statuses of the command line: 0 only for
// "Modem Download Success!!" after the script's last row (for --detect: a
// port and its model), 1 a failure, 3 nothing sent (no usable port, an
// unknown model, a model that is not --model's, a fault the check before
// DOWNLOAD found), 128 + N for a stop by signal N. How the run ended is
// `ending`; the operator words it, and a caller that knows more (which
// device a port is, why each port could not be used) words it its own way
// (`words`).
#pragma once
#include <functional>
#include <string>

#include "driver.h"

namespace flashdl {
namespace driver {

struct Errand {
    bool detect = false;  // --detect; else --download
    int model = -1;       // --model, a catalogue index; -1 for none
    bool force = false;   // --force: download --model's model whatever the port holds
};

// How a run ended.
enum class Ending {
    none,            // it has not
    detected,        // --detect: a port the user mapped, its model identified or not
    no_usable_port,  // --detect: no port the user mapped could be used
    wrong_model,     // the port holds another model than --model's, and no --force
    refused_before,  // the check before DOWNLOAD found a fault
    unknown_model,   // the WARNING box of an unknown model, told No
    port_disabled,   // the INDICATION box: the active port cannot be used
    downloaded,      // the download ran and ended: pane 1 says how
    no_start,        // the program ended before the sweep, with a box that said why
    ended_early,     // the program ended before the sweep, with no box
    stopped,         // a stop by signal
};

class Operator {
public:
    static constexpr int kSuccess = 0, kFailure = 1, kNothingSent = 3, kSignal = 128;

    // Queues the errand's steps on `program`, which must outlive it.
    Operator(Program &program, Errand errand);

    // At an idle moment: the user asked to stop (signal N, for the status).
    void stop(int signal);
    // Each box, as the program showed it, with the answer it was given.
    void box(const std::string &caption, const std::string &text, int answer);
    // After Program::run: the exit status, with the outcome's text.
    int finish();

    // What the run found and did (valid after finish(); port and model
    // once the sweep has ended).
    int port = 0;             // the active port, 1..4; 0 when none was usable
    int model = -1;           // the model downloaded or identified, -1 for none
    bool identified = false;  // the sweep identified the port's model
    bool downloading = false; // DOWNLOAD was clicked
    int stopped_by = 0;       // the signal that stopped the run, 0 for none
    Ending ending = Ending::none;
    std::string outcome;      // in words (`words`' when it is set); a box's text as shown
    std::string refused_by;   // the caption of the box that refused the download
    bool swept() const { return swept_; }  // the identification ran to its end

    // A port the user mapped; null: every port is.
    std::function<bool(int com)> users_port;
    // Once the model is known, before DOWNLOAD is clicked: "" to go on, else
    // why nothing may be sent (the outcome, status 3).
    std::function<std::string()> check_before_download;
    // The outcome of `ending` in the caller's words, given the operator's own.
    std::function<std::string(Ending ending, const std::string &own)> words;
    // A line for the user (the operator's own decisions).
    std::function<void(const std::string &line)> say;

private:
    void after_sweep();
    void after_download();
    // Sets the ending, the status and the outcome; a download refused is
    // also said.
    void end(Ending how, int status, const std::string &own);
    void refuse(Ending how, const std::string &own);
    bool users(int com) const { return com >= 1 && com <= kComPorts && (!users_port || users_port(com)); }

    Program &program_;
    Errand errand_;
    int status_ = -1;
    bool swept_ = false;
    std::string start_box_;
};

}  // namespace driver
}  // namespace flashdl
