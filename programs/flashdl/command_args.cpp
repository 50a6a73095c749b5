/*
 * Turns the command line into one CommandArgs, or into the text of the first thing wrong with it.
 * The general parser splits options from operands; a single pass over the options then checks
 * values and fills the fields. Rules about combinations wait until that pass is over, so they hold
 * in whatever order the options were typed. They run in a fixed sequence, and later ones lean on
 * what earlier ones have ruled out.
 */
#include "command_args.h"

#include "catalogue/query.h"
#include "program_args.h"

namespace flashdl {
namespace cli {

namespace {

// The commands and their options; the window takes its images' folder, or
// --choose-folder, which only the desktop entry passes.
const Program kFlashdl = {
    kCommandProgram,
    {{"--download", false}, {"--detect", false}, {"--port", true}, {"--model", true},
     {"--force", false}, {"--json", false}, {"--log", true}, {"--verbose", false},
     {"--choose-folder", false}},
    true,
};

// The options that go with --download alone.
bool download_only(const std::string &name) { return name == "--model" || name == "--force"; }

std::string tokens()
{
    std::string s;
    for (int m = 0; m < MODEL_COUNT; m++)
        s += std::string(m ? ", " : "") + CatalogueToken(m);
    return s;
}

// Works on a copy, so the result keeps the fields set before the fault: callers have to test error
// before they look at command.
CommandArgs wrong(CommandArgs a, const std::string &why)
{
    a.error = usage_error(kFlashdl.name, why);
    return a;
}

}  // namespace

const char *command_name(CommandArgs::Command c)
{
    return c == CommandArgs::Command::detect ? "flashdl --detect" : "flashdl --download";
}

CommandArgs parse_command_args(int argc, char **argv)
{
    using Command = CommandArgs::Command;
    CommandArgs a;
    ProgramArgs p = parse_program_args(argc, argv, kFlashdl);
    a.help = p.answer == ProgramArgs::Answer::help;
    a.version = p.answer == ProgramArgs::Answer::version;
    if (p.answer == ProgramArgs::Answer::error)
        a.error = p.error;
    // Help, version and error leave with command still none, which otherwise means the window;
    // command_main therefore tests those three first.
    if (p.answer != ProgramArgs::Answer::run)
        return a;
    std::string seen_model_option;  // the first option that needs --download
    for (const GivenOption &o : p.options) {
        const std::string &name = o.name, &value = o.value;
        if (name == "--download" || name == "--detect") {
            Command c = name == "--download" ? Command::download : Command::detect;
            // Only two different commands clash; the same one given twice passes.
            if (a.command != Command::none && a.command != c)
                return wrong(a, "--download and --detect are two commands: give one of them");
            a.command = c;
        } else if (name == "--port") {
            std::string why;
            if (!port_value_ok(value, &why))
                return wrong(a, "--port " + value + ": " + why);
            a.port = value;
        } else if (name == "--model") {
            int model = CatalogueModel(value.c_str());
            if (model < 0)
                return wrong(a, "--model " + value + ": no such model; the models are " + tokens());
            // Keeps the catalogue's own spelling of the token, which errand_of later looks up
            // again.
            a.model = CatalogueToken(model);
        } else if (name == "--force") {
            a.force = true;
        } else if (name == "--json") {
            a.json = true;
        } else if (name == "--log") {
            a.log = value;
        } else if (name == "--verbose") {
            a.verbose = true;
        } else if (name == "--choose-folder") {
            a.choose_folder = true;
        }
        // Only noted here, because --detect may still follow: "--model X --detect" must fail like
        // "--detect --model X".
        if (download_only(name) && seen_model_option.empty())
            seen_model_option = name;
    }
    if (a.command != Command::none && !p.operands.empty())
        return wrong(a, "unexpected argument '" + p.operands[0] +
                            "': name the device with --port DEVICE; the images are read from the current folder");
    if (p.operands.size() > 1)
        return wrong(a, "unexpected argument '" + p.operands[1] + "': the program takes one folder, the images' one");
    // An empty folder field stands for the current folder, so an empty operand would otherwise
    // pass unnoticed as none.
    if (!p.operands.empty() && p.operands[0].empty())
        return wrong(a, "unexpected argument '': name the images' folder, or none for the current one");
    if (!p.operands.empty())
        a.folder = p.operands[0];
    if (a.choose_folder && !a.folder.empty())
        return wrong(a, "--choose-folder asks for the folder, and '" + a.folder + "' names one: give one of them");
    if (a.choose_folder && a.command != Command::none)
        return wrong(a, "--choose-folder is the window's: the commands read the images from the current folder");
    // The window takes no option but --choose-folder. "--json" alone counts 1 against 0, and
    // "--choose-folder --json" 2 against 1, so both fall through to the error below.
    if (a.command == Command::none && p.options.size() == (a.choose_folder ? 1u : 0u))
        return a;  // the window
    if (a.command == Command::none)
        return wrong(a, "the options need a command: --download or --detect");
    if (a.command == Command::detect && !seen_model_option.empty())
        return wrong(a, seen_model_option + " goes with --download, not --detect");
    // Only --download gets this far with --force, since the check above has already refused it for
    // --detect.
    if (a.force && a.model.empty())
        return wrong(a, "--force goes with --model TOKEN: it downloads that model whatever the modem says it is");
    return a;
}

}  // namespace cli
}  // namespace flashdl
