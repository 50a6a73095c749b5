// flashdl-catalogue: the models as the system's catalogue knows them, for
// the scripts around it (the demo, the bench), which keep no copy.
//
//   flashdl-catalogue        one line a model, in model order:
//                            TOKEN INDEX BUTTON [IMAGE-FILE...]
//   flashdl-catalogue TOKEN  that model's line alone (any letter case);
//                            exit 1 and the tokens on stderr if none
//   flashdl-catalogue --man BLOCK
//                            a list of the manual pages, in roff, made from
//                            the tables (devtools/man-lists.sh puts it in place):
//                            models, sim-options, files, modem-options, and
//                            arguments (every program's convention)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/query.h"
#include "model_rows.h"
#include "modem.h"
#include "program_args.h"

using namespace flashdl;

namespace {

std::string roff(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// ".BR a \", \" b \", \" c ," lines of `per` items; the last line ends with `last`.
std::string bold_list(const std::vector<std::string> &items, size_t per, const char *last)
{
    std::string out;
    for (size_t i = 0; i < items.size(); i += per) {
        out += ".BR";
        for (size_t k = i; k < items.size() && k < i + per; k++)
            out += (k > i ? " \", \" " : " ") + roff(items[k]);
        out += std::string(" ") + (i + per >= items.size() ? last : ",") + "\n";
    }
    return out;
}

bool man_block(const std::string &name)
{
    using flashdl::ModemOption;
    std::string out;
    if (name == "models") {
        std::vector<std::string> tokens;
        for (int m = 0; m < MODEL_COUNT; m++)
            tokens.push_back(CatalogueToken(m));
        out = bold_list(tokens, tokens.size(), ",");
    } else if (name == "sim-options") {
        std::vector<std::string> opts;
        for (const ModemOption &o : flashdl::modem_options())
            opts.push_back(std::string(o.name) + (*o.value ? "=" : "") + o.value);
        out = bold_list(opts, 6, ";");
    } else if (name == "files") {
        for (int m = 0; m < MODEL_COUNT; m++)
            out += roff(flashdl::model_row(m)) + "\n";
    } else if (name == "modem-options") {
        std::vector<ModemOption> opts = flashdl::modem_options();
        for (size_t i = 0; i < opts.size(); i++) {
            const ModemOption &o = opts[i];
            out += *o.value ? ".BI " + roff(o.name) + "= " + o.value + "\n" : ".B " + roff(o.name) + "\n";
            out += "(" + roff(o.help) + (i + 1 < opts.size() ? ")," : ").") + "\n";
        }
    } else if (name == "arguments") {
        out = roff(flashdl::kConvention) + "\n";
    } else {
        return false;
    }
    std::fputs(out.c_str(), stdout);
    return true;
}

void print_model(int m)
{
    std::string line = std::string(CatalogueToken(m)) + " " + std::to_string(m) + " " +
                       std::to_string(CatalogueButton(m));
    for (int n = 0; n < CatalogueImageCount(m); n++)
        line += std::string(" ") + CatalogueImageFile(m, n);
    std::printf("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    static const char kName[] = "flashdl-catalogue";
    ProgramArgs args = parse_program_args(argc, argv, Program{kName, {{"--man", true}}, true});
    int answered = answer(args,
                          "Usage: flashdl-catalogue [TOKEN]\n"
                          "       flashdl-catalogue --man LIST\n"
                          "       flashdl-catalogue --help | --version\n"
                          "\n"
                          "One line a model, in model order: TOKEN INDEX BUTTON [IMAGE-FILE...]; with\n"
                          "TOKEN (any letter case) that model's line alone, exit 1 when there is none.\n"
                          "--man LIST prints a list of the manual pages in roff (models, sim-options,\n"
                          "files, modem-options, arguments). Exit status 2 for a wrong argument.\n",
                          version_text(kName, "The models as the system's catalogue knows them."));
    if (answered >= 0)
        return answered;
    if (args.has("--man")) {
        if (!args.operands.empty())
            return bad_argument(kName, "--man LIST takes no TOKEN");
        std::string list = args.value("--man");
        if (!man_block(list))
            return bad_argument(kName, "no list \"" + list + "\" (models, sim-options, files, modem-options, arguments)");
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (args.operands.size() > 1)
        return bad_argument(kName, "one TOKEN at most");
    if (args.operands.size() == 1) {
        const std::string &token = args.operands[0];
        int m = CatalogueModel(token.c_str());
        if (m < 0) {
            std::string tokens;
            for (int k = 0; k < MODEL_COUNT; k++)
                tokens += std::string(" ") + CatalogueToken(k);
            std::fprintf(stderr, "%s: no model \"%s\"; the models are%s\n", kName, token.c_str(), tokens.c_str());
            return 1;
        }
        print_model(m);
    } else {
        for (int m = 0; m < MODEL_COUNT; m++)
            print_model(m);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
