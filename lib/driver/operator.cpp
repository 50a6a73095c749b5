/*
 * Carries out one errand as a chain of two waits. The end of the sweep leads to after_sweep, which
 * either settles the outcome or clicks DOWNLOAD and queues the wait that leads to after_download.
 * Boxes reported meanwhile are only remembered, and are weighed once nothing runs any more.
 * finish() comes last: it puts a stop above whatever was settled, and fills in an ending when the
 * sweep was never reached.
 */
#include "operator.h"

#include "catalogue/query.h"

namespace flashdl {
namespace driver {

namespace {

// Both texts are compared whole with pane 1, so they must match what the system shows to the
// letter.
const char kSuccessText[] = "Modem Download Success!!";
const char kNoPortText[] = "No any COM port can be detect!!";

std::string model_words(int m)
{
    // A null name or token becomes "?", since a std::string must not be built from a null pointer.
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

Operator::Operator(Program &program, Errand errand) : program_(program), errand_(errand)
{
    // The steps hold `this`, so the operator must keep its address and outlive them.
    program_.wait_for("the start-up detection", [](nsec) { return Program::swept(); }, -1,
                      [this](nsec) { after_sweep(); });
}

void Operator::stop(int signal)
{
    // The first signal stands: a second one, or one that comes after the last step, changes
    // nothing.
    if (!signal || stopped_by || program_.steps_done())
        return;
    if (downloading && !Program::running())
        return;  // the run has ended already: its outcome stands
    stopped_by = signal;
    // Cleared before STOP is clicked, or the pending wait would run after_download and settle an
    // outcome for a run that was stopped.
    program_.clear_steps();
    if (Program::running())
        Program::click(ID_STOP);
}

void Operator::box(const std::string &caption, const std::string &text, int answer)
{
    // A later box replaces an earlier one, so finish() reports the last one shown before the sweep
    // ended.
    if (!Program::main() || !swept_)
        start_box_ = text;
    // The unknown model's question refuses only when it is told No; the
    // disabled port's box always does.
    if (downloading && ((caption == "WARNING" && answer != IDYES) || caption == "INDICATION"))
        refused_by = caption;
}

void Operator::end(Ending how, int status, const std::string &own)
{
    ending = how;
    status_ = status;
    outcome = words ? words(how, own) : own;
}

void Operator::refuse(Ending how, const std::string &own)
{
    // Settled first, so that the line said is already in the caller's words.
    end(how, kNothingSent, own);
    if (say)
        say(outcome);
}

void Operator::after_sweep()
{
    swept_ = true;
    const RunRecord &facts = program_.record();
    int com = facts.active_com();
    // users() goes first and turns away com 0, so the button sum sees only 1 to 4: COM3 is ID_COM1
    // + 2.
    bool usable = users(com) && Program::enabled(ID_COM1 + com - 1);
    int found = usable ? facts.port(com).model : -1;
    if (usable)
        port = com;
    identified = found >= 0;
    if (identified)
        model = found;
    if (errand_.detect) {
        if (!usable)
            end(Ending::no_usable_port, kNothingSent,
                facts.pane(1) == kNoPortText ? kNoPortText : "no modem answered on any port");
        else
            end(Ending::detected, identified ? kSuccess : kFailure, facts.pane(0));
        return;
    }
    if (errand_.model >= 0) {
        // Only an identified port can contradict --model; an unidentified one goes on, with Yes
        // waiting for the box.
        if (identified && errand_.model != found && !errand_.force) {
            refuse(Ending::wrong_model,
                   "COM" + std::to_string(port) + " holds the " + model_words(found) + ", not the " +
                       model_words(errand_.model) + " of --model: nothing sent; --force downloads it all the same");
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
    if (model >= 0 && check_before_download) {
        std::string why = check_before_download();
        if (!why.empty()) {
            refuse(Ending::refused_before, why);
            return;
        }
    }
    // Set before the click, because box() counts a refusal only while this is true and the box may
    // come up during the click.
    downloading = true;
    Program::click(ID_DOWNLOAD);
    program_.wait_for("the end of the download", [](nsec) { return !Program::running(); }, -1,
                      [this](nsec) { after_download(); });
}

void Operator::after_download()
{
    const RunRecord &facts = program_.record();
    // A refused download also leaves STOP disabled, so the remembered box is looked at before pane
    // 1 is believed.
    if (refused_by == "WARNING") {
        refuse(Ending::unknown_model,
               "COM" + std::to_string(port) +
                   ": the modem's model is not known (the sweep did not identify it): nothing sent; name it with "
                   "--model TOKEN");
    } else if (refused_by == "INDICATION") {
        refuse(Ending::port_disabled,
               "no usable port: no modem answered at start-up; turn it on, check its cable and run again: "
               "nothing sent");
    } else {
        // Success is the system saying so with the script at its end row.
        std::string said = facts.pane(1);
        end(Ending::downloaded, said == kSuccessText && facts.script_completed() ? kSuccess : kFailure, said);
    }
}

int Operator::finish()
{
    // Signal 2 gives status 130, even when an outcome had been settled before.
    if (stopped_by) {
        ending = Ending::stopped;
        status_ = kSignal + stopped_by;
    } else if (status_ < 0) {
        // The program ended by itself before the sweep: the start-up probe
        // found no port it could open (its box said so).
        if (start_box_.empty())
            end(Ending::ended_early, kFailure, "the program ended before the run did");
        else
            end(Ending::no_start, kNothingSent, start_box_);
    }
    return status_;
}

}  // namespace driver
}  // namespace flashdl
