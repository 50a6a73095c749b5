// modem_setting.cpp - the eight models and the "TOKEN[,OPTION...]" setting
// that picks one of them for a port, with its options.
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "modem_parts.h"

namespace flashdl {

// Turns a port's setting text into a model and a set of options, and builds the simulated endpoint
// from the two. The text is split at commas: the first part is looked up in kModels, the others go
// one by one to the apply functions in kModemOptions, the table that also supplies the help text.
// A refusal travels back as false with the reason in why. Model pointers given out point into the
// static table and belong to no caller.
static const ModelInfo kModels[8] = {
    {0, "VRNR2", "VRN-R2", Family::SRecord, kFlash2M, "VX_R2_2M_P", 4},
    {1, "VRXR2", "VRX-R2", Family::SRecord, kFlash2M, "VX_R2_2M_S", 4},
    {2, "VRNR0", "VRN-R0", Family::SRecord, kFlash1M, "VX_R0_P", 3},
    {3, "VRXR0", "VRX-R0", Family::SRecord, kFlash1M, "VX_R0_S", 3},
    {4, "QLM2", "Quilmo 2M", Family::SRecord, kFlash2M, "", 0},
    {5, "QLM", "Quilmo 1M", Family::SRecord, kFlash1M, "", 0},
    {6, "VRNT0", "VRN-T0", Family::T0, kFlashT5, "Internal", 9},
    {7, "VRXT0", "VRX-T0", Family::T0, kFlashT5, "TRV2021", 9},
};

// The index is not checked and must be 0 to 7. The number that starts each row equals its
// position; keep both in step.
const ModelInfo &model_info(int index) { return kModels[index]; }

// Only the argument is put in capitals, so the table's tokens must be in capitals already. Whole
// strings are compared: "qlm" finds QLM, not QLM2.
const ModelInfo *find_model(const std::string &token)
{
    std::string u = upper(token);
    for (const auto &m : kModels)
        if (u == m.token) return &m;
    return nullptr;
}

// ------------------------------------------------------------------ options

static bool parse_ms(const std::string &v, nsec *out, std::string *why)
{
    char *end = nullptr;
    long n = strtol(v.c_str(), &end, 10);
    // *end is nonzero when something follows the digits, as in "20x"; an empty text needs its own
    // test, because strtol reads it as 0. A number too large for long comes back as the largest
    // long and fails the limit.
    if (v.empty() || *end || n < 0 || n > 600000) {
        *why = "not a time in milliseconds: \"" + v + "\"";
        return false;
    }
    *out = (nsec)n * kMs;
    return true;
}

static bool parse_fault(ModemOptions::Fault f, const std::string &v, ModemOptions *o, std::string *why)
{
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    unsigned long long n = strtoull(v.c_str(), &end, 10);
    // strtoull wraps "-1" to its largest value without an error, hence the look at the sign.
    if (v.empty() || *end || v[0] == '-' || errno == ERANGE) {
        *why = "not a byte count: \"" + v + "\"";
        return false;
    }
    o->fault = f;
    o->fault_at = n;
    return true;
}

// Binds the fault at compile time, so that each one is a plain function fitting OptionDef::apply;
// a lambda capturing the fault would not convert to that pointer.
template <ModemOptions::Fault F>
static bool apply_fault(ModemOptions &o, const std::string &v, std::string *why)
{
    return parse_fault(F, v, &o, why);
}

// An empty doc.value makes the parser refuse "=VALUE", any other makes it demand one. apply
// returns false only after writing its reason; the flag options return the true they have just
// assigned.
struct OptionDef {
    ModemOption doc;  // its name, the name of its value ("" for none), what it does
    bool (*apply)(ModemOptions &, const std::string &, std::string *);
};

// The options: the parser, modem_options() (the help and the manual pages)
// and nothing else read them.
static const OptionDef kModemOptions[] = {
    {{"echo", "", "echo command characters, as ATE1 does; ATE0 turns it off"},
     [](ModemOptions &o, const std::string &, std::string *) { return o.echo = true; }},
    {{"latency", "MS", "reply delay, default 20"},
     [](ModemOptions &o, const std::string &v, std::string *w) { return parse_ms(v, &o.latency, w); }},
    {{"flash-ms", "MS", "programming time of a firmware image, default 2000"},
     [](ModemOptions &o, const std::string &v, std::string *w) { return parse_ms(v, &o.flash_time, w); }},
    {{"throttle", "", "takes data slowly while programming and drops CTS as its buffer fills"},
     [](ModemOptions &o, const std::string &, std::string *) { return o.throttle = true; }},
    {{"cts-hold", "", "CTS never on"},
     [](ModemOptions &o, const std::string &, std::string *) { return o.cts_hold = true; }},
    {{"dsr-off", "", "DSR off from the start"},
     [](ModemOptions &o, const std::string &, std::string *) { return o.dsr_off = true; }},
    {{"silent", "", "lines on, never answers"},
     [](ModemOptions &o, const std::string &, std::string *) { return o.silent = true; }},
    {{"id", "TEXT", "another identification text, in place of the model's own"},
     [](ModemOptions &o, const std::string &v, std::string *w) {
         if (v.empty()) {
             *w = "needs a text";
             return false;
         }
         o.id = v;
         return o.id_set = true;
     }},
    {{"lower", "", "result codes in small letters"},
     [](ModemOptions &o, const std::string &, std::string *) { return o.lower = true; }},
    {{"error", "CMD", "answers ERROR to CMD, such as ATI9; may be repeated"},
     [](ModemOptions &o, const std::string &v, std::string *w) {
         std::string cmd = upper(v);
         // "ATI9" is kept as "I9", in capitals and without the AT. A bare "AT" is refused, as
         // nothing would be left to store.
         if (cmd.compare(0, 2, "AT") != 0 || cmd.size() < 3) {
             *w = "needs a command such as ATI9";
             return false;
         }
         o.error_cmds.push_back(cmd.substr(2));
         return true;
     }},
    {{"nul-id", "", "a zero byte just before the identification text"},
     [](ModemOptions &o, const std::string &, std::string *) { return o.nul_id = true; }},
    // The faults mid-image; one of them per modem, the last one given.
    {{"early", "BYTE", "the firmware loader's success reply at byte BYTE of the image, before the rest"},
     apply_fault<ModemOptions::Fault::early>},
    {{"dup", "BYTE", "the loader's prompt once more at byte BYTE of the firmware image"},
     apply_fault<ModemOptions::Fault::dup>},
    {{"silent-at", "BYTE", "never answers again from byte BYTE of the firmware image"},
     apply_fault<ModemOptions::Fault::silent>},
    {{"garbage-at", "BYTE", "line noise at byte BYTE of the firmware image"},
     apply_fault<ModemOptions::Fault::garbage>},
    {{"drop-at", "BYTE", "the line drops at byte BYTE of the firmware image: 64 bytes lost"},
     apply_fault<ModemOptions::Fault::drop>},
};

std::vector<ModemOption> modem_options()
{
    std::vector<ModemOption> all;
    for (const auto &d : kModemOptions)
        all.push_back(d.doc);
    return all;
}

std::string modem_option_list()
{
    std::string list;
    for (const auto &d : kModemOptions)
        list += std::string(list.empty() ? "" : ", ") + d.doc.name + (*d.doc.value ? "=" : "") + d.doc.value;
    return list;
}

// True with *model null means "absent". After false, *model and *opts may be half filled and must
// not be used. model and opts must not be null; why may be.
bool parse_modem_setting(const std::string &setting, const ModelInfo **model, ModemOptions *opts, std::string *why)
{
    std::string dummy;
    if (!why) why = &dummy;
    std::vector<std::string> parts;
    std::stringstream ss(setting);
    // The split comes first, so a value cannot hold a comma. A single comma at the very end adds
    // no part, but "QLM,,echo" yields an empty option, refused below as unknown.
    for (std::string p; std::getline(ss, p, ',');) parts.push_back(p);
    if (parts.empty() || parts[0].empty()) {
        *why = "no model token";
        return false;
    }
    *opts = ModemOptions();
    if (upper(parts[0]) == "ABSENT") {
        if (parts.size() > 1) {
            *why = "\"absent\" takes no options";
            return false;
        }
        *model = nullptr;
        return true;
    }
    *model = find_model(parts[0]);
    if (!*model) {
        std::string known;
        for (const auto &m : kModels)
            known += std::string(m.token) + " ";
        *why = "unknown model token \"" + parts[0] + "\" (" + known + "absent)";
        return false;
    }
    for (size_t i = 1; i < parts.size(); i++) {
        // Only the first "=" divides, so "id=A=B" gives the value "A=B". Without one, substr takes
        // the whole part as the name.
        size_t eq = parts[i].find('=');
        std::string name = upper(parts[i].substr(0, eq));
        const OptionDef *def = nullptr;
        for (const auto &d : kModemOptions)
            if (name == upper(d.doc.name)) def = &d;
        if (!def) {
            *why = "unknown option \"" + parts[i] + "\"";
            return false;
        }
        bool takes_value = *def->doc.value != 0;
        // Refuses "latency" and "echo=1" alike. "latency=" gets past here, and parse_ms refuses
        // the empty value.
        if (takes_value != (eq != std::string::npos)) {
            *why = std::string("option ") + def->doc.name + (takes_value ? " needs =VALUE" : " takes no value");
            return false;
        }
        if (!def->apply(*opts, eq == std::string::npos ? "" : parts[i].substr(eq + 1), why)) {
            *why = std::string("option ") + def->doc.name + ": " + *why;
            return false;
        }
    }
    return true;
}

// Null means the setting was refused; "absent" still makes a Modem, with a null model. The caller
// owns the result.
std::unique_ptr<SimEndpoint> modem_endpoint_create(const std::string &setting, std::string *why)
{
    const ModelInfo *m = nullptr;
    ModemOptions o;
    if (!parse_modem_setting(setting, &m, &o, why)) return nullptr;
    return std::make_unique<Modem>(m, o);
}

Modem *as_modem(SimEndpoint *e) { return dynamic_cast<Modem *>(e); }

}  // namespace flashdl
