// The Telnet stream decoder and encoder (rfc2217_telnet.h).
#include "rfc2217_telnet.h"

namespace flashdl {
namespace comm {
namespace telnet {

// Splits the incoming Telnet stream into data bytes, option requests and com port commands for the
// sink, and builds the same framing for output. feed() moves a state machine one byte at a time
// and command() settles the byte after an IAC. The state is kept in members, so a sequence may be
// cut anywhere between two calls.
void Decoder::command(uint8_t b)
{
    switch (b) {
    case kIac:
        sink_->on_data(kIac);
        state_ = State::data;
        break;
    case kWill:
    case kWont:
    case kDo:
    case kDont:
        verb_ = b;
        state_ = State::verb;
        break;
    case kSb:
        state_ = State::sb_option;
        break;
    default:  // NOP, GA, a stray SE, ...: nothing to do for a serial line
        state_ = State::data;
        break;
    }
}

void Decoder::end_subnegotiation()
{
    // An empty or overlong subnegotiation is dropped whole, so the sink gets no truncated value; a
    // command without a value arrives with length 0.
    if (sb_option_ == kComPort && !sb_overflow_ && sb_len_ > 0)
        sink_->on_com_port(sb_[0], sb_ + 1, sb_len_ - 1);
    state_ = State::data;
}

void Decoder::feed(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        uint8_t b = p[i];
        switch (state_) {
        case State::data:
            if (b == kIac)
                state_ = State::iac;
            else
                sink_->on_data(b);
            break;
        case State::iac:
            command(b);
            break;
        case State::verb:
            sink_->on_option(verb_, b);
            state_ = State::data;
            break;
        case State::sb_option:
            sb_option_ = b;
            sb_len_ = 0;
            sb_overflow_ = false;
            state_ = State::sb;
            break;
        case State::sb:
        case State::sb_iac:
            if (state_ == State::sb && b == kIac) {
                state_ = State::sb_iac;
                break;
            }
            if (state_ == State::sb_iac && b == kSe) {
                end_subnegotiation();
                break;
            }
            // The bytes collected so far are dropped, and b counts as the command after the IAC:
            // IAC WILL 0 here still reaches on_option().
            if (state_ == State::sb_iac && b != kIac) {
                // Not a doubled IAC: the subnegotiation was never ended.
                command(b);
                break;
            }
            // Past the limit the bytes are swallowed up to IAC SE, or the rest would pass for
            // serial data.
            if (sb_len_ < kMaxSubnegotiation)
                sb_[sb_len_++] = b;
            else
                sb_overflow_ = true;
            state_ = State::sb;
            break;
        }
    }
}

void append_data(std::vector<uint8_t> *out, const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        out->push_back(p[i]);
        if (p[i] == kIac)
            out->push_back(kIac);
    }
}

void append_option(std::vector<uint8_t> *out, uint8_t verb, uint8_t option)
{
    out->insert(out->end(), {kIac, verb, option});
}

void append_com_port(std::vector<uint8_t> *out, uint8_t command, const uint8_t *value, size_t n)
{
    out->insert(out->end(), {kIac, kSb, kComPort});
    append_data(out, &command, 1);
    // A value ending in FF goes out as FF FF before IAC SE; undoubled, it would pair with the
    // closing IAC and leave the subnegotiation open.
    append_data(out, value, n);
    out->insert(out->end(), {kIac, kSe});
}

}  // namespace telnet
}  // namespace comm
}  // namespace flashdl
