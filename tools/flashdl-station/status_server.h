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
// ever, and its pool queues connections without end. Both are bounded here:
//  - a fixed number of clients (Limits::clients workers); a connection
//    beyond them is answered "503" and closed at once, never queued
//    behind the others;
//  - each connection waits at most Limits::idle_ms for its next request,
//    and serves at most Limits::requests_per_connection;
//  - a request (line and headers) must arrive whole within
//    Limits::request_ms of its first byte and within Limits::request_bytes;
//    GET has no body, and one is never read;
//  - a response must be taken by the client within Limits::write_ms.
// The server's threads take no signals: those are the station's.
#pragma once
#include <memory>
#include <string>

#include "board.h"

namespace station {

struct HttpLimits {
    size_t clients = 64;
    int idle_ms = 5000;
    int requests_per_connection = 100;
    int request_ms = 2000;
    size_t request_bytes = 16384;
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
// is (and that other machines can reach it, unless it is the loopback);
// false when it cannot listen, said there too.
bool serve_status_page(StatusServer *server, const std::string &http);

// The page, one HTML file with its script and style.
extern const char kStatusPage[];

}  // namespace station
