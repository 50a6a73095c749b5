#include "record_from_run.h"

#include "loader_advice.h"

namespace flashdl {
namespace cli {

const driver::StepFacts *failed_step_of(const driver::RunRecord &facts, bool downloading)
{
    return downloading ? facts.last_script_step() : facts.last_step();
}

void record_from_run(Record &rec, const driver::RunRecord &facts, const RunPorts &ports, bool downloading)
{
    if (ports.com) {
        rec.port = "COM" + std::to_string(ports.com);
        rec.device = ports.device;
    }
    for (const Record::Port &p : ports.mapped) {
        rec.ports.push_back(p);
        if (rec.device.empty())
            rec.device = p.device;  // none used: the first mapped, as asked
    }
    // A port set to what names no device (FLASHDL_COM1= empty) is in no
    // list of devices, but why it is no port is still told.
    for (int com = 1; com <= kComPorts; com++) {
        std::string port = "COM" + std::to_string(com);
        std::vector<std::string> told = facts.reasons(port);
        if (!told.empty())
            rec.reasons[port] = told;
    }
    std::vector<std::string> files = facts.reasons("file");
    if (!files.empty())
        rec.reasons["file"] = files;
    for (const driver::StepFacts &s : facts.steps())
        if (s.step.identification && s.com == ports.com && !s.sent.empty())
            rec.identification.push_back(Record::Answer{s.sent, s.received});
    for (const driver::ImageFacts &i : facts.images())
        rec.images.push_back(Record::Image{i.name, i.size, i.sent, i.sha256, i.reply});
    const driver::StepFacts *last = failed_step_of(facts, downloading);
    // An image refused before the script started: no step of it failed.
    if (!rec.success && last && rec.image_check.file.empty()) {
        rec.has_failed_step = true;
        rec.failed_step.index = last->step.index;
        rec.failed_step.type = driver::step_type_name(last->step.type);
        rec.failed_step.description = last->step.description;
        rec.modem_said = last->received;
        if (downloading)
            rec.advice = driver::loader_advice(last->step);
    }
}

}  // namespace cli
}  // namespace flashdl
