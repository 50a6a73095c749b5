// status_server.h - the station's status page over HTTP: `/` (the page),
// `/status` (the board as JSON), `/records` (this run's JSON Lines).
// Read-only: GET and HEAD, nothing else.
//
// Principles of operation
// -----------------------
// The server runs on threads of its own and only reads the board, whose
// lock is held for a copy; so however a client behaves, the station's loop
// goes on. The library (cpp-httplib) gives each connection a worker from a
// pool for as long as it is open, and its own reading waits on each byte
// alone, so a client that sends a byte now and then would keep a worker for
// ever, and its pool queues connections without end. Both are bounded here,
// by a pool of our own (the library's TaskQueue) and by our own keeping of
// each connection and reading of its requests (its per-connection hook and
// Stream), the library still parsing, routing and answering:
//  - a fixed number of clients (HttpLimits::clients workers); a connection
//    beyond them is answered "503" and closed at once, never queued
//    behind the others;
//  - each connection waits at most HttpLimits::idle_ms for its next request,
//    and serves at most HttpLimits::requests_per_connection;
//  - a request (line and headers) must arrive whole within
//    HttpLimits::request_ms of its first byte and within HttpLimits::request_bytes;
//    GET has no body, and one is never read: a request that declares one
//    (or is refused, 400 or 405) is its connection's last, lest the body be
//    read as the next request;
//  - a Range is answered with the whole body, never with parts built in
//    memory;
//  - a response must be taken by the client within HttpLimits::write_ms;
//  - the accept queue holds twice the clients (the library's 5 would make
//    a burst of connections wait a second for their SYN's retry).
// The port is the station's alone (no SO_REUSEPORT: a second station on it
// is refused, not given half the clients) and no child inherits it. The
// server's threads take no signals: those are the station's.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "board.h"

namespace station {

struct HttpLimits {
    // A line has a few people watching, each browser polling on one
    // kept-alive connection; a thread a client costs little.
    size_t clients = 64;
    // Longer than a poll's second, so that a page keeps its connection.
    int idle_ms = 5000;
    // Then a page connects again, and a held slot comes free.
    int requests_per_connection = 100;
    // A GET is a few hundred bytes: whole in 2 s even over a slow tunnel.
    int request_ms = 2000;
    size_t request_bytes = 16384;
    // The records of a long day are megabytes.
    int write_ms = 10000;
};

// ADDRESS:PORT (an IPv6 address in brackets); false with the reason.
bool parse_http_address(const std::string &text, std::string *host, int *port, std::string *why);
// Whether every address HOST names is this machine's own loopback.
bool is_loopback(const std::string &host);

class StatusServer {
public:
    // `now` gives the station's monotonic seconds, as the board has them.
    StatusServer(const Board &board, double (*now)(), HttpLimits limits = HttpLimits());
    ~StatusServer();
    StatusServer(const StatusServer &) = delete;
    StatusServer &operator=(const StatusServer &) = delete;

    // Listens on HOST:PORT (port 0: any free one); "" or why not.
    std::string start(const std::string &host, int port);
    int port() const;
    // Ends every connection and the server's threads; bounded by the
    // limits above, as every wait of theirs is.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Starts SERVER on --http's ADDRESS:PORT and says on stderr where the page
// is (and that other machines can reach it, unless it is the loopback),
// adding those lines to SAID for a live view to show; false when it cannot
// listen, said there too.
bool serve_status_page(StatusServer *server, const std::string &http, std::vector<std::string> *said = nullptr);

// The page, one HTML file with its script and style.
extern const char kStatusPage[];

}  // namespace station
