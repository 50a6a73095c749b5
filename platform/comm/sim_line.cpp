// The simulated line and the device that opens it.
#include "sim_line.h"

#include <algorithm>

#include "device.h"

namespace flashdl {
namespace comm {

namespace {

// Twice the bits of one character: start, data, parity, stop (1, 1.5 or 2).
uint64_t half_bits(const LineSettings &s)
{
    uint64_t h = 2 * (1 + static_cast<uint64_t>(s.data_bits) + (s.parity ? 1 : 0));
    return h + (s.stop_bits == 1 ? 3 : s.stop_bits == 2 ? 4 : 2);
}

}  // namespace

SimLine::SimLine(std::unique_ptr<SimEndpoint> ep, std::string setting)
    : ep_(std::move(ep)), setting_(std::move(setting)), lt_(clock_now())
{
    ep_->advance(lt_);
    cts_ = ep_->cts();
    dsr_ = ep_->dsr();
}

void SimLine::start(Wire &w, uint8_t byte, nsec t)
{
    uint64_t den = 2 * static_cast<uint64_t>(set_.baud ? set_.baud : 1);
    uint64_t num = half_bits(set_) * kSec;
    // A byte that follows its predecessor at once carries that one's fraction.
    if (w.busy && w.done == t)
        num += w.rem;
    w.busy = true;
    w.byte = byte;
    w.done = t + num / den;
    w.rem = num % den;
}

void SimLine::note_lines()
{
    events_ |= note_line_changes(ep_->cts(), ep_->dsr(), &cts_, &dsr_);
}

nsec SimLine::next_time() const
{
    nsec t = kNever;
    if (tx_.busy)
        t = std::min(t, tx_.done);
    if (rx_.busy)
        t = std::min(t, rx_.done);
    nsec e = ep_->next_event();
    if (e > lt_)
        t = std::min(t, e);
    return t;
}

// Everything that happens at time t, in the order the endpoint expects.
void SimLine::step(nsec t)
{
    lt_ = t;
    ep_->advance(t);
    note_lines();
    bool tx_free = !tx_.busy, rx_free = !rx_.busy;
    if (tx_.busy && tx_.done <= t) {
        ep_->receive(tx_.byte, t);
        note_lines();
        tx_free = true;
    }
    if (rx_.busy && rx_.done <= t) {
        if (open_) {
            if (rxq_.size() < rx_cap_)
                rxq_.push_back(rx_.byte);
            else
                errors_ |= kCeRxOver;
        }
        rx_free = true;
    }
    // The busy flags stay set until a successor starts, so that it can carry
    // the fraction of a nanosecond its predecessor left.
    if (tx_free) {
        if (open_ && !txq_.empty() && (!cts_flow_ || ep_->cts())) {
            start(tx_, txq_.front(), t);
            txq_.pop_front();
        } else {
            tx_.busy = false;
        }
    }
    if (rx_free) {
        uint8_t b;
        if (ep_->take_output(t, &b))
            start(rx_, b, t);
        else
            rx_.busy = false;
    }
}

void SimLine::run_to(nsec now)
{
    if (now < lt_)
        now = lt_;  // the clock was set back (a test switched clocks): hold
    // What the endpoint made ready since the last look, at or before it,
    // starts where the line stands: it cannot go onto the wire in the past.
    step(lt_);
    for (;;) {
        nsec t = next_time();
        if (t > now)
            break;
        step(t);
    }
    // Always a look at `now` itself, also when time has not moved: the
    // endpoint may have changed a line or queued output since the last one.
    step(now);
}

void SimLine::kick()
{
    if (!tx_.busy && open_ && !txq_.empty() && (!cts_flow_ || ep_->cts())) {
        start(tx_, txq_.front(), lt_);
        txq_.pop_front();
    }
}

void SimLine::open(nsec now)
{
    run_to(now);  // what the endpoint sent while the port was closed is lost
    open_ = true;
    rxq_.clear();
    txq_.clear();
    events_ = errors_ = 0;
    ep_->host_open(lt_);
    // A port opens with DTR and RTS on, as Win32's default control block has them.
    host_lines(true, true);
    ep_->host_settings(set_, lt_);
}

void SimLine::close(nsec now)
{
    run_to(now);
    txq_.clear();
    rxq_.clear();
    host_lines(false, false);
    ep_->host_close(lt_);
    open_ = false;
    cts_flow_ = false;
}

void SimLine::configure(const LineSettings &s, bool cts_flow)
{
    bool changed = !(s == set_);
    set_ = s;
    cts_flow_ = cts_flow;
    if (changed)
        ep_->host_settings(set_, lt_);
    kick();
}

void SimLine::host_lines(bool dtr, bool rts)
{
    if (dtr == dtr_ && rts == rts_)
        return;
    dtr_ = dtr;
    rts_ = rts;
    ep_->host_lines(dtr, rts, lt_);
}

DWORD SimLine::take_events()
{
    DWORD e = events_;
    events_ = 0;
    return e;
}

DWORD SimLine::take_errors()
{
    DWORD e = errors_;
    errors_ = 0;
    return e;
}

size_t SimLine::read(uint8_t *buf, size_t n)
{
    size_t k = std::min(n, rxq_.size());
    std::copy(rxq_.begin(), rxq_.begin() + static_cast<std::ptrdiff_t>(k), buf);
    rxq_.erase(rxq_.begin(), rxq_.begin() + static_cast<std::ptrdiff_t>(k));
    return k;
}

void SimLine::write(const uint8_t *buf, size_t n)
{
    txq_.insert(txq_.end(), buf, buf + n);
    kick();
}

void SimLine::purge(bool tx, bool rx)
{
    if (tx)
        txq_.clear();  // a byte already on the wire completes
    if (rx)
        rxq_.clear();
}

nsec SimLine::next_deadline() const { return next_time(); }

namespace {

class SimDevice : public Device {
public:
    explicit SimDevice(SimLine *line) : line_(line) { line_->open(clock_now()); }
    ~SimDevice() override { close(); }

    void update() override { line_->run_to(clock_now()); }
    bool gone() const override { return false; }
    LineSettings settings() const override { return line_->settings(); }
    DWORD apply(const LineSettings &s, bool cts_flow) override
    {
        line_->configure(s, cts_flow);
        return 0;
    }
    void set_lines(bool dtr, bool rts) override { line_->host_lines(dtr, rts); }
    void lines(bool *cts, bool *dsr) override
    {
        *cts = line_->cts();
        *dsr = line_->dsr();
    }
    DWORD take_events() override { return line_->take_events(); }
    DWORD take_errors() override { return line_->take_errors(); }
    void setup(DWORD in_queue, DWORD out_queue) override
    {
        (void)out_queue;  // output is held by its requests, as on Win32
        line_->set_rx_capacity(in_queue);
    }
    size_t in_queue() override { return line_->in_queue(); }
    size_t out_queue() override { return line_->out_queue(); }
    size_t read(uint8_t *buf, size_t n) override { return line_->read(buf, n); }
    void write(const uint8_t *buf, size_t n) override { line_->write(buf, n); }
    void purge(bool tx, bool rx) override { line_->purge(tx, rx); }
    void close() override
    {
        if (open_) {
            open_ = false;
            line_->close(clock_now());
        }
    }
    nsec next_deadline() override { return line_->next_deadline(); }

private:
    SimLine *line_;
    bool open_ = true;
};

}  // namespace

std::unique_ptr<Device> sim_open(SimLine *line, DWORD *err)
{
    if (line->is_open()) {
        *err = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    return std::make_unique<SimDevice>(line);
}

}  // namespace comm
}  // namespace flashdl
