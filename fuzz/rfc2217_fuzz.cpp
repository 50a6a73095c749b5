// The com port control client (RFC 2217) under any bytes from the server,
// mixed with the host's requests, as the input spells them out. Nothing may
// crash or grow without bound; what the client sends, decoded as a server
// decodes it, is whole sequences only, options it speaks, commands it
// knows, and exactly the host's data unless a purge dropped some; the data
// not yet out is never more than was written, and none once all is taken.
#include <string>
#include <vector>

#include "input.h"
#include "rfc2217_client.h"

using namespace flashdl;
using namespace flashdl::comm;

namespace {

struct Server : telnet::Sink {
    std::string data;
    bool odd = false;
    std::string why;
    void on_data(uint8_t b) override { data.push_back(static_cast<char>(b)); }
    void on_option(uint8_t verb, uint8_t option) override
    {
        if (verb < telnet::kWill || (option != telnet::kBinary && option != telnet::kSuppressGoAhead &&
                                     option != telnet::kComPort && verb != telnet::kWont && verb != telnet::kDont))
            odd = true, why = "option " + std::to_string(verb) + " " + std::to_string(option);
    }
    void on_com_port(uint8_t command, const uint8_t *, size_t) override
    {
        if (command > telnet::kPurgeData)
            odd = true, why = "command " + std::to_string(command);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    Rfc2217Client c;
    Server server;
    telnet::Decoder decoder(&server);
    std::string written;
    bool purged = false;
    size_t fed = 0, read_total = 0;
    auto take = [&](size_t n) {
        n = std::min(n, c.wire_size());
        decoder.feed(c.wire(), n);
        c.wire_taken(n);
    };
    while (!in.empty()) {
        uint8_t op = in.byte();
        switch (op % 10) {
        case 0:
        case 1:
        case 2:
        case 3: {
            std::string b = in.bytes(in.byte());
            c.receive(reinterpret_cast<const uint8_t *>(b.data()), b.size());
            fed += b.size();
            break;
        }
        case 4: {
            std::string b = in.bytes(in.byte());
            c.write(reinterpret_cast<const uint8_t *>(b.data()), b.size());
            written += b;
            break;
        }
        case 5: {
            LineSettings s;
            s.baud = static_cast<uint32_t>(in.byte()) << 16 | in.byte() << 8 | in.byte();
            s.data_bits = 5 + in.byte() % 4;
            s.parity = in.byte() % 5;
            s.stop_bits = in.byte() % 3;
            c.configure(s, in.byte() & 1);
            break;
        }
        case 6: {
            uint8_t b = in.byte();
            c.set_lines(b & 1, b & 2);
            break;
        }
        case 7: {
            uint8_t b = in.byte();
            c.purge(b & 1, b & 2);
            purged = purged || (b & 1);
            break;
        }
        case 8: {
            size_t n = in.byte() * 16u;
            take(n);
            size_t q = in.byte();
            FUZZ_CHECK(c.data_not_out(q) <= written.size(), "more data not out than written");
            break;
        }
        default: {
            uint8_t buf[256];
            read_total += c.read(buf, in.byte());
            break;
        }
        }
        FUZZ_CHECK(c.available() + read_total <= fed, "more input than the server sent");
        FUZZ_CHECK(c.wire_size() < 64 * 1024 + 4 * written.size() + 64 * fed, "the output grows without bound");
    }
    take(c.wire_size());
    FUZZ_CHECK(c.data_not_out(0) == 0, "data not out after all was taken");
    FUZZ_CHECK(!server.odd, server.why);
    const uint8_t marker = 'Z';
    size_t before = server.data.size();
    decoder.feed(&marker, 1);
    FUZZ_CHECK(server.data.size() == before + 1, "the client left a sequence unfinished");
    server.data.pop_back();
    if (!purged)
        FUZZ_CHECK(server.data == written, "the server got other data than the host wrote");
    return 0;
}
