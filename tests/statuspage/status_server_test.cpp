// The status server: its pages, read-only, and its bounds: idle clients, a
// client that trickles its request, too many clients and too big a request
// never keep the page from the others.
#include "status_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace station {
namespace {

using Clock = std::chrono::steady_clock;

// The server is given its clock as a function. A fixed one lets a test build the very snapshot
// that /status was made from.
double fixed_now() { return 42; }

// Returns as soon as the kernel has completed the connection, which can be before the server has
// accepted it; the client limit test has to allow for that. The caller closes the socket.
int connect_to(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << "port " << port;
    return s;
}

// The text has to go out in one send. MSG_NOSIGNAL makes a connection closed by the server an
// error here, where a SIGPIPE would end the whole test program. The ASSERT leaves only this
// function, not the test that called it.
void send_all(int s, const std::string &text)
{
    ASSERT_EQ(send(s, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// What the server sends until it closes, or until LIMIT passes.
std::string read_until_closed(int s, std::chrono::milliseconds limit, bool *closed = nullptr)
{
    std::string all;
    Clock::time_point end = Clock::now() + limit;
    for (;;) {
        // Worked out again on every round, so the limit covers the whole read and a server that
        // keeps sending can't extend it.
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        pollfd p{s, POLLIN, 0};
        // Time used up, or a failed poll: the loop ends and the connection counts as still open.
        if (left <= 0 || poll(&p, 1, left) <= 0)
            break;
        char b[8192];
        ssize_t n = recv(s, b, sizeof b, 0);
        // Zero is an orderly close and a negative value an error such as a reset; either way the
        // server has ended the connection.
        if (n <= 0) {
            if (closed)
                *closed = true;
            return all;
        }
        all.append(b, static_cast<size_t>(n));
    }
    if (closed)
        *closed = false;
    return all;
}

// A status of 0 means that no well-formed answer came.
struct Reply {
    int status = 0;
    std::string head, body;
    double seconds = 0;
};

// One request on a connection of its own. It asks for Connection: close, so the end of the answer
// is the end of the connection and no length has to be parsed. Extra headers must each bring their
// own \r\n.
Reply request(int port, const std::string &method, const std::string &path, const std::string &headers = "")
{
    Clock::time_point began = Clock::now();
    int s = connect_to(port);
    send_all(s, method + " " + path + " HTTP/1.1\r\nHost: station\r\n" + headers + "Connection: close\r\n\r\n");
    std::string all = read_until_closed(s, std::chrono::seconds(10));
    close(s);
    Reply r;
    r.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    size_t split = all.find("\r\n\r\n");
    // "HTTP/1.1 " is 9 characters, so in "HTTP/1.1 200 OK" the status is the 3 characters from
    // position 9. Without that start or the blank line after the headers, the status stays 0.
    if (all.compare(0, 9, "HTTP/1.1 ") != 0 || split == std::string::npos)
        return r;
    r.status = std::stoi(all.substr(9, 3));
    r.head = all.substr(0, split);
    r.body = all.substr(split + 4);
    return r;
}

// A board and a running server on it. The board is declared first because the server is
// constructed with it; members are destroyed in reverse order, so the server goes before its
// board.
struct Served {
    Board board{"2026-12-25T18:00:00Z"};
    StatusServer server;
    explicit Served(HttpLimits limits = HttpLimits()) : server(board, fixed_now, limits)
    {
        // Port 0 lets the system choose a free one, which port() then gives, so tests don't
        // collide. An empty string from start() means success.
        EXPECT_EQ(server.start("127.0.0.1", 0), "");
    }
    int port() const { return server.port(); }
};

TEST(StatusServer, ServesThePageTheStatusAndTheRecords)
{
    Served s;
    s.board.add_port("/dev/ttyUSB0", "/dev/ttyUSB0");
    s.board.detecting("/dev/ttyUSB0", 40);
    Ending e;
    e.record = R"({"device":"/dev/ttyUSB0","success":false})";
    e.reason = "Time out";
    s.board.ended("/dev/ttyUSB0", e, 41);

    Reply page = request(s.port(), "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.head.find("Content-Type: text/html"), std::string::npos);
    EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
    // The page fetches /status itself, so it must contain that call.
    EXPECT_NE(page.body.find("fetch(\"/status\""), std::string::npos);
    // Nothing from elsewhere: no address, no linked file, no markup from text.
    for (const char *outside : {"http:", "https:", "src=", "href=", "@import", "url(", "innerHTML", "outerHTML",
                                "insertAdjacentHTML", "document.write"})
        EXPECT_EQ(page.body.find(outside), std::string::npos) << outside;

    Reply status = request(s.port(), "GET", "/status");
    EXPECT_EQ(status.status, 200);
    EXPECT_NE(status.head.find("Content-Type: application/json"), std::string::npos);
    // Compared as parsed JSON with a snapshot for the same fixed time, so the server must neither
    // add nor lose anything.
    EXPECT_EQ(nlohmann::ordered_json::parse(status.body), to_json(s.board.snapshot(fixed_now())));

    Reply records = request(s.port(), "GET", "/records");
    EXPECT_EQ(records.status, 200);
    // The records go out byte for byte as the board gives them.
    EXPECT_EQ(records.body, s.board.records());

    EXPECT_EQ(request(s.port(), "HEAD", "/status").status, 200);
    EXPECT_EQ(request(s.port(), "GET", "/nothing").status, 404);
}

// The library would build every part a Range asks for in memory, however
// many overlap: a few kilobytes asked, megabytes held per connection.
TEST(StatusServer, ARangeIsAnsweredWithTheWholeBody)
{
    Served s;
    s.board.add_port("/dev/ttyUSB0", "/dev/ttyUSB0");
    Ending e;
    e.record = R"({"device":"/dev/ttyUSB0","success":true})";
    s.board.ended("/dev/ttyUSB0", e, 41);
    // 2721 ranges, each asking for the whole body, in a value of 8168 bytes: 8 for "bytes=0-" and
    // 3 for each of the 2720 others.
    std::string overlapping = "bytes=0-";
    for (int i = 0; i < 2720; i++)
        overlapping += ",0-";
    for (const char *path : {"/", "/records"}) {
        Reply whole = request(s.port(), "GET", path);
        ASSERT_EQ(whole.status, 200) << path;
        // The server must not offer ranges either, since it does not serve them.
        EXPECT_EQ(whole.head.find("Accept-Ranges: bytes"), std::string::npos) << whole.head;
        for (const std::string &range : {std::string("bytes=0-9"), std::string("bytes=-5"), overlapping}) {
            Reply r = request(s.port(), "GET", path, "Range: " + range + "\r\n");
            EXPECT_EQ(r.status, 200) << path << " " << range.substr(0, 20);
            EXPECT_EQ(r.body.size(), whole.body.size()) << path << " " << range.substr(0, 20);
            // Compared inside EXPECT_TRUE so that a failure doesn't print two whole pages.
            EXPECT_TRUE(r.body == whole.body) << path << " " << range.substr(0, 20);
        }
        // Refused by the library before routing, its short answer unmultiplied.
        Reply bad = request(s.port(), "GET", path, "Range: " + overlapping + ",x\r\n");
        // The "x" at the end is no range, which makes the whole header malformed.
        EXPECT_EQ(bad.status, 416) << path;
        EXPECT_LT(bad.body.size(), 200u) << path;
    }
}

// The body of a request is never read, so what it holds would be taken for
// the next request: after a request that declares one, and after a refused
// one, the connection ends with its answer.
TEST(StatusServer, ARequestWithABodyOrRefusedEndsItsConnection)
{
    HttpLimits l;
    // A minute, far beyond the 3 seconds waited below, so a connection seen to close was closed
    // because of its request and not for being idle.
    l.idle_ms = 60000;
    Served s(l);
    // A complete request in itself: if the server went on to read it as the next one, a second
    // answer would appear.
    const std::string hidden = "GET /records HTTP/1.1\r\nHost: station\r\n\r\n";
    const std::string length = "Content-Length: " + std::to_string(hidden.size()) + "\r\n";
    // The cases are a body announced by length or by transfer encoding, with methods that are
    // allowed and one that is not, a refused method without a declared body, and a request line
    // that can't be parsed.
    struct Case {
        std::string head;
        int status;
    } cases[] = {
        {"POST /x HTTP/1.1\r\nHost: station\r\n" + length + "\r\n", 405},
        {"GET /status HTTP/1.1\r\nHost: station\r\n" + length + "\r\n", 200},
        {"GET /status HTTP/1.1\r\nHost: station\r\nTransfer-Encoding: chunked\r\n\r\n", 200},
        {"HEAD /status HTTP/1.1\r\nHost: station\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 200},
        {"DELETE /status HTTP/1.1\r\nHost: station\r\n\r\n", 405},
        {"GET\r\nHost: station\r\n\r\n", 400},
    };
    for (const Case &c : cases) {
        int sock = connect_to(s.port());
        // Sent together, so the hidden request is already waiting when the first one is answered.
        send_all(sock, c.head + hidden);
        bool closed = false;
        std::string all = read_until_closed(sock, std::chrono::seconds(3), &closed);
        close(sock);
        std::string first = c.head.substr(0, c.head.find('\r'));
        EXPECT_TRUE(closed) << first << ": still open";
        // Twelve characters are the version, the space and the three digits of the status.
        EXPECT_EQ(all.compare(0, 12, "HTTP/1.1 " + std::to_string(c.status)), 0) << first << ": " << all.substr(0, 40);
        // The search starts at 1 to pass over the first answer's own status line.
        EXPECT_EQ(all.find("HTTP/1.1 ", 1), std::string::npos) << first << ": answered twice";
        EXPECT_NE(all.find("Connection: close"), std::string::npos) << first << ": " << all;
    }
}

// Each method other than GET and HEAD gets 405, with the two allowed ones named in the Allow
// header.
TEST(StatusServer, IsReadOnly)
{
    Served s;
    for (const char *method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
        Reply r = request(s.port(), method, "/status");
        EXPECT_EQ(r.status, 405) << method;
        EXPECT_NE(r.head.find("Allow: GET, HEAD"), std::string::npos) << method;
    }
}

TEST(StatusServer, OutsideTextIsValidJsonWhateverItHolds)
{
    Served s;
    // Markup, a quote, a control character and two bytes that can't occur in UTF-8. JSON text must
    // be valid UTF-8, so a serializer left to its strict mode would throw on these.
    std::string device = "/dev/tty<script>alert(1)</script>\"\x01\xff\xfe";
    s.board.add_port(device, device);
    Ending e;
    // Two continuation bytes with no lead byte before them: broken UTF-8 of another kind, in a
    // field of the ending.
    e.reason = "modem said \x80\x81";
    s.board.ended(device, e, 1);
    Reply r = request(s.port(), "GET", "/status");
    ASSERT_EQ(r.status, 200);
    // parse() throws on invalid JSON, which fails the test.
    nlohmann::json j = nlohmann::json::parse(r.body);
    // Only the plain start is compared, which leaves open what stands in for the bytes that can't
    // be kept.
    EXPECT_EQ(j["tiles"][0]["device"].get<std::string>().substr(0, 8), "/dev/tty");
}

// The station's case: 50 connections that say nothing and one that
// trickles its request keep neither the page nor /status from answering.
TEST(StatusServer, IdleClientsAndASlowlorisLeaveThePageAnswering)
{
    Served s;
    std::vector<int> idle;
    for (int i = 0; i < 50; i++)
        idle.push_back(connect_to(s.port()));
    int slow = connect_to(s.port());
    // A request line without the blank line that ends the headers, so the server has to go on
    // waiting for more.
    send_all(slow, "GET /status HTTP/1.1\r\n");
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        // At most 200 bytes, 20 ms apart, about 4 seconds in all. The thread also ends when told
        // to, or when the server cuts the connection and the send fails.
        for (int i = 0; trickling && i < 200; i++) {
            if (send(slow, "X", 1, MSG_NOSIGNAL) != 1)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    for (int round = 0; round < 3; round++)
        for (const char *path : {"/", "/status"}) {
            Reply r = request(s.port(), "GET", path);
            EXPECT_EQ(r.status, 200) << path;
            // request() itself would wait up to 10 seconds, so a page that is merely late has to
            // be caught by its time.
            EXPECT_LT(r.seconds, 1.0) << path << " took " << r.seconds << " s";
        }
    trickling = false;
    // Joined before the socket is closed: the thread would otherwise send on a descriptor that is
    // closed or already used for something else.
    trickle.join();
    for (int c : idle)
        close(c);
    close(slow);
}

TEST(StatusServer, ASlowRequestIsCutAtItsDeadline)
{
    HttpLimits l;
    l.request_ms = 1000;
    Served s(l);
    int slow = connect_to(s.port());
    Clock::time_point began = Clock::now();
    bool closed = false;
    // A byte every 50 ms, each well within any per-byte timeout.
    for (int i = 0; i < 100 && !closed; i++) {
        if (send(slow, "X", 1, MSG_NOSIGNAL) != 1)
            break;
        // Serves as the 50 ms pause between bytes and also notices when the server closes.
        read_until_closed(slow, std::chrono::milliseconds(50), &closed);
    }
    double took = std::chrono::duration<double>(Clock::now() - began).count();
    EXPECT_TRUE(closed) << "a trickled request was still open after " << took << " s";
    // Its deadline is for the whole request, not for each byte.
    EXPECT_LT(took, l.request_ms / 1000.0 + 0.7) << "cut only after " << took << " s";
    close(slow);
}

TEST(StatusServer, AnIdleConnectionIsClosedAfterTheIdleTime)
{
    HttpLimits l;
    // The client sends nothing at all. The 5 seconds allowed below are only an upper bound for a
    // slow machine.
    l.idle_ms = 200;
    Served s(l);
    int c = connect_to(s.port());
    bool closed = false;
    read_until_closed(c, std::chrono::seconds(5), &closed);
    EXPECT_TRUE(closed);
    close(c);
}

TEST(StatusServer, AKeptAliveConnectionServesRequestsUpToItsLimit)
{
    HttpLimits l;
    // This is also the max=3 expected in the Keep-Alive header; the timeout of 5 there comes from
    // limits left at their defaults.
    l.requests_per_connection = 3;
    Served s(l);
    int c = connect_to(s.port());
    std::string all;
    // Sent one after the other without waiting for answers, and without asking for a close, so it
    // is the server that has to end the connection after the third.
    for (int i = 0; i < 3; i++)
        send_all(c, "GET /status HTTP/1.1\r\nHost: station\r\n\r\n");
    bool closed = false;
    all = read_until_closed(c, std::chrono::seconds(5), &closed);
    EXPECT_TRUE(closed);
    size_t replies = 0;
    // Counts the status lines in everything received, as the three answers follow each other in
    // one stream.
    for (size_t at = all.find("HTTP/1.1 200"); at != std::string::npos; at = all.find("HTTP/1.1 200", at + 1))
        replies++;
    EXPECT_EQ(replies, 3u);
    EXPECT_NE(all.find("Connection: close"), std::string::npos);
    // What the client is told is what the server keeps to.
    EXPECT_NE(all.find("Keep-Alive: timeout=5, max=3\r\n"), std::string::npos) << all;
    close(c);
}

TEST(StatusServer, AClientBeyondTheLimitIsTurnedAwayAtOnce)
{
    HttpLimits l;
    // A small limit, so that a few connections that send nothing fill it.
    l.clients = 4;
    Served s(l);
    std::vector<int> held;
    for (size_t i = 0; i < l.clients; i++)
        held.push_back(connect_to(s.port()));
    // The held ones are taken by the workers before the next arrives.
    Reply first;
    // Up to three tries, because the held connections may not all have been accepted when the
    // first request arrives, and that one could still be served.
    for (int i = 0; i < 3 && first.status != 503; i++)
        first = request(s.port(), "GET", "/status");
    EXPECT_EQ(first.status, 503);
    // Turned away means answered with 503 at once, not left waiting for a place.
    EXPECT_LT(first.seconds, 1.0);
    for (int c : held)
        close(c);
    // Freed: served again, within the workers' own bounded waits.
    Reply again;
    // The server notices the closed connections in its own time, so the request is repeated until
    // a place is free. Each try is a new connection.
    for (int i = 0; i < 200 && again.status != 200; i++)
        again = request(s.port(), "GET", "/status");
    EXPECT_EQ(again.status, 200);
}

TEST(StatusServer, ARequestTooBigIsRefused)
{
    HttpLimits l;
    Served s(l);
    int c = connect_to(s.port());
    std::string big = "GET /status HTTP/1.1\r\n";
    // Goes 4096 bytes past the limit with complete header lines but no final blank line, so it is
    // the size that ends the request, not its end.
    while (big.size() < l.request_bytes + 4096)
        big += "X-Padding: " + std::string(100, 'a') + "\r\n";
    // Not send_all(): the server may close before it has taken everything, and a short or failed
    // send is no error here.
    send(c, big.data(), big.size(), MSG_NOSIGNAL);
    bool closed = false;
    std::string reply = read_until_closed(c, std::chrono::seconds(5), &closed);
    EXPECT_TRUE(closed);
    // Only a 200 is ruled out. When a server closes with input still unread, TCP may reset the
    // connection and the answer can be lost on its way.
    EXPECT_EQ(reply.find("HTTP/1.1 200"), std::string::npos) << reply;
    close(c);
}

TEST(StatusServer, StopsPromptlyWithClientsHoldingIt)
{
    // On the heap, so the server and its board can be handed to the stopping thread by reference
    // and outlive it.
    auto s = std::make_unique<Served>();
    std::vector<int> idle;
    for (int i = 0; i < 10; i++)
        idle.push_back(connect_to(s->port()));
    int slow = connect_to(s->port());
    send_all(slow, "GET / HTTP/1.1\r\n");
    // Run in another thread so that a stop() that hangs can be noticed after 3 seconds.
    auto stopped = std::async(std::launch::async, [&] { s->server.stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(3)), std::future_status::ready)
        << "stop() is held by the clients";
    stopped.wait();
    // The clients are closed only after stop() has returned; closing them earlier would release
    // the very connections that are meant to hold it.
    for (int c : idle)
        close(c);
    close(slow);
}

TEST(StatusServer, ASecondServerOnTheSamePortIsRefused)
{
    Served first;
    Board board;
    StatusServer second(board, fixed_now);
    // The error comes back as text from start(). It must not share the port, or clients could
    // reach either of two boards.
    EXPECT_NE(second.start("127.0.0.1", first.port()), "");
    // The failed attempt leaves the first server working.
    EXPECT_EQ(request(first.port(), "GET", "/status").status, 200);
}

TEST(StatusServer, AnAddressThatDoesNotResolveIsSaidSo)
{
    // The names under .invalid are reserved and don't resolve. Port 0 and a fixed port must give
    // the same message, with the host in it.
    for (int port : {0, 8080}) {
        Board board;
        StatusServer server(board, fixed_now);
        std::string why = server.start("nosuchhost.invalid", port);
        EXPECT_NE(why.find("nosuchhost.invalid: the address does not resolve"), std::string::npos) << why;
    }
}

TEST(StatusServer, AnAddressIsAddressColonPort)
{
    // An IPv6 address needs brackets, which are not part of the host given back: "::1:8080" is
    // refused because its last colon could belong to the address. Ports run from 0 to 65535, with
    // nothing after the digits, and neither host nor port may be empty.
    struct Case {
        const char *text;
        bool ok;
        const char *host;
        int port;
    } cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080}, {"localhost:0", true, "localhost", 0},
        {"[::1]:8080", true, "::1", 8080},           {"0.0.0.0:65535", true, "0.0.0.0", 65535},
        {"127.0.0.1", false, "", 0},                 {":8080", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},           {"127.0.0.1:80x", false, "", 0},
        {"127.0.0.1:", false, "", 0},                {"::1:8080", false, "", 0},
    };
    for (const Case &c : cases) {
        std::string host, why;
        // Starts at a value that is no port, so a good address that left it unset would be caught.
        int port = -1;
        EXPECT_EQ(parse_http_address(c.text, &host, &port, &why), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        } else {
            // A refusal must come with a reason to show the user.
            EXPECT_FALSE(why.empty()) << c.text;
        }
    }
    EXPECT_TRUE(is_loopback("127.0.0.1"));
    EXPECT_TRUE(is_loopback("::1"));
    // An IPv4 address written as IPv6 is judged by the IPv4 address inside it.
    EXPECT_TRUE(is_loopback("::ffff:127.0.0.1"));
    EXPECT_FALSE(is_loopback("::ffff:192.0.2.1"));
    // This means every interface of the machine, so it is reachable from outside and is not
    // loopback.
    EXPECT_FALSE(is_loopback("0.0.0.0"));
    EXPECT_FALSE(is_loopback("192.0.2.1"));
}

}  // namespace
}  // namespace station
