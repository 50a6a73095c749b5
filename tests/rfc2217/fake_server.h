// fake_server.h - a com port control server in the test process, on a free
// loopback port, in a thread of its own: it takes one connection at a time,
// negotiates as its Behaviour says, answers each com port command and
// records what the client sent, decoded. The test waits for what the server
// has recorded with a bound, never for a time.
#pragma once
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rfc2217_telnet.h"

namespace flashdl {
namespace test {

namespace tn = comm::telnet;

struct Behaviour {
    bool negotiate = true;        // false: accept and say nothing
    bool com_port = true;         // false: DONT COM-PORT-OPTION
    bool binary = true;           // false: WONT and DONT BINARY
    bool close_at_once = false;   // close each connection as soon as it comes
    std::string turn_away;        // greet, say this and close
    uint8_t modem_state = tn::kModemCts | tn::kModemDsr;  // told when the mask is set
    std::vector<uint8_t> baud_set;  // the answer to SET-BAUDRATE; empty: the rate asked
};

class FakeServer {
public:
    using Command = std::pair<uint8_t, std::vector<uint8_t>>;

    explicit FakeServer(Behaviour b = Behaviour()) : b_(b)
    {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(listen_, 4);
        if (pipe(wake_) != 0)
            wake_[0] = wake_[1] = -1;
        thread_ = std::thread([this] { run(); });
    }
    ~FakeServer()
    {
        {
            std::lock_guard<std::mutex> l(m_);
            stop_ = true;
        }
        poke();
        thread_.join();
        for (int fd : {listen_, client_, wake_[0], wake_[1]})
            if (fd >= 0)
                close(fd);
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // ---- what the test makes the server do
    void send(const std::vector<uint8_t> &raw)
    {
        std::lock_guard<std::mutex> l(m_);
        out_.insert(out_.end(), raw.begin(), raw.end());
        poke();
    }
    void send_com_port(uint8_t server_code, uint8_t value)
    {
        send({tn::kIac, tn::kSb, tn::kComPort, server_code, value, tn::kIac, tn::kSe});
    }
    void send_modem_state(uint8_t state) { send_com_port(tn::kServerOffset + tn::kNotifyModemState, state); }
    // Sends `unit` again and again, as fast as the socket takes it, for `ms`
    // (a bound, so that a client that cannot keep up still gets back).
    void flood(const std::vector<uint8_t> &unit, int ms)
    {
        std::lock_guard<std::mutex> l(m_);
        flood_ = unit;
        flood_block_.clear();
        while (!unit.empty() && flood_block_.size() < (1u << 20))
            flood_block_.insert(flood_block_.end(), unit.begin(), unit.end());
        flood_off_ = 0;
        flood_end_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        poke();
    }
    void hang_up()
    {
        std::lock_guard<std::mutex> l(m_);
        hang_up_ = true;
        poke();
    }

    // ---- what the server has seen (copies, under the lock)
    template <class F>
    auto locked(F f) -> decltype(f())
    {
        std::lock_guard<std::mutex> l(m_);
        return f();
    }
    // While deaf the server reads nothing: what the client sends waits in
    // the sockets, as behind a slow link.
    void deafen(bool on)
    {
        std::lock_guard<std::mutex> l(m_);
        deaf_ = on;
        poke();
    }
    std::string data() { return locked([this] { return data_; }); }
    size_t data_size() { return locked([this] { return data_.size(); }); }
    std::vector<Command> commands() { return locked([this] { return commands_; }); }
    std::vector<uint8_t> raw() { return locked([this] { return raw_; }); }
    int connections() { return locked([this] { return connections_; }); }
    bool connected() { return locked([this] { return client_ >= 0; }); }
    int closed_by_client() { return locked([this] { return closed_by_client_; }); }
    void forget()
    {
        std::lock_guard<std::mutex> l(m_);
        data_.clear();
        commands_.clear();
        raw_.clear();
    }

    // Until what the server has seen satisfies `done`, at most `ms`.
    bool wait_for(const std::function<bool(FakeServer &)> &done, int ms = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::unique_lock<std::mutex> l(m_);
        for (;;) {
            l.unlock();
            bool ok = done(*this);
            l.lock();
            if (ok)
                return true;
            if (cv_.wait_until(l, end) == std::cv_status::timeout) {
                l.unlock();
                return done(*this);
            }
        }
    }

private:
    struct Recorder : tn::Sink {
        FakeServer *s;
        void on_data(uint8_t byte) override { s->data_.push_back(static_cast<char>(byte)); }
        void on_option(uint8_t, uint8_t) override {}
        void on_com_port(uint8_t command, const uint8_t *value, size_t n) override
        {
            s->commands_.push_back({command, std::vector<uint8_t>(value, value + n)});
            s->answer(command, value, n);
        }
    };

    void poke()
    {
        char c = 0;
        if (write(wake_[1], &c, 1) < 0) {
        }
    }

    // Under the lock, from the thread.
    void answer(uint8_t command, const uint8_t *value, size_t n)
    {
        std::vector<uint8_t> a = {tn::kIac, tn::kSb, tn::kComPort};
        if (command == tn::kSetModemStateMask) {
            // As ser2net does: the lines themselves, not an acknowledgement.
            a.push_back(tn::kServerOffset + tn::kNotifyModemState);
            tn::append_data(&a, &b_.modem_state, 1);
        } else if (command == tn::kSetBaudRate && !b_.baud_set.empty()) {
            a.push_back(static_cast<uint8_t>(command + tn::kServerOffset));
            tn::append_data(&a, b_.baud_set.data(), b_.baud_set.size());
        } else {
            a.push_back(static_cast<uint8_t>(command + tn::kServerOffset));
            tn::append_data(&a, value, n);
        }
        a.insert(a.end(), {tn::kIac, tn::kSe});
        out_.insert(out_.end(), a.begin(), a.end());
    }

    void greet()
    {
        using namespace tn;
        if (!b_.negotiate)
            return;
        out_.insert(out_.end(), {kIac, kWill, kSuppressGoAhead, kIac, kDo, kSuppressGoAhead});
        if (b_.binary)
            out_.insert(out_.end(), {kIac, kDo, kBinary, kIac, kWill, kBinary});
        else
            out_.insert(out_.end(), {kIac, kDont, kBinary, kIac, kWont, kBinary});
        out_.insert(out_.end(), {kIac, static_cast<uint8_t>(b_.com_port ? kDo : kDont), kComPort});
    }

    void drop_client()
    {
        close(client_);
        client_ = -1;
        decoder_.reset();
        out_.clear();
        flood_off_ = 0;
    }

    void run()
    {
        std::unique_lock<std::mutex> l(m_);
        while (!stop_) {
            bool flooding = client_ >= 0 && !flood_.empty() && std::chrono::steady_clock::now() < flood_end_;
            // A flood goes from one block of whole units, round and round,
            // faster than any client takes it; the rest goes between units,
            // and a flood's time ends at a unit's end.
            bool mid_unit = !flood_.empty() && flood_off_ % flood_.size() != 0;
            while (client_ >= 0 && (flooding || mid_unit)) {
                size_t end = flooding ? flood_block_.size() : flood_off_ + flood_.size() - flood_off_ % flood_.size();
                ssize_t k = ::send(client_, flood_block_.data() + flood_off_, end - flood_off_, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (k <= 0)
                    break;
                flood_off_ = (flood_off_ + static_cast<size_t>(k)) % flood_block_.size();
                mid_unit = flood_off_ % flood_.size() != 0;
                if (!mid_unit && !out_.empty())
                    break;
            }
            while (client_ >= 0 && !out_.empty() && !mid_unit) {
                ssize_t k = ::send(client_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (k <= 0)
                    break;
                out_.erase(out_.begin(), out_.begin() + k);
            }
            if (client_ >= 0 && hang_up_) {
                hang_up_ = false;
                drop_client();
            }
            struct pollfd p[3] = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0},
                                  {client_, static_cast<short>((deaf_ ? 0 : POLLIN) | (flooding || mid_unit ? POLLOUT : 0)), 0}};
            l.unlock();
            poll(p, client_ >= 0 ? 3 : 2, 1000);
            l.lock();
            if (p[0].revents & POLLIN) {
                char buf[64];
                if (read(wake_[0], buf, sizeof buf) < 0) {
                }
            }
            if ((p[1].revents & POLLIN) && client_ < 0) {
                client_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client_ >= 0) {
                    connections_++;
                    rec_.s = this;
                    decoder_.reset(new tn::Decoder(&rec_));
                    if (b_.close_at_once) {
                        drop_client();
                    } else {
                        greet();
                        if (!b_.turn_away.empty()) {
                            out_.insert(out_.end(), b_.turn_away.begin(), b_.turn_away.end());
                            hang_up_ = true;
                            continue;
                        }
                    }
                }
            }
            if (client_ >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
                uint8_t buf[8192];
                ssize_t k = recv(client_, buf, sizeof buf, MSG_DONTWAIT);
                if (k > 0) {
                    raw_.insert(raw_.end(), buf, buf + k);
                    decoder_->feed(buf, static_cast<size_t>(k));
                } else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
                    closed_by_client_++;
                    drop_client();
                }
            }
            cv_.notify_all();
        }
    }

    Behaviour b_;
    int listen_ = -1, client_ = -1, port_ = 0;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false, hang_up_ = false, deaf_ = false;
    Recorder rec_;
    std::unique_ptr<tn::Decoder> decoder_;
    std::vector<uint8_t> out_, raw_, flood_, flood_block_;
    size_t flood_off_ = 0;
    std::chrono::steady_clock::time_point flood_end_;
    std::string data_;
    std::vector<Command> commands_;
    int connections_ = 0, closed_by_client_ = 0;
};

}  // namespace test
}  // namespace flashdl
