#include "status_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "escape.h"

namespace station {

namespace {

using Clock = std::chrono::steady_clock;

int ms_until(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until the socket is ready for EVENTS, the deadline passes or the
// server stops; true only for the first.
bool wait_for(int sock, short events, int stop_fd, Clock::time_point deadline)
{
    for (;;) {
        pollfd fds[2] = {{sock, events, 0}, {stop_fd, POLLIN, 0}};
        int n = poll(fds, 2, ms_until(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || (fds[1].revents & POLLIN))
            return false;
        // An error or a hang-up is for the read or the write to find.
        return true;
    }
}

// One connection, read through a buffer with a deadline for the whole of a
// request rather than for each byte.
class BoundedStream : public httplib::Stream {
public:
    BoundedStream(int sock, const HttpLimits &limits, int stop_fd) : sock_(sock), limits_(limits), stop_fd_(stop_fd)
    {
    }

    // Waits, at most the idle time, for the first byte of a request; then
    // starts that request's clocks.
    bool next_request()
    {
        if (broken_)
            return false;
        if (have_ == used_ &&
            !wait_for(sock_, POLLIN, stop_fd_, Clock::now() + std::chrono::milliseconds(limits_.idle_ms)))
            return false;
        read_deadline_ = Clock::now() + std::chrono::milliseconds(limits_.request_ms);
        read_this_request_ = have_ - used_;
        writing_ = false;
        return true;
    }

    bool is_readable() const override
    {
        return have_ > used_ || wait_for(sock_, POLLIN, stop_fd_, read_deadline_);
    }
    bool is_writable() const override
    {
        start_writing();
        return wait_for(sock_, POLLOUT, stop_fd_, write_deadline_);
    }

    ssize_t read(char *ptr, size_t size) override
    {
        if (have_ == used_) {
            // Past a bound the connection is done with, whatever the
            // library answers to the part it has.
            if (broken_ || read_this_request_ >= limits_.request_bytes || Clock::now() >= read_deadline_ ||
                !wait_for(sock_, POLLIN, stop_fd_, read_deadline_)) {
                broken_ = true;
                return -1;
            }
            ssize_t n;
            do
                n = recv(sock_, buf_, sizeof buf_, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                return n;
            have_ = static_cast<size_t>(n);
            used_ = 0;
            read_this_request_ += have_;
        }
        size_t n = std::min(size, have_ - used_);
        std::memcpy(ptr, buf_ + used_, n);
        used_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        start_writing();
        if (!wait_for(sock_, POLLOUT, stop_fd_, write_deadline_))
            return -1;
        ssize_t n;
        do
            n = send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return n;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { name(getpeername, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { name(getsockname, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    // The reply's clock starts with its first write, or the first ask.
    void start_writing() const
    {
        if (!writing_) {
            writing_ = true;
            write_deadline_ = Clock::now() + std::chrono::milliseconds(limits_.write_ms);
        }
    }

    void name(int (*get)(int, sockaddr *, socklen_t *), std::string &ip, int &port) const
    {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        char host[NI_MAXHOST] = "", serv[NI_MAXSERV] = "0";
        if (get(sock_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            getnameinfo(reinterpret_cast<sockaddr *>(&a), len, host, sizeof host, serv, sizeof serv,
                        NI_NUMERICHOST | NI_NUMERICSERV);
        ip = host;
        port = std::atoi(serv);
    }

    int sock_;
    const HttpLimits &limits_;
    int stop_fd_;
    char buf_[4096];
    size_t have_ = 0, used_ = 0, read_this_request_ = 0;
    Clock::time_point read_deadline_ = Clock::now();
    mutable Clock::time_point write_deadline_ = Clock::now();
    mutable bool writing_ = false;
    bool broken_ = false;
};

// Set on the accepting thread while it turns a connection away.
thread_local bool turning_away = false;

// A fixed number of workers and no queue beyond them: a connection that
// finds them all busy is turned away on the accepting thread at once.
class FixedPool : public httplib::TaskQueue {
public:
    explicit FixedPool(size_t n)
    {
        for (size_t i = 0; i < n; i++)
            threads_.emplace_back([this] { work(); });
    }

    void enqueue(std::function<void()> fn) override
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (busy_ + jobs_.size() < threads_.size()) {
                jobs_.push_back(std::move(fn));
                ready_.notify_one();
                return;
            }
        }
        turning_away = true;
        fn();
        turning_away = false;
    }

    void shutdown() override
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ending_ = true;
        }
        ready_.notify_all();
        for (std::thread &t : threads_)
            t.join();
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> hold(lock_);
                ready_.wait(hold, [&] { return ending_ || !jobs_.empty(); });
                if (jobs_.empty())
                    return;
                fn = std::move(jobs_.front());
                jobs_.pop_front();
                busy_++;
            }
            fn();
            std::lock_guard<std::mutex> hold(lock_);
            busy_--;
        }
    }

    std::vector<std::thread> threads_;
    std::list<std::function<void()>> jobs_;
    size_t busy_ = 0;
    bool ending_ = false;
    std::mutex lock_;
    std::condition_variable ready_;
};

// A body is never read (nothing here takes one), so what it holds would be
// parsed as the next request: a GET hidden in a POST's body would be
// answered. A request that declares one, or that is refused (any method but
// GET and HEAD), is the connection's last.
bool ends_its_connection(const httplib::Request &req)
{
    if (req.method != "GET" && req.method != "HEAD")
        return true;
    if (req.has_header("Transfer-Encoding"))
        return true;
    if (!req.has_header("Content-Length"))
        return false;
    const std::string &length = req.get_header_value("Content-Length");
    return length.find_first_not_of('0') != std::string::npos;
}

// The library's server with our own keeping of each connection.
class BoundedServer : public httplib::Server {
public:
    BoundedServer(const HttpLimits &limits, int stop_fd) : limits_(limits), stop_fd_(stop_fd)
    {
        new_task_queue = [this] { return new FixedPool(limits_.clients); };
        set_payload_max_length(0);
        // What the Keep-Alive header tells a client: our own bounds, which
        // process_and_close_socket keeps, not the library's.
        set_keep_alive_max_count(static_cast<size_t>(limits_.requests_per_connection));
        set_keep_alive_timeout(static_cast<time_t>(limits_.idle_ms / 1000));
        // Not the library's SO_REUSEPORT, with which a second station on
        // the same port would share its clients in silence; and no child
        // of the station keeps the port.
        set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            fcntl(sock, F_SETFD, FD_CLOEXEC);
        });
    }

    // The library listens with a backlog of 5: a burst of connections
    // beyond it has its SYNs dropped, and each waits a second for the
    // retry even when the server is idle. Listening again widens it.
    bool widen_backlog() { return ::listen(svr_sock_, static_cast<int>(2 * limits_.clients)) == 0; }

private:
    bool process_and_close_socket(socket_t sock) override
    {
        // A child started between the accept and here holds a copy, which
        // the shutdown below ends as well.
        fcntl(sock, F_SETFD, FD_CLOEXEC);
        bool ok = false;
        if (turning_away) {
            static const std::string why = "flashdl-station: too many clients now; try again\n";
            static const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n"
                                            "Content-Type: text/plain\r\nRetry-After: 5\r\nContent-Length: " +
                                            std::to_string(why.size()) + "\r\n\r\n" + why;
            ssize_t n = send(sock, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)n;
        } else {
            BoundedStream stream(sock, limits_, stop_fd_);
            for (int left = limits_.requests_per_connection; left > 0 && stream.next_request(); left--) {
                bool closed = false, routed = false, ending = false;
                ok = process_request(stream, left == 1, closed, [&](httplib::Request &req) {
                    routed = true;
                    ending = ends_its_connection(req);
                    if (ending) {
                        req.headers.erase("Connection");
                        req.headers.emplace("Connection", "close");
                    }
                    // Every page is small and made anew for each request,
                    // so a part of one is worth nothing, and the library
                    // would build every part asked for in memory, however
                    // many overlap: a few kilobytes asked, megabytes held.
                    // The whole body is the answer to any Range. (The
                    // pre-routing handler sees the request const, too late
                    // to clear them.)
                    req.ranges.clear();
                });
                // A request the library refused before routing (400, 414,
                // a bad Range) leaves the stream at no known place either.
                if (!ok || closed || !routed || ending)
                    break;
            }
        }
        shutdown(sock, SHUT_RDWR);
        close(sock);
        return ok;
    }

    const HttpLimits &limits_;
    int stop_fd_;
};

}  // namespace

bool parse_http_address(const std::string &text, std::string *host, int *port, std::string *why)
{
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        *why = "give ADDRESS:PORT, such as 127.0.0.1:8080";
        return false;
    }
    std::string h = text.substr(0, colon), p = text.substr(colon + 1);
    if (h.front() == '[' && h.back() == ']' && h.size() > 2)
        h = h.substr(1, h.size() - 2);
    else if (h.find(':') != std::string::npos) {
        *why = "an IPv6 address goes in brackets, such as [::1]:8080";
        return false;
    }
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos || std::stoi(p) > 65535) {
        *why = "the port is a number from 0 to 65535 (0: any free one)";
        return false;
    }
    *host = h;
    *port = std::stoi(p);
    return true;
}

bool is_loopback(const std::string &host)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0)
        return false;
    bool all = list != nullptr;
    for (addrinfo *a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            auto *in = reinterpret_cast<sockaddr_in *>(a->ai_addr);
            all = all && (ntohl(in->sin_addr.s_addr) >> 24) == 127;
        } else if (a->ai_family == AF_INET6) {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(a->ai_addr);
            // ::ffff:127.x.x.x is the IPv4 loopback, as a dual-stack socket has it.
            bool mapped_loopback = IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
            all = all && (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) || mapped_loopback);
        } else {
            all = false;
        }
    }
    freeaddrinfo(list);
    return all;
}

struct StatusServer::Impl {
    const Board &board;
    double (*now)();
    HttpLimits limits;
    int stop_pipe[2] = {-1, -1};
    std::unique_ptr<BoundedServer> server;
    std::thread listener;
    int port = 0;

    Impl(const Board &b, double (*n)(), HttpLimits l) : board(b), now(n), limits(l) {}

    void routes()
    {
        auto common = [](httplib::Response &res) {
            res.set_header("Cache-Control", "no-store");
            res.set_header("X-Content-Type-Options", "nosniff");
        };
        server->set_pre_routing_handler([common](const httplib::Request &req, httplib::Response &res) {
            if (req.method == "GET" || req.method == "HEAD")
                return httplib::Server::HandlerResponse::Unhandled;
            common(res);
            res.status = 405;
            res.set_header("Allow", "GET, HEAD");
            res.set_content("flashdl-station: the status page is read-only: GET only\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });
        server->Get("/", [common](const httplib::Request &, httplib::Response &res) {
            common(res);
            // Nothing from elsewhere, even if a text slipped through as markup.
            res.set_header("Content-Security-Policy",
                           "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                           "connect-src 'self'; img-src 'self'; base-uri 'none'; form-action 'none'");
            res.set_content(kStatusPage, "text/html; charset=utf-8");
        });
        server->Get("/status", [this, common](const httplib::Request &, httplib::Response &res) {
            common(res);
            std::string body = to_json(board.snapshot(now())).dump(-1, ' ', false,
                                                                    nlohmann::ordered_json::error_handler_t::replace);
            res.set_content(body + "\n", "application/json");
        });
        server->Get("/records", [this, common](const httplib::Request &, httplib::Response &res) {
            common(res);
            res.set_content(board.records(), "application/x-ndjson");
        });
        server->set_error_handler([common](const httplib::Request &, httplib::Response &res) {
            // Refused before routing: the connection ends here (see
            // process_and_close_socket), and the client is told so.
            if (res.status == 400 || res.status == 414 || res.status == 416)
                res.set_header("Connection", "close");
            if (!res.body.empty())
                return;
            common(res);
            res.set_content("flashdl-station: " + std::to_string(res.status) + ": the pages are /, /status and /records\n",
                            "text/plain");
        });
    }
};

StatusServer::StatusServer(const Board &board, double (*now)(), HttpLimits limits)
    : impl_(new Impl(board, now, limits))
{
}

StatusServer::~StatusServer() { stop(); }

std::string StatusServer::start(const std::string &host, int port)
{
    if (pipe(impl_->stop_pipe) != 0)
        return std::string("pipe: ") + std::strerror(errno);
    for (int fd : impl_->stop_pipe)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    impl_->server.reset(new BoundedServer(impl_->limits, impl_->stop_pipe[0]));
    impl_->routes();
    // The library's bind says only that it failed, and errno is then of no
    // lookup: a name that does not resolve is said as such.
    addrinfo hints{}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    if (int e = getaddrinfo(host.c_str(), nullptr, &hints, &found))
        return "cannot listen on " + host + ": the address does not resolve (" + gai_strerror(e) + ")";
    freeaddrinfo(found);
    if (port == 0) {
        impl_->port = impl_->server->bind_to_any_port(host);
        if (impl_->port <= 0)
            return "cannot listen on " + host + ": " + std::strerror(errno);
    } else {
        if (!impl_->server->bind_to_port(host, port))
            return "cannot listen on " + host + " port " + std::to_string(port) + ": " + std::strerror(errno);
        impl_->port = port;
    }
    if (!impl_->server->widen_backlog())
        return std::string("listen: ") + std::strerror(errno);
    // The listener and its workers (started by it) take no signals: a
    // signal is the station's, and an interrupted accept would end the
    // server.
    sigset_t none, old;
    sigfillset(&none);
    pthread_sigmask(SIG_BLOCK, &none, &old);
    impl_->listener = std::thread([this] { impl_->server->listen_after_bind(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // Running before start returns, so that a stop at once is not lost.
    for (int i = 0; i < 2000 && !impl_->server->is_running(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return "";
}

int StatusServer::port() const { return impl_->port; }

void StatusServer::stop()
{
    if (!impl_->server)
        return;
    char b = 1;
    ssize_t n = write(impl_->stop_pipe[1], &b, 1);
    (void)n;
    impl_->server->stop();
    if (impl_->listener.joinable())
        impl_->listener.join();
    impl_->server.reset();
    for (int &fd : impl_->stop_pipe) {
        close(fd);
        fd = -1;
    }
}

bool serve_status_page(StatusServer *server, const std::string &http, std::vector<std::string> *said)
{
    std::string host, why;
    int port = 0;
    if (!parse_http_address(http, &host, &port, &why) || !(why = server->start(host, port)).empty()) {
        std::fprintf(stderr, "flashdl-station: --http %s: %s\n", flashdl::escape_text(http).c_str(), why.c_str());
        return false;
    }
    std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
    std::vector<std::string> lines = {"flashdl-station: the status page is at http://" + shown + ":" +
                                      std::to_string(server->port()) + "/"};
    if (!is_loopback(host))
        lines.push_back("flashdl-station: --http " + flashdl::escape_text(http) +
                        " is open to other machines: whoever reaches it reads the status and the records");
    for (const std::string &line : lines) {
        std::fprintf(stderr, "%s\n", line.c_str());
        if (said)
            said->push_back(line);
    }
    return true;
}

}  // namespace station
