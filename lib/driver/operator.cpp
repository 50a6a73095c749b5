#include "operator.h"

#include "catalogue/query.h"

namespace flashdl {
namespace driver {

namespace {

const char kSuccessText[] = "Modem Download Success!!";
const char kNoPortText[] = "No any COM port can be detect!!";

std::string model_words(int m)
{
    const char *name = CatalogueName(m);
    const char *token = CatalogueToken(m);
    return std::string(name ? name : "?") + " (" + (token ? token : "?") + ")";
}

// The model button that is checked, or -1.
int checked_model()
{
    for (int m = 0; m < MODEL_COUNT; m++)
        if (Program::checked(CatalogueButton(m)))
            return m;
    return -1;
}

}  // namespace

int system_active_port() { return A_COM >= 0 && A_COM < COM_PORTS ? A_COM + 1 : 0; }

int system_port_model(int port) { return port >= 1 && port <= COM_PORTS ? Com[port - 1].model : -1; }

Operator::Operator(Program &program, Errand errand) : program_(program), errand_(errand)
{
    program_.wait_for("the start-up detection", [](nsec) { return Program::swept(); }, -1,
                      [this](nsec) { after_sweep(); });
}

void Operator::stop(int signal)
{
    if (!signal || stopped_by || program_.steps_done())
        return;
    if (downloading && !Program::running())
        return;  // the run has ended already: its outcome stands
    stopped_by = signal;
    program_.clear_steps();
    if (Program::running())
        Program::click(ID_STOP);
}

void Operator::box(const headless::Box &b)
{
    if (!Program::main() || !swept_)
        start_box_ = b.text;
    // The unknown model's question refuses only when it is told No; the
    // disabled port's box always does.
    if (downloading && ((b.caption == "WARNING" && b.answer != IDYES) || b.caption == "INDICATION"))
        refused_by = b.caption;
}

void Operator::after_sweep()
{
    swept_ = true;
    int com = system_active_port();
    bool usable = com && Program::enabled(ID_COM1 + com - 1);
    int found = usable ? system_port_model(com) : -1;
    if (usable)
        port = com;
    identified = found >= 0;
    if (identified)
        model = found;
    if (errand_.detect) {
        if (!usable) {
            status_ = kNothingSent;
            outcome = Program::pane(1) == kNoPortText ? kNoPortText : "no modem answered on any port";
        } else {
            status_ = identified ? kSuccess : kFailure;
            outcome = Program::pane(0);
        }
        return;
    }
    if (errand_.model >= 0) {
        if (identified && errand_.model != found && !errand_.force) {
            status_ = kNothingSent;
            outcome = "COM" + std::to_string(port) + " holds the " + model_words(found) + ", not the " +
                      model_words(errand_.model) + " of --model: nothing sent; --force downloads it all the same";
            if (say)
                say(outcome);
            return;
        }
        Program::click(CatalogueButton(errand_.model));
        Program::answer(true);
    } else {
        Program::answer(false);
    }
    // Unidentified and no --model: the system asks, and is told No.
    if (identified || errand_.model >= 0)
        model = checked_model();
    downloading = true;
    Program::click(ID_DOWNLOAD);
    program_.wait_for("the end of the download", [](nsec) { return !Program::running(); }, -1,
                      [this](nsec) { after_download(); });
}

void Operator::after_download()
{
    if (refused_by == "WARNING") {
        status_ = kNothingSent;
        outcome = "COM" + std::to_string(port) +
                  ": the modem's model is not known (the sweep did not identify it): nothing sent; name it with "
                  "--model TOKEN";
    } else if (refused_by == "INDICATION") {
        status_ = kNothingSent;
        outcome = "no usable port: no modem answered at start-up; turn it on, check its cable and run again: "
                  "nothing sent";
    } else {
        outcome = Program::pane(1);
        status_ = outcome == kSuccessText ? kSuccess : kFailure;
    }
    if (status_ == kNothingSent && say)
        say(outcome);
}

int Operator::finish()
{
    if (stopped_by) {
        status_ = kSignal + stopped_by;
    } else if (status_ < 0) {
        // The program ended by itself before the sweep: the start-up probe
        // found no port it could open (its box said so).
        status_ = start_box_.empty() ? kFailure : kNothingSent;
        outcome = start_box_.empty() ? "the program ended before the run did" : start_box_;
    }
    return status_;
}

}  // namespace driver
}  // namespace flashdl
