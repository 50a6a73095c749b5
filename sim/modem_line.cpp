// modem_line.cpp - the modem's side of the connector: its lines, the time
// at which it takes each byte and sends each reply, the throttle buffer,
// garbling at foreign line settings, and the faults a test inflicts.
#include <algorithm>
#include <cstdio>

#include "modem_parts.h"

namespace flashdl {

Modem::Modem(const ModelInfo *model, const ModemOptions &opts)
    : model_(model), opts_(opts), plugged_(model != nullptr), silent_(opts.silent), cts_off_(opts.cts_hold),
      dsr_off_(opts.dsr_off), echo_(opts.echo)
{
    boot_ram_.reset(kBootRamSize);
    flash_.reset(model ? model->flash_size : 0);
    update_lines();
}

bool Modem::garbling() const
{
    static const LineSettings modem_settings;
    return !(host_ == modem_settings);
}

// What a receiver makes of characters sent at another rate or framing: junk,
// and never a printable character, so it cannot form a command or a reply.
static uint8_t garble(uint8_t b) { return (uint8_t)(0x80 | ((b * 37 + 11) & 0x7F)); }

void Modem::update_lines()
{
    if (opts_.throttle) {
        if (in_.size() >= kThrottleHigh) throttled_ = true;
        else if (in_.size() <= kThrottleLow) throttled_ = false;
    }
    cts_ = plugged_ && !cts_off_ && !throttled_;
    dsr_ = plugged_ && !dsr_off_;
}

nsec Modem::drain_time() const
{
    if (in_.empty()) return kNever;
    bool slow = opts_.throttle && state_ == State::Loading && !images_.empty() && images_.back().memory == Memory::Flash;
    nsec t = in_.front().time;
    if (slow) t = std::max(t, last_taken_ + kSec / kThrottleRate);
    return t;
}

void Modem::advance(nsec t)
{
    if (t < now_) t = now_;
    for (;;) {
        nsec d = drain_time();
        nsec next = std::min(timer_, d);
        if (next > t) break;
        if (timer_ <= d) {
            fire_timer(timer_);
        } else {
            Pending p = in_.front();
            in_.pop_front();
            last_taken_ = d;
            process(p.byte, d);
        }
        update_lines();
    }
    now_ = t;
    update_lines();
}

void Modem::receive(uint8_t b, nsec t)
{
    advance(t);
    if (!plugged_) return;
    if (garbling()) b = garble(b);
    received_count_++;
    if (silent_) {
        hear(b);
        return;
    }
    if (!opts_.throttle) {
        process(b, t);
        return;
    }
    if (in_.size() >= kThrottleBuffer) {
        if (lost_++ == 0 || lost_ % 1000 == 0) log(t, "receive buffer full: byte lost");
        if (state_ == State::Loading) images_.back().error = "receive buffer overrun";
    } else {
        in_.push_back({b, t});
    }
    advance(t);
}

bool Modem::take_output(nsec t, uint8_t *byte)
{
    if (out_.empty() || out_.front().time > t) return false;
    *byte = garbling() ? garble(out_.front().byte) : out_.front().byte;
    out_.pop_front();
    return true;
}

nsec Modem::next_event() const
{
    nsec n = std::min(timer_, drain_time());
    if (!out_.empty()) n = std::min(n, out_.front().time);
    return n;
}

void Modem::host_lines(bool dtr, bool rts, nsec t)
{
    log(t, std::string("host DTR ") + (dtr ? "on" : "off") + ", RTS " + (rts ? "on" : "off"));
}

std::string line_settings_text(const LineSettings &s)
{
    // As people write them: 115200 8N1; the device control block's codes
    // (parity 0 to 4, stop bits 0 one, 1 one and a half, 2 two) spelled out.
    static const char parity[] = "NOEMS";
    static const char *const stop[] = {"1", "1.5", "2"};
    std::string text = std::to_string(s.baud) + " " + std::to_string(s.data_bits);
    text += s.parity >= 0 && s.parity < 5 ? parity[s.parity] : '?';
    text += s.stop_bits >= 0 && s.stop_bits < 3 ? stop[s.stop_bits] : "?";
    if (s.stop_bits == 1) text += " (1.5 stop bits)";
    return text;
}

void Modem::host_settings(const LineSettings &s, nsec t)
{
    host_ = s;
    log(t, "host line " + line_settings_text(s) + (garbling() ? " (garbled here)" : ""));
}

void Modem::host_open(nsec t) { log(t, "host opened the port"); }
void Modem::host_close(nsec t) { log(t, "host closed the port"); }

void Modem::emit(const std::string &s, nsec t)
{
    if (!plugged_ || silent_) return;
    if (!out_.empty()) t = std::max(t, out_.back().time);
    for (unsigned char c : s) out_.push_back({c, t});
}

void Modem::process(uint8_t b, nsec t)
{
    // The line ends after an end record belong to that image's file, so an
    // image's bytes are exactly its file's, until the next loader's prompt
    // has gone out; a line end before that prompt and no image before it
    // (the LF of "AT**0\r\n") belongs to no image.
    bool eol = b == '\r' || b == '\n';
    if (state_ == State::Loading && t >= file_from_) trailing_ = false;  // the next file's bytes
    bool image_end = trailing_ && eol;
    if (image_end) {
        Image &img = images_[trailing_image_];
        img.length++;
        img.digest = digest_add(img.digest, b);
    } else {
        trailing_ = false;
    }
    switch (state_) {
    case State::Command:
    case State::Monitor:
        if (!image_end) hear(b);
        command_byte(b, t);
        break;
    case State::Loading:
        if (opts_.fault != ModemOptions::Fault::none && images_.back().memory == Memory::Flash &&
            images_.back().length == opts_.fault_at && !images_.back().struck)
            strike(t);
        if (dropping_ > 0) {
            dropping_--;
            break;
        }
        if (!loader_byte(b, t) && !image_end) hear(b);
        break;
    case State::Programming:
    case State::Rebooting:
        if (!image_end) hear(b);
        break;  // busy: what arrives now is lost
    }
}

// -------------------------------------------------------------------- faults

void Modem::set_dsr(bool on)
{
    dsr_off_ = !on;
    update_lines();
    log(now_, std::string("fault: DSR ") + (on ? "released" : "forced off"));
}

void Modem::set_cts(bool on)
{
    cts_off_ = !on;
    update_lines();
    log(now_, std::string("fault: CTS ") + (on ? "released" : "forced off"));
}

void Modem::unplug()
{
    if (!model_) return;
    log(now_, "fault: unplugged");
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

void Modem::replug()
{
    if (!model_ || plugged_) return;
    log(now_, "fault: plugged in again");
    plugged_ = true;
    silent_ = opts_.silent;  // a modem that hung answers again after a power cycle
    echo_ = opts_.echo;
    saw_a_ = in_cmd_ = false;
    update_lines();
}

void Modem::go_silent()
{
    log(now_, "fault: silent");
    silent_ = true;
    out_.clear();
}

void Modem::strike(nsec t)
{
    images_.back().struck = true;
    bool srec = model_->family == Family::SRecord;
    switch (opts_.fault) {
    case ModemOptions::Fault::early:
        log(t, "fault: the success reply early");
        emit(srec ? "\r\n" + std::to_string(reader_ ? reader_->image().bytes_written : 0) + " bytes programmed\r\n"
                  : "\r\nBoot>\r\n",
             t + opts_.latency);
        break;
    case ModemOptions::Fault::dup:
        log(t, "fault: the prompt once more");
        emit(srec ? "\r\n..\r\n" : "\r\nBoot>\r\n", t + opts_.latency);
        break;
    case ModemOptions::Fault::silent:
        go_silent();
        break;
    case ModemOptions::Fault::garbage:
        send_garbage(t);
        break;
    case ModemOptions::Fault::drop:
        log(t, "fault: line drop, " + std::to_string(kDropBytes) + " bytes lost");
        dropping_ = kDropBytes;
        break;
    case ModemOptions::Fault::none:
        break;
    }
}

void Modem::send_garbage(nsec t)
{
    log(t, "fault: line noise");
    if (!out_.empty()) t = std::max(t, out_.back().time);
    for (int i = 0; i < 24; i++) {
        noise_ ^= noise_ << 13;
        noise_ ^= noise_ >> 17;
        noise_ ^= noise_ << 5;
        out_.push_back({(uint8_t)(0x80 | (noise_ & 0x7F)), t});
    }
}

}  // namespace flashdl
