/*
 * Turns the command line into a CommandArgs, driven by one table of options. is_command uses the
 * table to decide whether the arguments belong here at all, and parse_command_args then walks them
 * once from left to right. The first wrong argument ends the walk and comes back as text in the
 * error field. Rules that involve several options wait until the walk is over, so the order of the
 * options does not matter.
 */
#include "command_args.h"

#include <cstring>

#include "catalogue/query.h"

namespace flashdl {
namespace cli {

namespace {

// A row with value set needs an argument, and one without it refuses "=". A row with detect false
// is rejected alongside --detect.
struct Option {
    const char *name;
    bool value;      // takes a value
    bool download;   // allowed with --download
    bool detect;     // allowed with --detect
};

const Option kOptions[] = {
    {"--download", false, true, true}, {"--detect", false, true, true},
    {"--port", true, true, true},      {"--model", true, true, false},
    {"--force", false, true, false},   {"--json", false, true, true},
    {"--log", true, true, true},       {"--verbose", false, true, true},
};

// Splits at the first "=" only, so "--port=a=b" gives the name --port and the value "a=b". Names
// must match exactly, abbreviations do not. Without "=", *value is left as it was.
const Option *find_option(const std::string &arg, std::string *value, bool *has_value)
{
    std::string name = arg;
    size_t eq = arg.find('=');
    *has_value = eq != std::string::npos;
    if (*has_value) {
        name = arg.substr(0, eq);
        *value = arg.substr(eq + 1);
    }
    for (const Option &o : kOptions)
        if (name == o.name)
            return &o;
    return nullptr;
}

std::string tokens()
{
    std::string s;
    for (int m = 0; m < MODEL_COUNT; m++)
        s += std::string(m ? ", " : "") + CatalogueToken(m);
    return s;
}

// Takes its own copy of the arguments, so the result keeps what was parsed before the mistake,
// with error added.
CommandArgs wrong(CommandArgs a, const std::string &why)
{
    a.error = std::string(kCommandProgram) + ": " + why + "\nTry '" + kCommandProgram + " --help' for more information.";
    return a;
}

}  // namespace

// One known option anywhere before "--" is enough. --help is not in the table, so on its own it
// does not make a command.
bool is_command(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--"))
            return false;
        std::string value;
        bool has_value;
        if (find_option(argv[i], &value, &has_value))
            return true;
    }
    return false;
}

const char *command_name(CommandArgs::Command c)
{
    return c == CommandArgs::Command::detect ? "flashdl --detect" : "flashdl --download";
}

CommandArgs parse_command_args(int argc, char **argv)
{
    using Command = CommandArgs::Command;
    CommandArgs a;
    // Kept by name so that the message can quote the option the user typed.
    std::string seen_model_option;  // the first option that needs --download
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help") {
            a.help = true;
            continue;
        }
        std::string value;
        bool has_value;
        const Option *o = find_option(arg, &value, &has_value);
        if (!o) {
            if (arg.size() > 1 && arg[0] == '-')
                return wrong(a, "unrecognized option '" + arg + "'");
            return wrong(a, "unexpected argument '" + arg + "': name the device with --port DEVICE");
        }
        // The next argument is taken whatever it looks like: "--log --json" logs to a file named
        // "--json".
        if (o->value && !has_value) {
            if (i + 1 >= argc)
                return wrong(a, std::string("option '") + o->name + "' requires an argument");
            value = argv[++i];
        } else if (!o->value && has_value) {
            return wrong(a, std::string("option '") + o->name + "' takes no argument");
        }
        std::string name = o->name;
        // Catches "--port=" as well as an empty next argument. An empty string in CommandArgs
        // means the option was not given, so it cannot also be a value.
        if (o->value && value.empty())
            return wrong(a, "option '" + name + "' requires a value that is not empty");
        if (name == "--download" || name == "--detect") {
            Command c = name == "--download" ? Command::download : Command::detect;
            // Repeating the same command is accepted, only a mix of the two is refused.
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
            // Stores the catalogue's own token for the model, not the text typed.
            a.model = CatalogueToken(model);
        } else if (name == "--force") {
            a.force = true;
        } else if (name == "--json") {
            a.json = true;
        } else if (name == "--log") {
            a.log = value;
        } else if (name == "--verbose") {
            a.verbose = true;
        }
        if (!o->detect && seen_model_option.empty())
            seen_model_option = name;
    }
    // Help wins over a missing command and the combination rules below, but not over a wrong
    // argument met in the loop: "--help --bogus" is still an error.
    if (a.help)
        return a;
    if (a.command == Command::none)
        return wrong(a, "the options need a command: --download or --detect");
    if (a.command == Command::detect && !seen_model_option.empty())
        return wrong(a, seen_model_option + " goes with --download, not --detect");
    if (a.force && a.model.empty())
        return wrong(a, "--force goes with --model TOKEN: it downloads that model whatever the modem says it is");
    return a;
}

}  // namespace cli
}  // namespace flashdl
