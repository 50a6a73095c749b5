// The com port control device: the I/O-free decoder and client, and the
// port (InitCOM and the comm functions) against a server in this process.
#include <poll.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "DL.h"
#include "comm_control.h"
#include "reasons.h"
#include "rfc2217.h"
#include "rfc2217_client.h"
#include "run_events.h"
#include "rfc2217/fake_server.h"
#include "support/script_endpoint.h"

using namespace flashdl;
using namespace flashdl::test;
using namespace flashdl::comm::telnet;
using comm::Rfc2217Client;
using Bytes = std::vector<uint8_t>;

namespace {

// ---- the decoder

struct Heard : Sink {
    std::string log;
    void on_data(uint8_t b) override { log += "d" + std::to_string(b) + " "; }
    void on_option(uint8_t verb, uint8_t option) override
    {
        log += "o" + std::to_string(verb) + ":" + std::to_string(option) + " ";
    }
    void on_com_port(uint8_t command, const uint8_t *value, size_t n) override
    {
        log += "c" + std::to_string(command) + "[";
        for (size_t i = 0; i < n; i++)
            log += std::to_string(value[i]) + (i + 1 < n ? "," : "");
        log += "] ";
    }
};

TEST(Rfc2217Decoder, SequencesMeanTheSameInAnyPieces)
{
    const Bytes long_sb = [] {
        Bytes b = {kIac, kSb, kComPort, 107};
        b.insert(b.end(), kMaxSubnegotiation + 10, 1);
        b.insert(b.end(), {kIac, kSe, 'z'});
        return b;
    }();
    struct Case {
        const char *what;
        Bytes in;
        std::string heard;
    } cases[] = {
        {"data, IAC IAC is 255", {'a', kIac, kIac, 'b'}, "d97 d255 d98 "},
        {"an option verb", {kIac, kDo, kComPort, 'x'}, "o253:44 d120 "},
        {"a com port command, IAC doubled in its value",
         {kIac, kSb, kComPort, 101, 0, kIac, kIac, 0, 1, kIac, kSe},
         "c101[0,255,0,1] "},
        {"another option's subnegotiation is dropped", {kIac, kSb, 24, 1, kIac, kSe, 'q'}, "d113 "},
        {"NOP, GA and a stray SE are dropped", {kIac, 241, kIac, 249, kIac, kSe, 'k'}, "d107 "},
        {"an IAC that is no SE ends a subnegotiation unheard", {kIac, kSb, kComPort, 107, kIac, kWill, 3, 'y'},
         "o251:3 d121 "},
        {"too long a subnegotiation is dropped whole", long_sb, "d122 "},
        {"an empty one is nothing", {kIac, kSb, kComPort, kIac, kSe}, ""},
        {"truncated: nothing, no crash", {kIac, kSb, kComPort, 107, 0x30, kIac}, ""},
    };
    for (const Case &c : cases) {
        for (size_t cut = 0; cut <= c.in.size(); cut++) {
            Heard h;
            Decoder d(&h);
            d.feed(c.in.data(), cut);
            d.feed(c.in.data() + cut, c.in.size() - cut);
            EXPECT_EQ(h.log, c.heard) << c.what << ", cut at " << cut;
        }
    }
}

// ---- the client, I/O-free

// What the client has for the server, taken whole (as a socket that takes
// everything), decoded.
std::string take(Rfc2217Client &c)
{
    Heard h;
    Decoder d(&h);
    d.feed(c.wire(), c.wire_size());
    c.wire_taken(c.wire_size());
    return h.log;
}

void feed(Rfc2217Client &c, const Bytes &b) { c.receive(b.data(), b.size()); }

const Bytes kSer2netGreeting = {kIac, kWill, kSuppressGoAhead, kIac, kDo, kSuppressGoAhead, kIac, kWill, 1,
                                kIac, kDont, 1, kIac, kDo, kBinary, kIac, kWill, kBinary, kIac, kDo, kComPort};

TEST(Rfc2217Client, NegotiatesAsSer2netDoesWithoutLooping)
{
    Rfc2217Client c;
    EXPECT_EQ(take(c), "o251:0 o253:0 o251:3 o253:3 o251:44 ");
    feed(c, kSer2netGreeting);
    // Only ECHO is answered (refused); the rest was asked for already. The
    // masks follow the com port option.
    EXPECT_EQ(take(c), "o254:1 c11[51] c10[30] ");
    EXPECT_EQ(c.state(), Rfc2217Client::State::negotiating);
    feed(c, {kIac, kSb, kComPort, 107, 0x10, kIac, kSe});
    EXPECT_EQ(c.state(), Rfc2217Client::State::ready);
    EXPECT_TRUE(c.cts());
    EXPECT_FALSE(c.dsr());
    EXPECT_EQ(c.take_events(), 0u) << "what the lines did before the port was there";
    // The same offers again change nothing and are not answered.
    feed(c, kSer2netGreeting);
    EXPECT_EQ(take(c), "o254:1 ");
}

TEST(Rfc2217Client, ARefusalAtAnyTimeEndsTheSession)
{
    struct Case {
        Bytes refusal;
        const char *why;
    } cases[] = {
        {{kIac, kDont, kComPort}, "does not offer com port control"},
        {{kIac, kWont, kBinary}, "refuses binary"},
        {{kIac, kDont, kBinary}, "refuses binary"},
    };
    for (const Case &c : cases) {
        for (bool later : {false, true}) {
            Rfc2217Client cl;
            if (later)
                feed(cl, kSer2netGreeting), feed(cl, {kIac, kSb, kComPort, 107, 0x30, kIac, kSe});
            feed(cl, c.refusal);
            EXPECT_EQ(cl.state(), Rfc2217Client::State::refused);
            EXPECT_THAT(cl.refusal(), testing::HasSubstr(c.why));
        }
    }
    Rfc2217Client cl;
    feed(cl, {kIac, kDont, kSuppressGoAhead, kIac, kWont, kSuppressGoAhead});
    EXPECT_NE(cl.state(), Rfc2217Client::State::refused) << "go-ahead may stay";
}

TEST(Rfc2217Client, TheServersOtherWordsAreKept)
{
    Rfc2217Client c;
    feed(c, kSer2netGreeting);
    feed(c, {kIac, kSb, kComPort, 107, 0x30, kIac, kSe});
    ASSERT_EQ(c.state(), Rfc2217Client::State::ready);
    struct Case {
        Bytes words;
        uint32_t errors;
        bool suspended;
    } cases[] = {
        {{kIac, kSb, kComPort, 106, kLineOverrun | kLineFraming, kIac, kSe}, 0x0002 | 0x0008, false},
        {{kIac, kSb, kComPort, 106, kLineParity | kLineBreak, kIac, kSe}, 0x0004 | 0x0010, false},
        {{kIac, kSb, kComPort, 108, kIac, kSe}, 0, true},
        {{kIac, kSb, kComPort, 109, kIac, kSe}, 0, false},
        // A request to the client, an answer without its value: nothing.
        {{kIac, kSb, kComPort, 7, 0x00, kIac, kSe, kIac, kSb, kComPort, 107, kIac, kSe}, 0, false},
    };
    for (const Case &k : cases) {
        feed(c, k.words);
        EXPECT_EQ(c.take_errors(), k.errors);
        EXPECT_EQ(c.suspended(), k.suspended);
        EXPECT_TRUE(c.cts() && c.dsr());
    }
    Bytes baud;
    feed(c, {kIac, kSb, kComPort, 101, 0, 1, 0xC2, 0, kIac, kSe});
    ASSERT_TRUE(c.answer(kSetBaudRate, &baud));
    EXPECT_EQ(baud, (Bytes{0, 1, 0xC2, 0}));
}

TEST(Rfc2217Client, DataOutCountsOnlyTheHostsBytes)
{
    Rfc2217Client c;
    feed(c, kSer2netGreeting);
    take(c);
    const uint8_t data[] = {'a', 'b', 0xFF, 'c', 'd'};
    c.write(data, 5);
    c.configure(LineSettings(), true);  // a command behind the data
    const size_t wire = c.wire_size();
    EXPECT_EQ(c.data_not_out(0), 5u);
    // The socket takes 3 bytes: "ab" and half the doubled IAC.
    c.wire_taken(3);
    EXPECT_EQ(c.data_not_out(0), 3u);
    c.wire_taken(1);
    EXPECT_EQ(c.data_not_out(2), 3u) << "two still in the socket";
    EXPECT_EQ(c.data_not_out(0), 2u);
    // A purge drops the data not yet taken and keeps the command.
    c.purge(true, false);
    EXPECT_EQ(c.data_not_out(0), 0u);
    std::string rest = take(c);
    EXPECT_THAT(rest, testing::StartsWith("c1[0,1,194,0] c2[8] c3[1] c4[1] c5[3] c12[2]"));
    EXPECT_LT(wire, 100u);
}

TEST(Rfc2217Client, APurgeCutsARunOfDataWhereTheSocketStoppedTakingIt)
{
    Rfc2217Client c;
    feed(c, kSer2netGreeting);
    take(c);
    const std::string image(1000, 'S');
    c.write(reinterpret_cast<const uint8_t *>(image.data()), image.size());
    c.wire_taken(300);
    ASSERT_EQ(c.data_not_out(300), 1000u);
    c.purge(true, false);
    EXPECT_EQ(c.data_not_out(300), 300u) << "only what the socket holds is still to go";
    EXPECT_EQ(c.data_not_out(0), 0u);
    std::string rest = take(c);
    EXPECT_EQ(rest.find("d83"), std::string::npos) << "the image's untaken bytes went on: " << rest.substr(0, 60);
    EXPECT_THAT(rest, testing::StartsWith("c12[2]"));
}

// ---- the port against the server in this process

class Rfc2217Port : public ::testing::Test {
protected:
    void SetUp() override { memset(Com, 0, sizeof Com); }
    void TearDown() override
    {
        for (int i = 0; i < COM_PORTS; i++)
            CloseCOM(i);
        comm::rfc2217_set_open_bound(0);
        comm_reset();
        memset(Com, 0, sizeof Com);
    }
    static void map(const std::string &address) { map_ports("rfc2217://" + address); }
    static HANDLE h() { return Com[0].handler; }
    static COMSTAT stat()
    {
        COMSTAT s = {};
        DWORD e;
        ClearCommError(h(), &e, &s);
        return s;
    }
    // Looks at the port until `done`, at most 5 s: the bytes cross a real socket.
    template <class F>
    static bool until(F done)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            poll(nullptr, 0, 1);
        }
        return true;
    }
    static bool has(FakeServer &s, const FakeServer::Command &c)
    {
        for (const auto &k : s.commands())
            if (k == c)
                return true;
        return false;
    }
    static auto command_seen(FakeServer::Command c)
    {
        return [c](FakeServer &s) { return has(s, c); };
    }
};

TEST_F(Rfc2217Port, AnOpenThatCannotCompleteIsAnAbsentPortWithItsReason)
{
    comm::rfc2217_set_open_bound(300 * kMs);
    auto with = [](std::function<void(Behaviour &)> change) {
        Behaviour b;
        change(b);
        return b;
    };
    FakeServer refuses_com_port(with([](Behaviour &b) { b.com_port = false; }));
    FakeServer refuses_binary(with([](Behaviour &b) { b.binary = false; }));
    FakeServer silent(with([](Behaviour &b) { b.negotiate = false; }));
    FakeServer closes(with([](Behaviour &b) { b.close_at_once = true; }));
    FakeServer busy(with([](Behaviour &b) { b.turn_away = "Port already in use\r\n"; }));
    std::string nobody;
    {
        FakeServer gone;  // a port that was free a moment ago
        nobody = gone.address();
    }
    struct Case {
        std::string address, reason;
    } cases[] = {
        {refuses_com_port.address(), "does not offer com port control"},
        {refuses_binary.address(), "refuses binary transmission"},
        {silent.address(), "did not complete the com port control (RFC 2217) negotiation within 0.3 s"},
        {closes.address(), "closed the connection during the negotiation"},
        {busy.address(), "closed the connection during the negotiation: it said \"Port already in use\""},
        {nobody, "connection refused"},
        {"nosuchhost.invalid:7000", "does not resolve"},
    };
    for (const Case &c : cases) {
        map(c.address);
        for (int attempt = 0; attempt < 2; attempt++) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 0) << c.address;
            EXPECT_EQ(Com[0].ErrorCode, -6);
            std::string err = testing::internal::GetCapturedStderr();
            if (attempt == 0) {
                EXPECT_THAT(err, testing::StartsWith("flashdl: COM1 (rfc2217://" + c.address + "): "));
                EXPECT_THAT(err, testing::HasSubstr(c.reason));
            } else {
                EXPECT_EQ(err, "") << "told once";
            }
            // The window has it every time, as for a tty: beneath its boxes.
            EXPECT_THAT(port_reasons(), testing::ElementsAre(testing::AllOf(
                                            testing::StartsWith("COM1 (rfc2217://" + c.address + "): "),
                                            testing::HasSubstr(c.reason))));
        }
        EXPECT_EQ(comm_handle_count(), 0u);
    }
}

TEST_F(Rfc2217Port, ANameIsLookedUpAndEachOfItsAddressesTried)
{
    FakeServer s;  // on 127.0.0.1 only: localhost's ::1, if it comes first, refuses
    map("localhost:" + s.address().substr(s.address().find(':') + 1));
    EXPECT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
    EXPECT_EQ(s.connections(), 1);
}

TEST_F(Rfc2217Port, EachSettingGoesAsItsCommand)
{
    FakeServer s;
    map(s.address());
    using C = FakeServer::Command;
    // The start-up probe: 5 data bits and one and a half stop bits.
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 1, 0, 0), 1);
    const C probe[] = {{1, {0, 1, 0xC2, 0}}, {2, {5}}, {3, {1}}, {4, {3}}, {5, {3}}, {5, {8}}, {5, {11}},
                       {12, {2}}, {12, {1}}, {11, {0x33}}, {10, {0x1E}}};
    for (const C &c : probe)
        EXPECT_TRUE(s.wait_for(command_seen(c))) << int(c.first) << " " << int(c.second[0]);
    EXPECT_FALSE(stat().fCtsHold);
    ASSERT_EQ(SetFlow(0, 0), 1);
    EXPECT_TRUE(s.wait_for(command_seen({5, {1}})));

    // Each later change alone, as the system and the comm functions ask for it.
    s.forget();
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
    EXPECT_EQ(s.connections(), 2) << "InitCOM on an open port opens it afresh";
    EXPECT_TRUE(s.wait_for(command_seen({4, {1}})));
    // The old connection's close and the new one's InitCOM each end with it.
    EXPECT_TRUE(s.wait_for([](FakeServer &f) {
        int n = 0;
        for (const auto &k : f.commands())
            n += k == C{12, {1}};
        return n == 2;
    }));
    auto dcb = [](std::function<void(DCB *)> change) {
        return [change] {
            DCB d;
            GetCommState(h(), &d);
            change(&d);
            SetCommState(h(), &d);
        };
    };
    struct Step {
        std::function<void()> act;
        std::vector<C> commands;
    } steps[] = {
        {dcb([](DCB *d) { d->BaudRate = 256000; }), {{1, {0, 3, 0xE8, 0}}}},
        {dcb([](DCB *d) { d->Parity = ODDPARITY; }), {{3, {2}}}},
        {dcb([](DCB *d) { d->Parity = EVENPARITY; }), {{3, {3}}}},
        {dcb([](DCB *d) { d->Parity = MARKPARITY; }), {{3, {4}}}},
        {dcb([](DCB *d) { d->Parity = SPACEPARITY; }), {{3, {5}}}},
        {dcb([](DCB *d) { d->ByteSize = 7, d->StopBits = TWOSTOPBITS; }), {{2, {7}}, {4, {2}}}},
        {dcb([](DCB *d) { d->fOutxCtsFlow = 0; }), {{5, {1}}}},
        {[] { PurgeComm(h(), PURGE_TXCLEAR | PURGE_RXCLEAR); }, {{12, {3}}}},
        {[] { EscapeCommFunction(h(), CLRDTR); }, {{5, {9}}}},
        {[] { EscapeCommFunction(h(), CLRRTS); }, {{5, {12}}}},
        {[] { EscapeCommFunction(h(), SETRTS); }, {{5, {11}}}},
        // The control block says DTR on: setting it turns DTR back on.
        {dcb([](DCB *) {}), {{5, {8}}}},
    };
    for (Step &st : steps) {
        s.forget();
        st.act();
        const C &last = st.commands.back();
        EXPECT_TRUE(s.wait_for(command_seen(last))) << int(last.first) << " " << int(last.second[0]);
        EXPECT_EQ(s.commands(), st.commands) << "only what changed, after " << int(last.first);
    }
}

TEST_F(Rfc2217Port, IacIsDoubledBothWaysAndTheWriteEndsWhenAllIsOut)
{
    FakeServer s;
    map(s.address());
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
    std::string all;
    for (int i = 0; i < 256; i++)
        all.push_back(static_cast<char>(i));
    std::string big = all;
    while (big.size() < 300000)
        big += all;
    DWORD n = 0;
    BOOL at_once = WriteFile(h(), big.data(), DWORD(big.size()), &n, &Com[0].o_tx);
    ASSERT_TRUE(at_once || GetLastError() == ERROR_IO_PENDING);
    EXPECT_TRUE(until([&] { return GetOverlappedResult(h(), &Com[0].o_tx, &n, FALSE); }));
    EXPECT_EQ(n, big.size());
    EXPECT_EQ(stat().cbOutQue, 0u);
    EXPECT_TRUE(s.wait_for([&](FakeServer &f) { return f.data().size() >= big.size(); }));
    EXPECT_EQ(s.data(), big);

    // From the server: an IAC IAC split between two sends is one 255.
    s.send({'A', kIac});
    s.send({kIac, 'B'});
    EXPECT_TRUE(until([] { return stat().cbInQue == 3; }));
    char buf[8];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h(), buf, sizeof buf, &got, &Com[0].o_rx));
    EXPECT_EQ(std::string(buf, got), "A\xFF" "B");
}

// A purge keeps what the socket has taken, and those bytes still reach the
// server: the bytes told as gone must be the server's, no more, never fewer
// than none.
TEST_F(Rfc2217Port, TheBytesToldAsGoneAreTheServersThoughAPurgeCameBetween)
{
    FakeServer s;
    map(s.address());
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
    s.deafen(true);
    std::vector<int64_t> told;
    run_events_observe(
        [](const RunEvent *e, void *to) {
            if (e->kind == RUN_BYTES_LEFT)
                static_cast<std::vector<int64_t> *>(to)->push_back(e->value);
        },
        &told);
    // More than the two sockets' buffers hold, so that the client keeps some.
    const std::string big(24 << 20, 'S');
    DWORD n;
    ASSERT_TRUE(WriteFile(h(), big.data(), DWORD(big.size()), &n, &Com[0].o_tx) ||
                GetLastError() == ERROR_IO_PENDING);
    ASSERT_TRUE(until([&] { return stat().cbOutQue < big.size(); })) << "the socket took nothing";
    PurgeComm(h(), PURGE_TXCLEAR);
    CancelIo(h());
    GetOverlappedResult(h(), &Com[0].o_tx, &n, TRUE);
    s.deafen(false);
    EXPECT_TRUE(until([] { return stat().cbOutQue == 0; }));
    run_events_observe(nullptr, nullptr);
    int64_t sum = 0;
    for (int64_t v : told) {
        EXPECT_GT(v, 0);
        sum += v;
    }
    EXPECT_LT(sum, int64_t(big.size())) << "the purge dropped nothing";
    EXPECT_TRUE(s.wait_for([&](FakeServer &f) { return f.data_size() == size_t(sum); }))
        << "told " << sum << " bytes as gone, the server has " << s.data_size();
}

TEST_F(Rfc2217Port, ModemStateNotificationsAreTheLinesAndTheirEvents)
{
    FakeServer s;
    map(s.address());
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
    struct Case {
        uint8_t state;
        DWORD events, status;
        bool cts_hold;
    } cases[] = {
        {kModemCts | kModemDeltaDsr, EV_DSR, MS_CTS_ON, false},                 // DSR dropped
        {kModemDsr | kModemDeltaCts | kModemDeltaDsr, EV_CTS | EV_DSR, MS_DSR_ON, true},
        {kModemDsr | kModemDeltaCts, EV_CTS, MS_DSR_ON, true},                 // CTS went and came back off
        {kModemCts | kModemDsr, EV_CTS, MS_CTS_ON | MS_DSR_ON, false},          // no delta told, a change seen
    };
    for (const Case &c : cases) {
        DWORD mask = 0;
        ASSERT_FALSE(WaitCommEvent(h(), &mask, &Com[0].o));
        ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
        s.send_modem_state(c.state);
        DWORD n;
        EXPECT_TRUE(until([&] { return GetOverlappedResult(h(), &Com[0].o, &n, FALSE); })) << int(c.state);
        EXPECT_EQ(mask, c.events) << int(c.state);
        DWORD st = 0;
        ASSERT_TRUE(GetCommModemStatus(h(), &st));
        EXPECT_EQ(st, c.status) << int(c.state);
        EXPECT_EQ(bool(stat().fCtsHold), c.cts_hold) << int(c.state);
    }
}

// A server that sends without end what never becomes input (subnegotiation,
// negotiation) or input the host cannot take fast enough: each look at the
// port takes a bounded share of it and returns, so the tick that counts a
// step's time limit keeps its pace. A step of 30 ticks (3 s) under a flood
// ends by its limit, give or take a few ticks; the bound here is generous
// for a loaded machine, not a measure of precision.
TEST_F(Rfc2217Port, AFloodOfAnyKindLeavesEveryCallBoundedAndTheTicksOnTime)
{
    // The bounds are the design's. The sanitizer build is unoptimised and
    // instrumented: a look's whole budget of subnegotiations takes about
    // 100 ms there alone on a core (3 ms natively), so 30 ticks came near
    // the native bound and went over it on a busy machine. There the test
    // is for what the sanitizers find on this path; the native build holds
    // the bounds.
#if defined(__SANITIZE_ADDRESS__)
    const double kSlower = 3;
#else
    const double kSlower = 1;
#endif
    using namespace comm::telnet;
    const struct {
        const char *what;
        std::vector<uint8_t> unit;
    } floods[] = {
        {"subnegotiation", {kIac, kSb, kComPort, kServerOffset + kNotifyLineState, 0, kIac, kSe}},
        {"negotiation", {kIac, kWill, kSuppressGoAhead, kIac, kDo, kSuppressGoAhead}},
        {"data", std::vector<uint8_t>(64, 'x')},
    };
    for (const auto &f : floods) {
        SCOPED_TRACE(f.what);
        FakeServer s;
        map(s.address());
        ASSERT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
        s.flood(f.unit, 20000);
        auto start = std::chrono::steady_clock::now();
        double longest = 0;
        static std::vector<BYTE> buf(20480);
        for (int tick = 0; tick < 30; tick++) {
            auto t0 = std::chrono::steady_clock::now();
            COMSTAT cs = stat();
            DWORD n = 0;
            if (!ReadFile(h(), buf.data(), std::min<DWORD>(cs.cbInQue, DWORD(buf.size())), &n, &Com[0].o_rx))
                ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
            else
                (void)n;
            CancelIo(h());
            longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            poll(nullptr, 0, 100);  // the tick's own period
        }
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        printf("%s flood: 30 ticks of 100 ms took %.2f s, the longest look at the port %.1f ms\n", f.what, took,
               longest * 1000);
        EXPECT_LT(longest, 0.25 * kSlower);
        EXPECT_LT(took, 6.0 * kSlower);
        EXPECT_EQ(CloseCOM(0), 1);
        comm_reset();
    }
}

TEST_F(Rfc2217Port, TheServerGoneMidImageFailsTheRequestsAndTheConnectionGoesWithThePort)
{
    FakeServer s;
    map(s.address());
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
    std::string chunk(20000, 'S');
    DWORD n;
    ASSERT_TRUE(WriteFile(h(), chunk.data(), DWORD(chunk.size()), &n, &Com[0].o_tx) ||
                GetLastError() == ERROR_IO_PENDING);
    DWORD mask = 0;
    ASSERT_FALSE(WaitCommEvent(h(), &mask, &Com[0].o));
    EXPECT_TRUE(s.wait_for([](FakeServer &f) { return f.data().size() >= 1000; }));
    s.hang_up();
    EXPECT_TRUE(until([&] {
        return !GetOverlappedResult(h(), &Com[0].o, &n, FALSE) && GetLastError() == ERROR_BAD_COMMAND;
    }));
    char buf[16];
    EXPECT_FALSE(ReadFile(h(), buf, sizeof buf, &n, &Com[0].o_rx));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_COMMAND));
    EXPECT_FALSE(WriteFile(h(), chunk.data(), 10, &n, &Com[0].o_tx));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_COMMAND));
    EXPECT_EQ(CloseCOM(0), 1);

    // A port that opens and closes leaves no connection behind, nor does a
    // reset with the port still open.
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
    ASSERT_EQ(CloseCOM(0), 1);
    EXPECT_TRUE(s.wait_for([](FakeServer &f) { return f.closed_by_client() == 1; }));
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
    comm_reset();
    EXPECT_TRUE(s.wait_for([](FakeServer &f) { return f.closed_by_client() == 2; }));
    EXPECT_EQ(comm_handle_count(), 0u);
    free(Com[0].RxBuf);  // the port record's, which the reset does not know
    memset(Com, 0, sizeof Com);
}

// The modem's last answer, sent by the server just before it closed, is
// the run's to judge; then the port fails, saying the server went.
TEST_F(Rfc2217Port, WhatTheServerSentBeforeItClosedIsReadBeforeThePortFails)
{
    FakeServer s;
    map(s.address());
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
    s.send({'\r', '\n', 'O', 'K', '\r', '\n'});
    s.hang_up();
    ASSERT_TRUE(s.wait_for([](FakeServer &f) { return !f.connected(); }));
    EXPECT_TRUE(until([] { return stat().cbInQue == 6; }));
    char buf[16];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h(), buf, sizeof buf, &got, &Com[0].o_rx));
    EXPECT_EQ(std::string(buf, got), "\r\nOK\r\n");
    DWORD e;
    COMSTAT st;
    EXPECT_FALSE(ClearCommError(h(), &e, &st));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_COMMAND));
    EXPECT_THAT(reason_in_force("COM1"),
                testing::HasSubstr("the device server closed the connection during the run; check the device server"));
}

// A server that sets another rate than asked would garble every byte: the
// port says so, once, while a server that sets what was asked (or answers
// 0, "as it is") says nothing.
TEST_F(Rfc2217Port, AServerThatSetsAnotherRateThanAskedIsToldOnce)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> answer;
        const char *told;
    } cases[] = {
        {"as asked", {}, ""},
        {"as it is", {0, 0, 0, 0}, ""},
        {"another rate", {0, 0, 0x04, 0xB0},
         "): the server set 1200 baud, not 115200: the modem's bytes would be garbled; let the device server"},
    };
    for (const Case &c : cases) {
        Behaviour b;
        b.baud_set = c.answer;
        FakeServer s(b);
        map(s.address());
        testing::internal::CaptureStderr();
        bool open = InitCOM(0, 115200, 0, 8, 0, 0, 0) == 1;
        bool asked = open && s.wait_for(command_seen({1, {0, 1, 0xC2, 0}}));
        // A byte after the answer: once it is in, the answer has been heard.
        s.send({'x'});
        bool heard = asked && until([] { return stat().cbInQue == 1; });
        for (int i = 0; i < 10; i++)
            stat();
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(open && asked && heard) << c.what << ": " << err;
        if (*c.told) {
            EXPECT_THAT(reason_in_force("COM1"), testing::StartsWith("COM1 (rfc2217://127.0.0.1:")) << c.what;
            EXPECT_THAT(reason_in_force("COM1"), testing::HasSubstr(c.told)) << c.what;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
        } else {
            EXPECT_EQ(reason_in_force("COM1"), "") << c.what;
        }
        CloseCOM(0);
        reasons_reset();
    }
}

// A server that holds the output for long, bytes waiting, is told once: the
// run would otherwise end in a plain time-out, as if the modem were silent.
// A short hold, as a server's full buffer makes, is nothing to tell.
TEST_F(Rfc2217Port, AServerThatHoldsTheOutputForLongIsToldOnce)
{
    using namespace comm::telnet;
    FakeServer s;
    map(s.address());
    ASSERT_EQ(InitCOM(0, 115200, 0, 8, 0, 0, 0), 1);
    DWORD n;
    s.send_com_port(kServerOffset + kFlowControlSuspend, 0);
    testing::internal::CaptureStderr();
    // A byte after the suspension: once it is in, the port is held.
    s.send({'x'});
    bool held = until([] { return stat().cbInQue == 1; });
    bool written = WriteFile(h(), "AT\r\n", 4, &n, &Com[0].o_tx) || GetLastError() == ERROR_IO_PENDING;
    bool told_early = !reason_in_force("COM1").empty();
    bool told = until([] {
        stat();  // each look at the port
        return !reason_in_force("COM1").empty();
    });
    for (int i = 0; i < 10; i++)
        stat();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(held && written);
    EXPECT_FALSE(told_early) << "a hold told at once";
    ASSERT_TRUE(told) << "a hold of more than 2 s not told";
    EXPECT_THAT(reason_in_force("COM1"), testing::HasSubstr("the device server has held the output for 2.0 s"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(s.data().find("AT") == std::string::npos) << "the output was not held";
}

TEST(Rfc2217Mapping, TheAddressIsHostAndPortOnly)
{
    struct Case {
        const char *value;
        bool ok;
    } cases[] = {
        {"rfc2217://127.0.0.1:7000", true},   {"rfc2217://localhost:1", true},
        {"rfc2217://[::1]:65535", true},      {"rfc2217://rig-3.lab:2001", true},
        {"rfc2217://127.0.0.1", false},       {"rfc2217://127.0.0.1:0", false},
        {"rfc2217://127.0.0.1:65536", false}, {"rfc2217://:7000", false},
        {"rfc2217://::1:7000", false},        {"rfc2217://host:70x0", false},
        {"rfc2217://a b:7000", false},        {"rfc2217://h:7000/x", false},
    };
    for (const Case &c : cases) {
        PortMapping m;
        std::string why;
        EXPECT_EQ(comm_parse_mapping(c.value, &m, &why), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(m.kind, PortMapping::Kind::rfc2217);
            EXPECT_EQ("rfc2217://" + m.address, c.value);
        } else {
            EXPECT_FALSE(why.empty()) << c.value;
        }
    }
}

}  // namespace
