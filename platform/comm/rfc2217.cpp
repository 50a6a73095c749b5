// The com port control device on a socket (rfc2217.h).
#include "rfc2217.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "clock.h"
#include "rfc2217_client.h"

namespace flashdl {
namespace comm {

namespace {

constexpr size_t kRxCap = 65536;       // read no further from the socket while this much waits
// At most this much is taken from the socket at one look, whatever it is:
// a server that sends negotiation or subnegotiation without end (which
// never fills the host's input) must not keep a call, and so the tick and
// its time limit, from returning.
constexpr size_t kTakeBudget = 65536;

nsec open_bound = kOpenBound;
constexpr nsec kHeldTooLong = 2 * kSec;  // a server's FLOWCONTROL-SUSPEND this long is told

// The reason for the caller to tell: once per address on stderr, for the
// window every time, as a tty's.
void tell(OpenReason *reason, const std::string &why) { reason->text = why; }

int ms_until(nsec deadline)
{
    nsec now = clock_real_now();
    return now >= deadline ? 0 : static_cast<int>((deadline - now + kMs - 1) / kMs);
}

std::string seconds(nsec t)
{
    char s[32];
    snprintf(s, sizeof s, "%.1f s", static_cast<double>(t) / kSec);
    return s;
}

// A name lookup under way, with everything its record points to.
struct Lookup {
    struct gaicb req;
    std::string name, service;
    struct addrinfo hints;
};

// A lookup that has gone on past its bound cannot be taken back: it writes
// into its record later, which must outlive it.
std::vector<std::unique_ptr<Lookup>> &abandoned()
{
    static std::vector<std::unique_ptr<Lookup>> v;
    return v;
}

// The addresses of host:port, looked up within the deadline; null with a
// reason when there are none.
struct addrinfo *resolve(const std::string &host, const std::string &port, nsec deadline, std::string *why)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;  // not AI_ADDRCONFIG: it hides localhost on a machine without a network
    struct addrinfo *res = nullptr;
    // A numeric address needs no lookup.
    struct addrinfo numeric = hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    if (getaddrinfo(host.c_str(), port.c_str(), &numeric, &res) == 0)
        return res;
    auto look = std::make_unique<Lookup>();
    memset(&look->req, 0, sizeof look->req);
    look->name = host;
    look->service = port;
    look->hints = hints;
    look->req.ar_name = look->name.c_str();
    look->req.ar_service = look->service.c_str();
    look->req.ar_request = &look->hints;
    struct gaicb *list[1] = {&look->req};
    int rc = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    if (rc == 0) {
        for (;;) {
            int ms = ms_until(deadline);
            struct timespec ts = timespec_of(static_cast<nsec>(ms) * kMs);
            const struct gaicb *wait[1] = {&look->req};
            int w = gai_suspend(wait, 1, &ts);
            rc = gai_error(&look->req);
            if (rc != EAI_INPROGRESS || (w == EAI_AGAIN && ms == 0))
                break;
        }
    }
    if (rc == EAI_INPROGRESS) {
        int cancel = gai_cancel(&look->req);
        if (cancel == EAI_ALLDONE) {
            rc = gai_error(&look->req);  // it ended as it was given up: its answer stands
        } else {
            *why = "the name \"" + host + "\" did not resolve within " + seconds(open_bound);
            if (cancel != EAI_CANCELED)
                abandoned().push_back(std::move(look));
            return nullptr;
        }
    }
    if (rc != 0) {
        *why = "the name \"" + host + "\" does not resolve (" + gai_strerror(rc) + ")";
        return nullptr;
    }
    return look->req.ar_result;
}

class NetPort : public Device {
public:
    explicit NetPort(int fd) : fd_(fd) {}
    ~NetPort() override { close(); }

    Rfc2217Client &client() { return c_; }

    // Sends what the socket takes, reads what has come, and sends the
    // answers that called for.
    void pump()
    {
        flush();
        take_in();
        flush();
        if (c_.state() == Rfc2217Client::State::refused)
            lose(c_.refusal());
    }

    void update() override
    {
        if (!gone_)
            pump();
    }
    // Gone once what the server sent before it went has been read: the
    // modem's last answer is still the run's to judge.
    bool gone() const override { return gone_ && c_.available() == 0; }
    std::string gone_reason() const override { return why_gone_; }
    std::string gone_advice() const override { return "check the device server, its network and the modem's power"; }
    std::string take_warning() override
    {
        if (c_.mismatches() == mismatches_told_)
            return held_warning();
        mismatches_told_ = c_.mismatches();
        return c_.mismatch() + ": the modem's bytes would be garbled; let the device server take the client's settings, "
                               "or set its port so by hand";
    }

    LineSettings settings() const override { return settings_; }

    DWORD apply(const LineSettings &s, bool cts_flow) override
    {
        if (gone_)
            return ERROR_BAD_COMMAND;
        c_.configure(s, cts_flow);
        settings_ = s;
        pump();
        return gone_ ? ERROR_BAD_COMMAND : 0;
    }

    void set_lines(bool dtr, bool rts) override
    {
        if (gone_)
            return;
        c_.set_lines(dtr, rts);
        pump();
    }

    void lines(bool *cts, bool *dsr) override
    {
        *cts = c_.cts();
        *dsr = c_.dsr();
    }
    DWORD take_events() override { return c_.take_events(); }
    DWORD take_errors() override { return c_.take_errors(); }

    size_t in_queue() override { return c_.available(); }
    size_t out_queue() override
    {
        int n = 0;
        if (gone_ || ioctl(fd_, SIOCOUTQ, &n) != 0 || n < 0)
            n = 0;
        return c_.data_not_out(static_cast<size_t>(n));
    }
    size_t read(uint8_t *buf, size_t n) override { return c_.read(buf, n); }
    void write(const uint8_t *buf, size_t n) override
    {
        c_.write(buf, n);
        if (!gone_)
            flush();
    }

    void purge(bool tx, bool rx) override
    {
        // What has reached our side already is as old as what waits here.
        if (rx && !gone_)
            take_in(true);
        c_.purge(tx, rx);
        if (!gone_)
            flush();
    }

    void close() override
    {
        if (fd_ < 0)
            return;
        if (!gone_) {
            flush();       // the last commands, as far as the socket takes them
            take_in(true);  // unread input would make the close a reset, which drops them
        }
        ::close(fd_);
        fd_ = -1;
        gone_ = true;
    }

    int fd() const override { return gone_ ? -1 : fd_; }

private:
    void flush()
    {
        while (!gone_ && !c_.suspended() && c_.wire_size()) {
            ssize_t k = send(fd_, c_.wire(), c_.wire_size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (k > 0)
                c_.wire_taken(static_cast<size_t>(k));
            else if (k < 0 && errno == EINTR)
                continue;
            else {
                if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                    lose(lost_connection(errno));
                break;
            }
        }
    }

    // Reads what the socket holds (when `all`, what it held as the call
    // began; else while the host's input is below kRxCap), kTakeBudget at
    // most either way.
    void take_in(bool all = false)
    {
        uint8_t buf[4096];
        size_t budget = kTakeBudget;
        if (all) {
            int held = 0;
            if (ioctl(fd_, FIONREAD, &held) != 0 || held < 0)
                held = 0;
            budget = std::min(budget, static_cast<size_t>(held));
        }
        while (!gone_ && budget > 0 && (all || c_.available() < kRxCap)) {
            ssize_t k = recv(fd_, buf, std::min(sizeof buf, budget), MSG_DONTWAIT);
            if (k > 0) {
                budget -= static_cast<size_t>(k);
                c_.receive(buf, static_cast<size_t>(k));
            } else if (k < 0 && errno == EINTR) {
                continue;
            } else {
                if (k == 0)
                    lose("the device server closed the connection during the run");
                else if (errno != EAGAIN && errno != EWOULDBLOCK)
                    lose(lost_connection(errno));
                break;
            }
        }
    }

    // A server that holds our output (FLOWCONTROL-SUSPEND) for long, with
    // bytes waiting: the run would end in the system's plain time-out, as
    // if the modem were silent. Said once a hold.
    std::string held_warning()
    {
        if (!c_.suspended()) {
            held_since_ = 0;
            held_told_ = false;
            return "";
        }
        nsec now = clock_real_now();
        if (!held_since_)
            held_since_ = now;
        if (held_told_ || now - held_since_ < kHeldTooLong || c_.wire_size() == 0)
            return "";
        held_told_ = true;
        return "the device server has held the output for " + seconds(kHeldTooLong) +
               " (FLOWCONTROL-SUSPEND): the modem behind it takes nothing (CTS off?), or the server is stuck; check "
               "both";
    }

    void lose(const std::string &why)
    {
        if (!gone_)
            why_gone_ = why;
        gone_ = true;
    }

    static std::string lost_connection(int e)
    {
        if (e == ECONNRESET || e == EPIPE)
            return "the device server reset the connection during the run";
        if (e == ETIMEDOUT)
            return "the connection to the device server timed out during the run (the server or its network went away)";
        return std::string("the connection to the device server failed during the run: ") + strerror(e);
    }

    int fd_;
    bool gone_ = false;
    std::string why_gone_;
    uint32_t mismatches_told_ = 0;
    nsec held_since_ = 0;
    bool held_told_ = false;
    Rfc2217Client c_;
    LineSettings settings_;
};

// What the server said before it closed, as one printable line.
std::string quoted(const std::string &said)
{
    std::string line;
    for (char ch : said) {
        bool printable = ch >= 0x20 && ch < 0x7F;
        if (printable)
            line.push_back(ch);
        else if (!line.empty() && line.back() != ' ')
            line.push_back(' ');
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line.empty() ? "" : ": it said \"" + line + "\"";
}

// A connected socket to one of the addresses, within the deadline; -1 with
// the reason of the last address tried.
int connect_any(struct addrinfo *list, nsec deadline, std::string *why)
{
    for (struct addrinfo *a = list; a; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            *why = std::string("no socket: ") + strerror(errno);
            continue;
        }
        int e = 0;
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            e = errno;
            if (e == EINPROGRESS) {
                struct pollfd p = {fd, POLLOUT, 0};
                int r;
                while ((r = poll(&p, 1, ms_until(deadline))) < 0 && errno == EINTR) {
                }
                socklen_t len = sizeof e;
                if (r == 0)
                    e = ETIMEDOUT;
                else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0)
                    e = errno;
            }
        }
        if (e == 0)
            return fd;
        ::close(fd);
        if (e == ECONNREFUSED)
            *why = "connection refused: nothing serves that port; is the device server (ser2net) running there?";
        else if (e == ETIMEDOUT)
            *why = "no connection within " + seconds(open_bound) + "; is the address right and the server reachable?";
        else
            *why = std::string("cannot connect: ") + strerror(e);
        if (ms_until(deadline) == 0)
            break;
    }
    return -1;
}

void tune(int fd)
{
    int on = 1;
    // Commands and short AT lines go at once; an idle connection whose
    // network has gone ends within seconds. No bound on unacknowledged data
    // (TCP_USER_TIMEOUT): a server that takes nothing while the modem holds
    // CTS off is flow control, not a fault; the step's own time limit ends
    // a run whose bytes go nowhere.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    int idle = 5, interval = 2, count = 3;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace

bool rfc2217_parse_address(const std::string &address, std::string *host, std::string *port, std::string *why)
{
    size_t colon;
    if (!address.empty() && address[0] == '[') {
        size_t close = address.find(']');
        if (close == std::string::npos || close + 1 >= address.size() || address[close + 1] != ':') {
            *why = "expected rfc2217://[IPV6-ADDRESS]:PORT";
            return false;
        }
        *host = address.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = address.rfind(':');
        if (colon == std::string::npos) {
            *why = "expected rfc2217://HOST:PORT, e.g. rfc2217://192.168.1.20:7000";
            return false;
        }
        *host = address.substr(0, colon);
        if (host->find(':') != std::string::npos) {
            *why = "an IPv6 address goes in brackets: rfc2217://[ADDRESS]:PORT";
            return false;
        }
    }
    bool name_ok = !host->empty();
    for (char ch : *host)
        name_ok = name_ok && (isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == '_' ||
                              ch == ':' || ch == '%');
    if (!name_ok) {
        *why = "the host name \"" + *host + "\" is not a name or an address";
        return false;
    }
    *port = address.substr(colon + 1);
    unsigned long n = 0;
    bool port_ok = !port->empty() && port->size() <= 5;
    for (char ch : *port) {
        port_ok = port_ok && ch >= '0' && ch <= '9';
        n = n * 10 + static_cast<unsigned long>(ch - '0');
    }
    if (!port_ok || n < 1 || n > 65535) {
        *why = "the port \"" + *port + "\" is not a TCP port number (1 to 65535)";
        return false;
    }
    return true;
}

void rfc2217_set_open_bound(nsec bound) { open_bound = bound ? bound : kOpenBound; }

std::unique_ptr<Device> rfc2217_open(const std::string &address, DWORD *err, OpenReason *reason)
{
    *err = ERROR_FILE_NOT_FOUND;
    std::string host, port, why;
    if (!rfc2217_parse_address(address, &host, &port, &why)) {
        tell(reason, why);
        return nullptr;
    }
    nsec deadline = clock_real_now() + open_bound;
    struct addrinfo *list = resolve(host, port, deadline, &why);
    if (!list) {
        tell(reason, why);
        return nullptr;
    }
    int fd = connect_any(list, deadline, &why);
    freeaddrinfo(list);
    if (fd < 0) {
        tell(reason, why);
        return nullptr;
    }
    tune(fd);
    auto dev = std::make_unique<NetPort>(fd);
    for (;;) {
        dev->pump();
        Rfc2217Client &c = dev->client();
        if (c.state() == Rfc2217Client::State::ready)
            return dev;
        if (c.state() == Rfc2217Client::State::refused) {
            tell(reason, c.refusal());
            return nullptr;
        }
        if (dev->gone()) {
            tell(reason, "the server closed the connection during the negotiation" + quoted(c.said()));
            return nullptr;
        }
        int ms = ms_until(deadline);
        if (ms == 0) {
            tell(reason,
                 "the server did not complete the com port control (RFC 2217) negotiation within " +
                     seconds(open_bound) + "; does it serve telnet(rfc2217) on that port?");
            return nullptr;
        }
        struct pollfd p = {dev->fd(), POLLIN, 0};
        poll(&p, 1, ms);
    }
}

}  // namespace comm
}  // namespace flashdl
