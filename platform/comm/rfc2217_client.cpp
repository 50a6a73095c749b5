// The client side of a com port control session (rfc2217_client.h).
#include "rfc2217_client.h"

#include <algorithm>

#include "win32.h"

namespace flashdl {
namespace comm {

using namespace telnet;

namespace {

// ClearCommError's error bits for the line errors the server tells.
constexpr uint32_t kCeOverrun = 0x0002, kCeRxParity = 0x0004, kCeFrame = 0x0008, kCeBreak = 0x0010;

constexpr uint8_t kModemStateMask = kModemCts | kModemDsr | kModemDeltaCts | kModemDeltaDsr;
constexpr uint8_t kLineStateMask = kLineOverrun | kLineParity | kLineFraming | kLineBreak;

bool speaks_us(uint8_t option) { return option == kBinary || option == kSuppressGoAhead || option == kComPort; }
bool speaks_him(uint8_t option) { return option == kBinary || option == kSuppressGoAhead; }

// The device control block's codes in RFC 2217's numbers.
uint8_t parity_code(int parity) { return static_cast<uint8_t>(parity + 1); }  // none 1, odd 2, even 3, mark 4, space 5
uint8_t stop_code(int stop_bits) { return stop_bits == ONE5STOPBITS ? 3 : stop_bits == TWOSTOPBITS ? 2 : 1; }

}  // namespace

Rfc2217Client::Rfc2217Client() : decoder_(this)
{
    std::fill(std::begin(us_), std::end(us_), Side::no);
    std::fill(std::begin(him_), std::end(him_), Side::no);
    ask(&us_[kBinary], kWill, kBinary);
    ask(&him_[kBinary], kDo, kBinary);
    ask(&us_[kSuppressGoAhead], kWill, kSuppressGoAhead);
    ask(&him_[kSuppressGoAhead], kDo, kSuppressGoAhead);
    ask(&us_[kComPort], kWill, kComPort);
}

void Rfc2217Client::ask(Side *side, uint8_t verb, uint8_t option)
{
    *side = Side::asked;
    append_option(&wire_, verb, option);
    append_piece(0, false);
}

// The far end offers or asks for an option: an answer to our own request
// needs no reply; otherwise say yes to what we speak, no to the rest.
void Rfc2217Client::agree(Side *side, bool speaks, uint8_t yes, uint8_t no, uint8_t option)
{
    if (*side != Side::no)
        *side = Side::yes;
    else if (speaks) {
        *side = Side::yes;
        append_option(&wire_, yes, option);
    } else {
        append_option(&wire_, no, option);
    }
}

void Rfc2217Client::append_piece(uint32_t data, bool linear)
{
    uint64_t end = taken_total_ + (wire_.size() - head_);
    // Data after data that has not gone to the socket yet is one piece.
    if (linear && !pieces_.empty() && pieces_.back().linear && piece_start(pieces_.size() - 1) >= taken_total_) {
        pieces_.back().end = end;
        pieces_.back().data += data;
    } else {
        pieces_.push_back(Piece{end, data, linear});
    }
    pending_data_ += data;
}

void Rfc2217Client::send_command(uint8_t command, const uint8_t *value, size_t n)
{
    append_com_port(&wire_, command, value, n);
    append_piece(0, false);
}

void Rfc2217Client::wire_taken(size_t n)
{
    n = std::min(n, wire_size());
    head_ += n;
    taken_total_ += n;
    if (head_ == wire_.size()) {
        wire_.clear();
        head_ = 0;
    } else if (head_ > 65536 && head_ > wire_.size() / 2) {
        wire_.erase(wire_.begin(), wire_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

size_t Rfc2217Client::data_not_out(size_t socket_queue)
{
    uint64_t acked = taken_total_ - std::min<uint64_t>(socket_queue, taken_total_ - base_);
    while (!pieces_.empty() && pieces_.front().end <= acked) {
        pending_data_ -= pieces_.front().data;
        base_ = pieces_.front().end;
        pieces_.pop_front();
    }
    uint64_t partly = 0;
    if (!pieces_.empty() && pieces_.front().linear && acked > base_)
        partly = acked - base_;
    return static_cast<size_t>(pending_data_ - partly);
}

void Rfc2217Client::write(const uint8_t *p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        size_t j = i;
        while (j < n && p[j] != kIac)
            j++;
        if (j > i) {
            wire_.insert(wire_.end(), p + i, p + j);
            append_piece(static_cast<uint32_t>(j - i), true);
        }
        if (j < n) {
            append_data(&wire_, p + j, 1);
            append_piece(1, false);
            j++;
        }
        i = j;
    }
}

void Rfc2217Client::configure(const LineSettings &s, bool cts_flow)
{
    if (!sent_valid_ || s.baud != sent_.baud) {
        const uint8_t baud[4] = {static_cast<uint8_t>(s.baud >> 24), static_cast<uint8_t>(s.baud >> 16),
                                 static_cast<uint8_t>(s.baud >> 8), static_cast<uint8_t>(s.baud)};
        ask_setting(kSetBaudRate, baud, 4);
    }
    const uint8_t data = static_cast<uint8_t>(s.data_bits), parity = parity_code(s.parity),
                  stop = stop_code(s.stop_bits);
    if (!sent_valid_ || s.data_bits != sent_.data_bits)
        ask_setting(kSetDataSize, &data, 1);
    if (!sent_valid_ || s.parity != sent_.parity)
        ask_setting(kSetParity, &parity, 1);
    if (!sent_valid_ || s.stop_bits != sent_.stop_bits)
        ask_setting(kSetStopSize, &stop, 1);
    if (!sent_valid_ || cts_flow != sent_flow_)
        send_byte_command(kSetControl, cts_flow ? kControlHardwareFlow : kControlNoFlow);
    sent_valid_ = true;
    sent_ = s;
    sent_flow_ = cts_flow;
}

void Rfc2217Client::ask_setting(uint8_t command, const uint8_t *value, size_t n)
{
    settings_asked_[command]++;
    send_command(command, value, n);
}

// Only the answer to the last request of a kind is judged: an earlier one
// tells of a setting since replaced. 0 is no answer but a server's "as it is".
void Rfc2217Client::judge_setting(uint8_t command, const uint8_t *value, size_t n)
{
    auto asked = settings_asked_.find(command);
    if (asked == settings_asked_.end() || asked->second == 0 || --asked->second > 0 || !sent_valid_)
        return;
    uint32_t got = 0, want = 0;
    for (size_t i = 0; i < n && i < 4; i++)
        got = got << 8 | value[i];
    const char *what = "";
    switch (command) {
    case kSetBaudRate: want = sent_.baud, what = " baud"; break;
    case kSetDataSize: want = static_cast<uint32_t>(sent_.data_bits), what = " data bits"; break;
    case kSetParity: want = parity_code(sent_.parity), what = " as its parity code"; break;
    case kSetStopSize: want = stop_code(sent_.stop_bits), what = " as its stop bits code"; break;
    default: return;
    }
    if (got == 0 || got == want)
        return;
    mismatch_ = "the server set " + std::to_string(got) + what + ", not " + std::to_string(want);
    mismatches_++;
}

void Rfc2217Client::set_lines(bool dtr, bool rts)
{
    if (sent_dtr_ != dtr)
        send_byte_command(kSetControl, dtr ? kControlDtrOn : kControlDtrOff);
    if (sent_rts_ != rts)
        send_byte_command(kSetControl, rts ? kControlRtsOn : kControlRtsOff);
    sent_dtr_ = dtr;
    sent_rts_ = rts;
}

void Rfc2217Client::purge(bool tx, bool rx)
{
    if (rx)
        rx_.clear();
    if (tx) {
        // Keep what the socket has taken and every command; drop the data
        // that has not gone. A run of plain data is cut where the socket
        // stopped taking it; a doubled IAC or a command the socket has
        // taken a part of goes whole, or the server would misread the
        // stream.
        std::vector<uint8_t> kept;
        std::deque<Piece> pieces;
        uint64_t data = 0;
        for (size_t i = 0; i < pieces_.size(); i++) {
            Piece pc = pieces_[i];
            const uint64_t start = piece_start(i);
            uint64_t from = std::max(start, taken_total_);
            if (start >= taken_total_ && pc.data)
                continue;
            if (pc.linear && pc.end > taken_total_) {
                pc.data -= static_cast<uint32_t>(pc.end - taken_total_);
                pc.end = taken_total_;
            }
            if (pc.end > from) {
                const uint8_t *b = wire() + (from - taken_total_);
                kept.insert(kept.end(), b, b + (pc.end - from));
                pc.end = taken_total_ + kept.size();
            }
            pieces.push_back(pc);
            data += pc.data;
        }
        wire_ = std::move(kept);
        head_ = 0;
        pieces_ = std::move(pieces);
        pending_data_ = data;
    }
    if (tx || rx)
        send_byte_command(kPurgeData, tx && rx ? kPurgeBoth : tx ? kPurgeTransmit : kPurgeReceive);
}

uint32_t Rfc2217Client::take_events()
{
    uint32_t e = events_;
    events_ = 0;
    return e;
}

uint32_t Rfc2217Client::take_errors()
{
    uint32_t e = errors_;
    errors_ = 0;
    return e;
}

size_t Rfc2217Client::read(uint8_t *buf, size_t n)
{
    n = std::min(n, rx_.size());
    std::copy(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n), buf);
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

bool Rfc2217Client::answer(uint8_t command, std::vector<uint8_t> *value) const
{
    auto it = answers_.find(command);
    if (it == answers_.end())
        return false;
    *value = it->second;
    return true;
}

void Rfc2217Client::receive(const uint8_t *p, size_t n) { decoder_.feed(p, n); }

void Rfc2217Client::on_data(uint8_t byte)
{
    // Before the session is up there is nobody to read it.
    if (state_ == State::ready)
        rx_.push_back(byte);
    else if (said_.size() < kMaxSaid)
        said_.push_back(static_cast<char>(byte));
}

void Rfc2217Client::on_option(uint8_t verb, uint8_t option)
{
    size_t before = wire_.size();
    switch (verb) {
    case kDo:
        agree(&us_[option], speaks_us(option), kWill, kWont, option);
        break;
    case kDont:
        if (us_[option] == Side::yes)
            append_option(&wire_, kWont, option);
        if (us_[option] != Side::no && speaks_us(option) && option != kSuppressGoAhead)
            refuse(option == kComPort ? "the server does not offer com port control (RFC 2217)"
                                      : "the server refuses binary transmission");
        us_[option] = Side::no;
        break;
    case kWill:
        agree(&him_[option], speaks_him(option), kDo, kDont, option);
        break;
    case kWont:
        if (him_[option] == Side::yes)
            append_option(&wire_, kDont, option);
        if (him_[option] != Side::no && option == kBinary)
            refuse("the server refuses binary transmission");
        him_[option] = Side::no;
        break;
    default:
        break;
    }
    if (wire_.size() > before)
        append_piece(0, false);
    check_state();
}

void Rfc2217Client::on_com_port(uint8_t command, const uint8_t *value, size_t n)
{
    if (command < kServerOffset || command > kServerOffset + kPurgeData)
        return;  // a request to the client, or no command at all: nothing we serve
    uint8_t c = static_cast<uint8_t>(command - kServerOffset);
    answers_[c] = std::vector<uint8_t>(value, value + n);
    judge_setting(c, value, n);
    switch (c) {
    case kNotifyModemState:
        if (n >= 1) {
            bool cts = value[0] & kModemCts, dsr = value[0] & kModemDsr;
            // A line that went and came back between two looks of the server
            // still changed: its delta bit says so.
            events_ |= (cts != cts_ || (value[0] & kModemDeltaCts) ? EV_CTS : 0) |
                       (dsr != dsr_ || (value[0] & kModemDeltaDsr) ? EV_DSR : 0);
            cts_ = cts;
            dsr_ = dsr;
            lines_heard_ = true;
        }
        break;
    case kSetModemStateMask:
        lines_heard_ = true;  // acknowledged; the lines read as on until told
        break;
    case kNotifyLineState:
        if (n >= 1)
            errors_ |= (value[0] & kLineOverrun ? kCeOverrun : 0) | (value[0] & kLineParity ? kCeRxParity : 0) |
                       (value[0] & kLineFraming ? kCeFrame : 0) | (value[0] & kLineBreak ? kCeBreak : 0);
        break;
    case kFlowControlSuspend:
        suspended_ = true;
        break;
    case kFlowControlResume:
        suspended_ = false;
        break;
    default:
        break;
    }
    check_state();
}

void Rfc2217Client::refuse(const std::string &why)
{
    if (state_ == State::refused)
        return;
    state_ = State::refused;
    refusal_ = why;
}

void Rfc2217Client::check_state()
{
    if (state_ == State::refused)
        return;
    if (us_[kComPort] == Side::yes && !masks_sent_) {
        masks_sent_ = true;
        send_byte_command(kSetModemStateMask, kModemStateMask);
        send_byte_command(kSetLineStateMask, kLineStateMask);
    }
    if (state_ == State::negotiating && us_[kBinary] == Side::yes && him_[kBinary] == Side::yes &&
        us_[kComPort] == Side::yes && lines_heard_) {
        state_ = State::ready;
        events_ = 0;  // what the lines did before the port was there
        errors_ = 0;
    }
}

}  // namespace comm
}  // namespace flashdl
