// at_interpreter.cpp - AT command mode and the T0 boot monitor: how the
// modem hears a command line, answers it, and starts its loaders.
#include <cctype>

#include "modem_parts.h"

namespace flashdl {

static const char kOK[] = "\r\nOK\r\n";
static const char kError[] = "\r\nERROR\r\n";

// Collects a command line byte by byte: it waits for A and T in a row, in either case, then
// gathers the body until a carriage return. For "ATI3" the body executed is "I3".
void Modem::command_byte(uint8_t b, nsec t)
{
    if (echo_) emit(std::string(1, (char)b), t);
    if (!in_cmd_) {
        if (saw_a_ && (b == 'T' || b == 't')) {
            in_cmd_ = true;
            line_.clear();
            saw_a_ = false;
        } else {
            // Any byte but an A clears the flag, so "AAT" still opens a line and "A T" does not.
            saw_a_ = b == 'A' || b == 'a';
        }
        return;
    }
    if (b == '\r') {
        in_cmd_ = false;
        execute(line_, t);
    } else if (b == '\n') {
        // ignored, as every modem does
    } else if (b == 8) {
        // Only the body can be erased; the AT before it stays heard.
        if (!line_.empty()) line_.pop_back();
    } else if (line_.size() < 1024) {
        line_ += (char)b;
    }
}

void Modem::execute(const std::string &body, nsec t)
{
    std::string reply;
    // The body is compared in upper case, so an entry of error_cmds matches only if it is upper
    // case itself. A match skips interpret, so the command changes no state and starts no loader.
    for (const std::string &c : opts_.error_cmds)
        if (upper(body) == c)
            reply = kError;
    if (reply.empty())
        reply = interpret(body, t);
    if (opts_.lower && reply.size() >= 4) {
        // Only the final result code changes case; texts before it do not.
        size_t code = reply.rfind("\r\n", reply.size() - 3);
        for (size_t i = code == std::string::npos ? 0 : code; i < reply.size(); i++)
            reply[i] = static_cast<char>(tolower(static_cast<unsigned char>(reply[i])));
    }
    record({t, body, reply});
    log(t, "> AT" + printable(body) + "   < " + printable(reply));
    emit(reply, t + opts_.latency);
}

std::string Modem::info(int n, bool *known) const
{
    *known = true;
    const ModelInfo &m = *model_;
    bool s = m.family == Family::SRecord;
    // Tested before the switch, so the model's identification query takes precedence over the
    // fixed text of the same number.
    if (n == m.id_query || (m.id_query == 0 && n == 3 && opts_.id_set)) {
        std::string id = opts_.id_set ? opts_.id : m.id;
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
        // For the other family the break leads to known = false, which interpret answers with
        // ERROR.
        if (!s) return "QUILMO T5 boot 2.01";
        break;
    case 119:
        if (s) return "QUILMO ZV-56 V1.08";
        break;
    }
    *known = false;
    return "";
}


std::string Modem::interpret(const std::string &body, nsec t)
{
    std::string up = upper(body);
    bool srec = model_->family == Family::SRecord;

    if (state_ == State::Command && srec) {
        if (up == "**0") {
            start_loader(Memory::BootRam, ImageFormat::SRecord, t);
            return "\r\n..\r\n";
        }
        // Accepted without any effect, but only with something after the "%8"; the bare form ends
        // as an ERROR below.
        if (up.size() > 2 && up.compare(0, 2, "%8") == 0) return kOK;
    }
    if (!srec && up == "GBOOT5" && state_ != State::Loading) {
        state_ = State::Monitor;
        return "\r\nBoot>\r\n";
    }
    if (state_ == State::Monitor) {
        if (up == "{A}") {
            start_loader(Memory::Flash, ImageFormat::IntelHex, t);
            return "\r\nHEX>\r\n";
        }
        // Leaves the monitor with the echo as it is, whereas Z also puts the echo back to its
        // configured setting.
        if (up == "GM") {
            state_ = State::Command;
            return "\r\nCode\r\n";
        }
        if (up == "Z") {
            state_ = State::Command;
            echo_ = opts_.echo;
            return kOK;
        }
    }

    // Basic commands, several to a line. In the boot monitor only ATI and
    // a bare AT are understood.
    std::string text;
    // Changes are made to a copy and stored only at the end, so a line that fails midway, such as
    // "E0X", leaves the echo as it was.
    bool echo = echo_;
    for (size_t i = 0; i < up.size();) {
        char c = up[i++];
        // Takes one digit at most, and the default when none follows: "E" is the same as "E0".
        auto digit = [&](int dflt) {
            if (i < up.size() && isdigit((unsigned char)up[i])) return up[i++] - '0';
            return dflt;
        };
        if (c == 'I') {
            // The bound stops n at six digits, so it cannot overflow.
            int n = 0;
            while (i < up.size() && isdigit((unsigned char)up[i]) && n < 100000) n = n * 10 + (up[i++] - '0');
            bool known;
            std::string s = info(n, &known);
            // One unknown number fails the whole line, and texts gathered before it are dropped.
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
    // A bare AT has no text and gives just OK.
    return text + kOK;
}

}  // namespace flashdl
