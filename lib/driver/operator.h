// operator.h - the operator of a run without a person: what to click when,
// how to answer each box, and when the run has ended, for --download and
// --detect, on every platform alike (the same code drives the headless
// backend and the hidden window on Windows, through driver.h).
//
// Principles of operation
// -----------------------
// The operator queues its steps on a Program: wait for the start-up sweep,
// then (--detect) take what it found, or (--download) click the model the
// user named, answer the WARNING box of an unknown model (Yes only for a
// named model), click DOWNLOAD and wait until STOP is no longer enabled.
// A stop (a signal, Ctrl-C) clears the steps and presses STOP if a run is
// on; with no step left the close box ends the program. It learns which
// port the sweep made active and the model it identified there from the
// system's own records (read only, at the moment the sweep ends); every
// other fact it takes from the window as a person sees it: the buttons, the
// boxes and pane 1's final text.
//
// The outcome is one of the exit statuses of the command line: 0 only for
// "Modem Download Success!!" (for --detect: a port and its model), 1 a
// failure, 3 nothing sent (no usable port, an unknown model, a model that
// is not --model's), 128 + N for a stop by signal N.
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

class Operator {
public:
    static constexpr int kSuccess = 0, kFailure = 1, kNothingSent = 3, kSignal = 128;

    // Queues the errand's steps on `program`, which must outlive it.
    Operator(Program &program, Errand errand);

    // At an idle moment: the user asked to stop (signal N, for the status).
    void stop(int signal);
    // Each box, as the program showed it.
    void box(const headless::Box &b);
    // After Program::run: the exit status, with the outcome's text.
    int finish();

    // What the run found and did (valid after finish(); port and model
    // once the sweep has ended).
    int port = 0;             // the active port, 1..4; 0 when none was usable
    int model = -1;           // the model downloaded or identified, -1 for none
    bool identified = false;  // the sweep identified the port's model
    bool downloading = false; // DOWNLOAD was clicked
    int stopped_by = 0;       // the signal that stopped the run, 0 for none
    std::string outcome;      // in words
    std::string refused_by;   // the caption of the box that refused the download

    // A line for the user (the operator's own decisions).
    std::function<void(const std::string &line)> say;

private:
    void after_sweep();
    void after_download();

    Program &program_;
    Errand errand_;
    int status_ = -1;
    bool swept_ = false;
    std::string start_box_;
};

// The system's own records, read only: the active port (1..4, 0 for none)
// and the model identified on a port (-1 for none).
int system_active_port();
int system_port_model(int port);

}  // namespace driver
}  // namespace flashdl
