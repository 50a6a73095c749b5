// modem.cpp - the simulated modem.
#include "modem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace flashdl {

// model_info indexes this table directly, so each row must stay at the place its first number
// gives.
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

// toupper needs the unsigned char cast: a negative char would be outside its range.
static std::string upper(std::string s)
{
    for (auto &c : s) c = (char)toupper((unsigned char)c);
    return s;
}

const ModelInfo &model_info(int index) { return kModels[index]; }

// Points into the static table, so the result stays valid for the whole run and must not be freed.
// Null means no such token.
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
    // An empty text would read as 0, and *end catches trailing characters as in "5s". A number too
    // large for long comes back as the largest long and fails the limit of 600000, ten minutes.
    if (v.empty() || *end || n < 0 || n > 600000) {
        *why = "not a time in milliseconds: \"" + v + "\"";
        return false;
    }
    *out = (nsec)n * kMs;
    return true;
}

static const char kOK[] = "\r\nOK\r\n";
static const char kError[] = "\r\nERROR\r\n";

// One option a setting may name. apply stores the value and returns true, or fills in the reason
// and returns false.
struct OptionDef {
    const char *name;
    bool takes_value;
    bool (*apply)(ModemOptions &, const std::string &, std::string *);
};

// The flag options return the assignment itself, which is true, so one expression sets the flag
// and reports success.
static const OptionDef kOptions[] = {
    {"echo", false, [](ModemOptions &o, const std::string &, std::string *) { return o.echo = true; }},
    {"latency", true, [](ModemOptions &o, const std::string &v, std::string *w) { return parse_ms(v, &o.latency, w); }},
    {"flash-ms", true,
     [](ModemOptions &o, const std::string &v, std::string *w) { return parse_ms(v, &o.flash_time, w); }},
    {"throttle", false, [](ModemOptions &o, const std::string &, std::string *) { return o.throttle = true; }},
    {"cts-hold", false, [](ModemOptions &o, const std::string &, std::string *) { return o.cts_hold = true; }},
    {"dsr-off", false, [](ModemOptions &o, const std::string &, std::string *) { return o.dsr_off = true; }},
    {"silent", false, [](ModemOptions &o, const std::string &, std::string *) { return o.silent = true; }},
    {"id", true,
     [](ModemOptions &o, const std::string &v, std::string *w) {
         if (v.empty()) {
             *w = "id= needs a text";
             return false;
         }
         o.id = v;
         return o.id_set = true;
     }},
    {"lower", false, [](ModemOptions &o, const std::string &, std::string *) { return o.lower = true; }},
    {"error", true,
     [](ModemOptions &o, const std::string &v, std::string *w) {
         std::string cmd = upper(v);
         if (cmd.compare(0, 2, "AT") != 0 || cmd.size() < 3) {
             *w = "error= needs a command such as ATI9";
             return false;
         }
         // Stored in capitals and without the AT, the form execute compares with: "ati9" is kept
         // as "I9". The option may be given several times.
         o.error_cmds.push_back(cmd.substr(2));
         return true;
     }},
    {"nul-id", false, [](ModemOptions &o, const std::string &, std::string *) { return o.nul_id = true; }},
};

// Reads "TOKEN,option,name=value", as in "VRNR2,latency=20,error=ATI9", in any letter case. True
// with a null model means "absent", so a caller must look at the return value, not at the pointer,
// to see a failure.
bool parse_modem_setting(const std::string &setting, const ModelInfo **model, ModemOptions *opts, std::string *why)
{
    std::string dummy;
    if (!why) why = &dummy;
    std::vector<std::string> parts;
    std::stringstream ss(setting);
    // getline yields no part after a final comma, so "VRNR2," equals "VRNR2". An empty part in the
    // middle does count, and is refused as an unknown option.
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
        *why = "unknown model token \"" + parts[0] + "\" (VRNR2 VRXR2 VRNR0 VRXR0 QLM2 QLM VRNT0 VRXT0 absent)";
        return false;
    }
    for (size_t i = 1; i < parts.size(); i++) {
        size_t eq = parts[i].find('=');
        // Without "=" eq is npos, and substr then takes the whole part as the name.
        std::string name = upper(parts[i].substr(0, eq));
        const OptionDef *def = nullptr;
        for (const auto &d : kOptions)
            if (name == upper(d.name)) def = &d;
        if (!def) {
            *why = "unknown option \"" + parts[i] + "\"";
            return false;
        }
        // Both sides are yes or no: this refuses a missing value as well as one given to a flag.
        if (def->takes_value != (eq != std::string::npos)) {
            *why = std::string("option ") + def->name + (def->takes_value ? " needs =VALUE" : " takes no value");
            return false;
        }
        // Options apply in the order written, so a later latency replaces an earlier one.
        if (!def->apply(*opts, eq == std::string::npos ? "" : parts[i].substr(eq + 1), why)) return false;
    }
    return true;
}

// "absent" also yields an endpoint, a Modem without a model; null is returned only for a setting
// that does not parse.
std::unique_ptr<SimEndpoint> sim_endpoint_create(const std::string &setting, std::string *why)
{
    const ModelInfo *m = nullptr;
    ModemOptions o;
    if (!parse_modem_setting(setting, &m, &o, why)) return nullptr;
    return std::make_unique<Modem>(m, o);
}

// Null when the endpoint is of another kind.
Modem *as_modem(SimEndpoint *e) { return dynamic_cast<Modem *>(e); }

// -------------------------------------------------------------------- modem

static std::string printable(const std::string &s)
{
    // For reading in the log only: a backslash is not escaped itself, so the text cannot be turned
    // back into bytes with certainty.
    std::string r;
    for (unsigned char c : s) {
        if (c == '\r') r += "\\r";
        else if (c == '\n') r += "\\n";
        else if (c < 32 || c > 126) {
            char b[8];
            snprintf(b, sizeof b, "\\x%02X", c);
            r += b;
        } else r += (char)c;
    }
    return r;
}

Modem::Modem(const ModelInfo *model, const ModemOptions &opts)
    : model_(model), opts_(opts), plugged_(model != nullptr), silent_(opts.silent), cts_off_(opts.cts_hold),
      dsr_off_(opts.dsr_off), echo_(opts.echo)
{
    boot_ram_.reset(kBootRamSize);
    flash_.reset(model ? model->flash_size : 0);
    // Comes last, because CTS and DSR are worked out from the members set above.
    update_lines();
}

void Modem::log(nsec t, const std::string &s) const
{
    if (log_) log_(t, s);
}

// Default LineSettings stand for the modem's own line. Any difference in the host's settings
// spoils the bytes in both directions, in receive and in take_output.
bool Modem::garbling() const
{
    static const LineSettings modem_settings;
    return !(host_ == modem_settings);
}

// What a receiver makes of characters sent at another rate or framing: junk,
// and never a printable character, so it cannot form a command or a reply.
static uint8_t garble(uint8_t b) { return (uint8_t)(0x80 | ((b * 37 + 11) & 0x7F)); }

// Works out CTS and DSR afresh from the plug, the faults and the buffer. Whatever changes one of
// these must call it afterwards, or the host sees old line states.
void Modem::update_lines()
{
    if (opts_.throttle) {
        // Two marks rather than one: between them throttled_ keeps its value, so CTS does not
        // flicker with each byte.
        if (in_.size() >= kThrottleHigh) throttled_ = true;
        else if (in_.size() <= kThrottleLow) throttled_ = false;
    }
    cts_ = plugged_ && !cts_off_ && !throttled_;
    dsr_ = plugged_ && !dsr_off_;
}

// When the oldest waiting byte may be taken, kNever if there is none.
nsec Modem::drain_time() const
{
    if (in_.empty()) return kNever;
    // Only an image on its way to flash is taken slowly; commands and boot RAM images are due as
    // soon as they arrive.
    bool slow = opts_.throttle && state_ == State::Loading && !images_.empty() && images_.back().memory == Memory::Flash;
    nsec t = in_.front().time;
    // Keeps at least 1/kThrottleRate of a second between two bytes, however long ago they arrived.
    if (slow) t = std::max(t, last_taken_ + kSec / kThrottleRate);
    return t;
}

// Runs the modem up to time t, taking the timer and the waiting bytes strictly in order of time.
// Each step can change the state and set a new timer, so both times are worked out again on every
// round.
void Modem::advance(nsec t)
{
    // The clock does not run backwards; an earlier t is treated as now.
    if (t < now_) t = now_;
    for (;;) {
        nsec d = drain_time();
        nsec next = std::min(timer_, d);
        if (next > t) break;
        // At equal times the timer goes first, so a byte due at the moment a reboot ends is
        // handled as a command and not lost.
        if (timer_ <= d) {
            fire_timer(timer_);
        } else {
            Pending p = in_.front();
            in_.pop_front();
            last_taken_ = d;
            process(p.byte, d);
        }
        // Taking a byte can bring the buffer down to the low mark and release CTS.
        update_lines();
    }
    now_ = t;
    update_lines();
}

void Modem::receive(uint8_t b, nsec t)
{
    // Whatever was due before this byte must happen first, so that the byte meets the right state.
    advance(t);
    if (!plugged_) return;
    if (garbling()) b = garble(b);
    // Records the byte as the modem saw it, garbled or not, and even when the modem is silent.
    received_.push_back(b);
    if (silent_) return;
    // Without throttle there is no buffer: the byte is handled at once.
    if (!opts_.throttle) {
        process(b, t);
        return;
    }
    if (in_.size() >= kThrottleBuffer) {
        // Logs the first lost byte and then each thousandth, so a long overrun does not flood the
        // log.
        if (lost_++ == 0 || lost_ % 1000 == 0) log(t, "receive buffer full: byte lost");
        // Makes loader_byte refuse the image even if the remaining records happen to read as
        // valid.
        if (state_ == State::Loading) images_.back().error = "receive buffer overrun";
    } else {
        in_.push_back({b, t});
    }
    // Takes the byte now if it is already due; otherwise it waits for a later advance.
    advance(t);
}

bool Modem::take_output(nsec t, uint8_t *byte)
{
    // Garbled by the settings at the time of taking, not of sending: a reply still queued is
    // spoilt if the host changes its rate first.
    if (out_.empty() || out_.front().time > t) return false;
    *byte = garbling() ? garble(out_.front().byte) : out_.front().byte;
    out_.pop_front();
    return true;
}

// The earliest time at which something will happen: the timer, a waiting byte or output to take.
// Output already due keeps its time until it is taken.
nsec Modem::next_event() const
{
    nsec n = std::min(timer_, drain_time());
    if (!out_.empty()) n = std::min(n, out_.front().time);
    return n;
}

// DTR and RTS are only logged; the modem's state does not depend on them.
void Modem::host_lines(bool dtr, bool rts, nsec t)
{
    log(t, std::string("host DTR ") + (dtr ? "on" : "off") + ", RTS " + (rts ? "on" : "off"));
}

void Modem::host_settings(const LineSettings &s, nsec t)
{
    // Set before the log line, whose "(garbled here)" must speak of the new settings.
    host_ = s;
    char b[96];
    snprintf(b, sizeof b, "host line %u baud, %d data bits, parity %d, stop %d%s", s.baud, s.data_bits, s.parity,
             s.stop_bits, garbling() ? " (garbled here)" : "");
    log(t, b);
}

void Modem::host_open(nsec t) { log(t, "host opened the port"); }
void Modem::host_close(nsec t) { log(t, "host closed the port"); }

void Modem::emit(const std::string &s, nsec t)
{
    if (!plugged_ || silent_) return;
    // Keeps out_ in order of time, because take_output looks only at the front. An echo without
    // latency, sent after a delayed reply, waits behind that reply.
    if (!out_.empty()) t = std::max(t, out_.back().time);
    for (unsigned char c : s) out_.push_back({c, t});
}

void Modem::process(uint8_t b, nsec t)
{
    // The line ends after an end record belong to that image's file, so an
    // image's bytes are exactly its file's; a line end before the first
    // record (the LF of "AT**0\r\n") belongs to no image.
    bool eol = b == '\r' || b == '\n';
    // After a boot RAM image the next loader is already waiting. Its loader_byte skips these line
    // ends while its image is empty, so they are counted once, for the image before. The first
    // other byte ends this.
    if (trailing_ && eol) images_[trailing_image_].bytes.push_back(b);
    else trailing_ = false;
    switch (state_) {
    case State::Command:
    case State::Monitor:
        command_byte(b, t);
        break;
    case State::Loading:
        loader_byte(b, t);
        break;
    case State::Programming:
    case State::Rebooting:
        break;  // busy: what arrives now is lost
    }
}

// Waits for "AT" in either letter case, then gathers the line up to CR. Outside a command other
// characters do nothing but echo.
void Modem::command_byte(uint8_t b, nsec t)
{
    if (echo_) emit(std::string(1, (char)b), t);
    if (!in_cmd_) {
        if (saw_a_ && (b == 'T' || b == 't')) {
            in_cmd_ = true;
            line_.clear();
            saw_a_ = false;
        } else {
            // Looks at each character afresh, so "AAT" still starts a command while "AXT" does
            // not.
            saw_a_ = b == 'A' || b == 'a';
        }
        return;
    }
    if (b == '\r') {
        // Cleared before execute, so the next command needs its own AT.
        in_cmd_ = false;
        execute(line_, t);
    } else if (b == '\n') {
        // ignored, as every modem does
    } else if (b == 8) {
        // Backspace removes only what follows the AT; the AT itself is not in line_.
        if (!line_.empty()) line_.pop_back();
    } else if (line_.size() < 1024) {
        // Characters beyond 1024 are dropped, and the CR still runs what was kept.
        line_ += (char)b;
    }
}

void Modem::execute(const std::string &body, nsec t)
{
    std::string reply;
    // The whole command must match. interpret is then not called, so a command made to fail has no
    // effect either: no loader starts and echo stays as it was.
    for (const std::string &c : opts_.error_cmds)
        if (upper(body) == c)
            reply = kError;
    if (reply.empty())
        reply = interpret(body, t);
    // The search starts at size - 3 to pass over the closing CR LF, which begins at size - 2. For
    // "\r\nOK\r\n", six characters, it starts at 3 and finds the CR LF at 0. The size test keeps
    // the subtraction from wrapping.
    if (opts_.lower && reply.size() >= 4) {
        // Only the final result code changes case; texts before it do not.
        size_t code = reply.rfind("\r\n", reply.size() - 3);
        for (size_t i = code == std::string::npos ? 0 : code; i < reply.size(); i++)
            reply[i] = static_cast<char>(tolower(static_cast<unsigned char>(reply[i])));
    }
    commands_.push_back({t, body, reply});
    // interpret has run by now, so the log shows "loader waits" above the command that started the
    // loader.
    log(t, "> AT" + printable(body) + "   < " + printable(reply));
    emit(reply, t + opts_.latency);
}

// The text ATI with number n answers. *known turns false for a number this model lacks, which
// interpret answers with ERROR.
std::string Modem::info(int n, bool *known) const
{
    *known = true;
    const ModelInfo &m = *model_;
    bool s = m.family == Family::SRecord;
    // Comes before the switch, so the id takes the place of the general text: VRNR2 gives its id
    // for ATI4, not the V.92 line. A model whose id_query is 0 has an id only when the option sets
    // one, and gives it for ATI3.
    if (n == m.id_query || (m.id_query == 0 && n == 3 && opts_.id_set)) {
        std::string id = opts_.id_set ? opts_.id : m.id;
        // Built with a length, because a "\0" literal would end at once and add nothing.
        return opts_.nul_id ? std::string(1, '\0') + id : id;
    }
    switch (n) {
    case 0: return "56000";
    case 1: return s ? "CRC 5A3C" : "CRC 71E0";
    case 2: return "ROM good";
    case 3: return std::string(m.label) + " 56K data/fax, version 2.10";
    case 4: return "V.92 V.90 K56 data/fax/voice";
    case 5: return "Country 00";
    case 6: return "No line diagnostics";
    case 7: return "V.92 V.90 V.34 V.32bis";
    case 8: return "No call";
    case 9: return "PnP ZRV5634 modem";
    case 10:
        // For the other family the break leads to the unknown case, so ATI10 is an ERROR on an
        // S-record model and ATI119 on a T0 one.
        if (!s) return "QUILMO T5 boot 2.01";
        break;
    case 119:
        if (s) return "QUILMO ZV-56 V1.08";
        break;
    }
    *known = false;
    return "";
}


// body is the command without its AT. Loader and monitor commands must match the whole line and
// are tried first; what is left is read letter by letter as basic commands. state_ may change
// here, before execute queues the reply.
std::string Modem::interpret(const std::string &body, nsec t)
{
    std::string up = upper(body);
    bool srec = model_->family == Family::SRecord;

    if (state_ == State::Command && srec) {
        if (up == "**0") {
            // The state is Loading from here on, so bytes that follow the command belong to the
            // image even before the prompt has gone out.
            start_loader(Memory::BootRam, ImageFormat::SRecord, t);
            return "\r\n..\r\n";
        }
        // Accepted with anything after "%8", and without effect; "%8" alone falls through to
        // ERROR.
        if (up.size() > 2 && up.compare(0, 2, "%8") == 0) return kOK;
    }
    // Also accepted in the boot monitor, where it just gives the prompt again.
    if (!srec && up == "GBOOT5" && state_ != State::Loading) {
        state_ = State::Monitor;
        return "\r\nBoot>\r\n";
    }
    if (state_ == State::Monitor) {
        if (up == "{A}") {
            start_loader(Memory::Flash, ImageFormat::IntelHex, t);
            return "\r\nHEX>\r\n";
        }
        if (up == "GM") {
            state_ = State::Command;
            return "\r\nCode\r\n";
        }
        // Leaves the monitor with echo as it stands, while Z below also puts echo back to the
        // option's value.
        if (up == "Z") {
            state_ = State::Command;
            echo_ = opts_.echo;
            return kOK;
        }
    }

    // Basic commands, several to a line. In the boot monitor only ATI and
    // a bare AT are understood.
    std::string text;
    // A working copy, stored only when the whole line is good: "ATE0X" answers ERROR and leaves
    // echo as it was. Texts gathered by then are dropped as well.
    bool echo = echo_;
    for (size_t i = 0; i < up.size();) {
        char c = up[i++];
        // Takes one digit if there is one and steps over it, else gives the default, so "ATE"
        // means "ATE0".
        auto digit = [&](int dflt) {
            if (i < up.size() && isdigit((unsigned char)up[i])) return up[i++] - '0';
            return dflt;
        };
        if (c == 'I') {
            // ATI without a number asks for 0. Reading stops once n reaches 100000, which keeps it
            // from overflowing; info knows no such number, so the answer is ERROR.
            int n = 0;
            while (i < up.size() && isdigit((unsigned char)up[i]) && n < 100000) n = n * 10 + (up[i++] - '0');
            bool known;
            std::string s = info(n, &known);
            if (!known) return kError;
            text += "\r\n" + s + "\r\n";
            continue;
        }
        if (state_ == State::Monitor) return kError;
        if (c == 'E') {
            int d = digit(0);
            if (d > 1) return kError;
            echo = d == 1;
        } else if (c == 'Z') {
            echo = opts_.echo;
            if (digit(0) > 0) return kError;
        } else if (c == '&' && i < up.size() && up[i] == 'F') {
            i++;
            echo = opts_.echo;
        } else if (c == '&' && i < up.size() && up[i] == 'W') {
            i++;
            if (digit(0) > 1) return kError;
        } else {
            return kError;
        }
    }
    echo_ = echo;
    // Several queries share one OK: "ATI1I2" gives both texts and then a single result code.
    return text + kOK;
}

// Adds a new image at the back of images_, where loader_byte, fire_timer and unplug look for the
// current one, and replaces the reader. The caller sends the prompt.
void Modem::start_loader(Memory m, ImageFormat f, nsec t)
{
    Image img;
    img.memory = m;
    img.format = f;
    img.start = t;
    images_.push_back(std::move(img));
    // The reader gets the size of the memory the image is meant for.
    reader_ = std::make_unique<RecordReader>(f, m == Memory::BootRam ? kBootRamSize : model_->flash_size);
    state_ = State::Loading;
    log(t, std::string("loader waits for the ") + (m == Memory::BootRam ? "boot RAM" : "flash") + " image");
}

// Feeds the reader until it reports the end or an error. A whole boot RAM image leads straight to
// a loader for flash, a whole flash image to programming, and anything else to LOAD ERROR.
void Modem::loader_byte(uint8_t b, nsec t)
{
    Image &img = images_.back();
    bool eol = b == '\r' || b == '\n';
    // Line ends before the first record (the command's LF, the last image's
    // CR LF) are not the file's: counted, they would shift every line number.
    if (img.bytes.empty() && eol) return;
    img.bytes.push_back(b);
    RecordReader::Status st = reader_->feed(b);
    if (st == RecordReader::Status::More) return;

    img.end = t;
    img.records = reader_->data_records();
    img.data_bytes = reader_->image().bytes_written;
    const char *where = img.memory == Memory::BootRam ? "boot RAM" : "flash";
    bool srec = model_->family == Family::SRecord;
    // img.error may already hold a buffer overrun from receive; the image is then refused although
    // the reader is satisfied.
    if (st == RecordReader::Status::Done && img.error.empty()) {
        img.complete = true;
        trailing_ = true;
        // Noted before start_loader adds the next image, after which the last one is no longer
        // this one.
        trailing_image_ = images_.size() - 1;
        char buf[128];
        snprintf(buf, sizeof buf, "image into %s whole: %u records, %u bytes", where, img.records, img.data_bytes);
        log(t, buf);
        if (img.memory == Memory::BootRam) {
            // Copied before start_loader below, which replaces the reader that holds it.
            boot_ram_ = reader_->image();
            boot_loaded_ = true;
            img.programmed = true;
            emit("\r\n..\r\n", t + opts_.latency);
            start_loader(Memory::Flash, ImageFormat::SRecord, t);
        } else {
            // Erase and write; the reply comes when programming is done.
            flash_ = reader_->image();
            // Set ahead of the timer; unplug takes it back if the power goes while programming
            // runs.
            img.programmed = true;
            reader_.reset();
            state_ = State::Programming;
            timer_ = t + opts_.flash_time;
        }
        return;
    }
    // An overrun noted earlier stays as the reason, rather than the record error it may have led
    // to.
    if (img.error.empty()) img.error = reader_->error();
    log(t, std::string("image into ") + where + " dropped: " + img.error);
    emit("\r\nLOAD ERROR " + img.error + "\r\n", t + opts_.latency);
    reader_.reset();
    // Back to where the load was started: command mode for S-record models, the boot monitor for
    // T0.
    state_ = srec ? State::Command : State::Monitor;
    saw_a_ = in_cmd_ = false;
}

void Modem::fire_timer(nsec t)
{
    // Cleared first, because the programming branch sets it again for the reboot.
    timer_ = kNever;
    if (state_ == State::Programming) {
        bool srec = model_->family == Family::SRecord;
        // The count comes from the last image, the one just programmed, as no loader can start
        // while the modem is busy.
        if (srec) emit("\r\n" + std::to_string(images_.back().data_bytes) + " bytes programmed\r\n", t);
        else emit("\r\nBoot>\r\n", t);
        log(t, "flash programmed; rebooting");
        state_ = State::Rebooting;
        // A T0 modem comes back in the boot monitor; GM or Z takes it from there to command mode.
        after_reboot_ = srec ? State::Command : State::Monitor;
        timer_ = t + kRebootTime;
    } else if (state_ == State::Rebooting) {
        state_ = after_reboot_;
        echo_ = opts_.echo;
        saw_a_ = in_cmd_ = false;
        log(t, state_ == State::Monitor ? "rebooted into the boot monitor" : "rebooted");
    }
}

// -------------------------------------------------------------------- faults

void Modem::set_dsr(bool on)
{
    // Turning this on only lifts the fault: DSR still needs the modem to be plugged in.
    dsr_off_ = !on;
    update_lines();
    log(now_, std::string("fault: DSR ") + (on ? "released" : "forced off"));
}

void Modem::set_cts(bool on)
{
    // Lifting the fault does not raise CTS while the throttle holds it off.
    cts_off_ = !on;
    update_lines();
    log(now_, std::string("fault: CTS ") + (on ? "released" : "forced off"));
}

// Cuts the power: the reader, the timer and the bytes queued both ways are lost, and a load or
// programming in progress fails.
void Modem::unplug()
{
    if (!model_) return;
    log(now_, "fault: unplugged");
    // Looks at the state before it is reset below. An image that already has an error keeps that
    // first reason.
    if (state_ == State::Programming || state_ == State::Loading) {
        Image &img = images_.back();
        if (state_ == State::Programming && img.memory == Memory::Flash) {
            flash_.reset(model_->flash_size);  // half-programmed flash is no image
            img.programmed = false;
        }
        if (img.error.empty()) img.error = "power lost";
    }
    plugged_ = false;
    reader_.reset();
    state_ = State::Command;
    timer_ = kNever;
    out_.clear();
    in_.clear();
    throttled_ = false;
    update_lines();
}

// Brings the modem back in command mode, where unplug left it, with echo as the option sets it. A
// modem that had gone silent stays silent.
void Modem::replug()
{
    if (!model_ || plugged_) return;
    log(now_, "fault: plugged in again");
    plugged_ = true;
    echo_ = opts_.echo;
    saw_a_ = in_cmd_ = false;
    update_lines();
}

void Modem::go_silent()
{
    log(now_, "fault: silent");
    silent_ = true;
    // Replies queued but not yet taken are dropped too. receive still records what the host sends.
    out_.clear();
}

// Queues 24 bytes of noise. noise_ carries over from call to call, so one burst continues the
// sequence of the last.
void Modem::send_garbage(nsec t)
{
    log(t, "fault: line noise");
    // The same rule as in emit: out_ must stay in order of time.
    if (!out_.empty()) t = std::max(t, out_.back().time);
    for (int i = 0; i < 24; i++) {
        noise_ ^= noise_ << 13;
        noise_ ^= noise_ >> 17;
        noise_ ^= noise_ << 5;
        // The top bit is set in each byte, so noise cannot contain a printable ASCII character or
        // a line end.
        out_.push_back({(uint8_t)(0x80 | (noise_ & 0x7F)), t});
    }
}

// -------------------------------------------------------------------- proof

bool Modem::holds(const MemoryImage &m, uint32_t size, const std::string &path, std::string *why) const
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (why) *why = "cannot read " + path;
        return false;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    // The file is read into a memory image first, so the comparison is between contents and not
    // between the texts of records.
    MemoryImage want;
    std::string w;
    if (!read_image_text(ss.str(), format_for_name(path), size, &want, &w)) {
        if (why) *why = path + ": " + w;
        return false;
    }
    return m.same_as(want, why);
}

bool Modem::flash_holds_image(const std::string &path, std::string *why) const
{
    // Without a model there is no flash size to read the file against.
    if (!model_) {
        if (why) *why = "nothing attached";
        return false;
    }
    return holds(flash_, model_->flash_size, path, why);
}

bool Modem::boot_ram_holds_image(const std::string &path, std::string *why) const
{
    return holds(boot_ram_, kBootRamSize, path, why);
}

// One line for a whole run, such as "commands 3, images 2: boot RAM intact, flash incomplete".
std::string Modem::summary() const
{
    // A loader that is waiting and has had nothing yet is no image.
    size_t n = 0;
    for (const auto &img : images_) n += !img.bytes.empty();
    std::string s = "commands " + std::to_string(commands_.size()) + ", images " + std::to_string(n);
    const char *sep = ": ";
    for (const auto &img : images_) {
        // Must skip the same images the count above leaves out, or the number and the list would
        // disagree.
        if (img.bytes.empty()) continue;
        s += sep;
        sep = ", ";
        s += img.memory == Memory::BootRam ? "boot RAM " : "flash ";
        // Needs both flags: a flash image that arrived whole but lost power while programming has
        // programmed taken back and shows as rejected.
        if (img.complete && img.programmed) s += "intact";
        else if (!img.error.empty()) s += "rejected (" + img.error + ")";
        else s += "incomplete";
    }
    if (lost_) s += ", " + std::to_string(lost_) + " bytes lost";
    return s;
}

}  // namespace flashdl
