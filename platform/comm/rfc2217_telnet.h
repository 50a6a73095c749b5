// rfc2217_telnet.h - the bytes of a Telnet stream with com port control
// (RFC 854 framing, RFC 2217 commands), without any I/O.
//
// Principles of operation
// -----------------------
// The decoder takes the server's bytes in any pieces, one call per piece,
// and hands on what they mean: a data byte (IAC IAC is one data byte 255),
// an option verb (WILL, WONT, DO, DONT and the option), or a whole
// subnegotiation of the com port option (its command byte and value). It
// never looks ahead, so a sequence split across pieces decodes as if whole.
// What it cannot use it drops: other commands (NOP, GA, ...), subnegotiations
// of other options, a subnegotiation longer than kMaxSubnegotiation, a stray
// SE. An IAC inside a subnegotiation that is neither IAC nor SE ends the
// subnegotiation unheard and is taken as the command it starts, so garbage
// cannot swallow the stream after it for ever.
//
// The encoder functions append to a byte vector: data with IAC doubled, an
// option verb, and a com port command framed IAC SB 44 ... IAC SE.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace flashdl {
namespace comm {
namespace telnet {

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;

// Options this client speaks.
constexpr uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;

// Com port commands as the client sends them; the server answers each with
// its code + kServerOffset.
enum ComPortCommand : uint8_t {
    kSignature = 0,
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kNotifyLineState = 6,
    kNotifyModemState = 7,
    kFlowControlSuspend = 8,
    kFlowControlResume = 9,
    kSetLineStateMask = 10,
    kSetModemStateMask = 11,
    kPurgeData = 12,
};
constexpr uint8_t kServerOffset = 100;

// SET-CONTROL values.
constexpr uint8_t kControlNoFlow = 1, kControlHardwareFlow = 3, kControlDtrOn = 8, kControlDtrOff = 9,
                  kControlRtsOn = 11, kControlRtsOff = 12;
// PURGE-DATA values: the server's buffer of bytes from the serial line (our
// input), of bytes to it (our output), or both.
constexpr uint8_t kPurgeReceive = 1, kPurgeTransmit = 2, kPurgeBoth = 3;
// NOTIFY-MODEMSTATE bits.
constexpr uint8_t kModemCts = 0x10, kModemDsr = 0x20, kModemDeltaCts = 0x01, kModemDeltaDsr = 0x02;
// NOTIFY-LINESTATE bits.
constexpr uint8_t kLineOverrun = 0x02, kLineParity = 0x04, kLineFraming = 0x08, kLineBreak = 0x10;

constexpr size_t kMaxSubnegotiation = 64;

class Sink {
public:
    virtual ~Sink() = default;
    virtual void on_data(uint8_t byte) = 0;
    virtual void on_option(uint8_t verb, uint8_t option) = 0;
    // A whole com port subnegotiation: its command and value, IAC undoubled.
    virtual void on_com_port(uint8_t command, const uint8_t *value, size_t n) = 0;
};

class Decoder {
public:
    explicit Decoder(Sink *sink) : sink_(sink) {}
    void feed(const uint8_t *p, size_t n);

private:
    enum class State { data, iac, verb, sb_option, sb, sb_iac };
    void command(uint8_t b);
    void end_subnegotiation();

    Sink *sink_;
    State state_ = State::data;
    uint8_t verb_ = 0, sb_option_ = 0;
    uint8_t sb_[kMaxSubnegotiation];
    size_t sb_len_ = 0;
    bool sb_overflow_ = false;
};

void append_data(std::vector<uint8_t> *out, const uint8_t *p, size_t n);
void append_option(std::vector<uint8_t> *out, uint8_t verb, uint8_t option);
void append_com_port(std::vector<uint8_t> *out, uint8_t command, const uint8_t *value, size_t n);

}  // namespace telnet
}  // namespace comm
}  // namespace flashdl
