// rfc2217_client.h - the client side of a com port control session
// (RFC 2217), without any I/O: bytes from the server go in, bytes for the
// server come out, and what the port is in between is kept here.
//
// Principles of operation
// -----------------------
// Negotiation. At construction the client offers and asks for BINARY both
// ways and SUPPRESS-GO-AHEAD both ways, and offers COM-PORT-OPTION. Each
// option on each side is no, asked or yes (RFC 1143's rule, without the
// queue): a request for the state it is in is not answered, so two peers
// never loop. Options the client does not speak are refused. Once the server
// has agreed to COM-PORT-OPTION the client asks for notifications of CTS and
// DSR changes and of line errors. The session is ready when BINARY holds both
// ways (without it a CR in an image would not arrive as itself), the server
// serves the com port option, and it has told the modem lines (or
// acknowledged their mask). A server that refuses one of these refuses the
// session, whenever it does so.
//
// Output. Data (IAC doubled) and commands go into one stream in the order
// they were asked for, so a setting takes effect before the bytes written
// after it. Each piece of the stream carries how many of the host's data
// bytes it holds; from the stream offset the far end has acknowledged, the
// client tells how many data bytes are not out yet. A purge of the output
// drops the data that has not gone to the socket and keeps the commands.
//
// Settings and lines are sent when they differ from what was sent last.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "rfc2217_telnet.h"
#include "sim_endpoint.h"

namespace flashdl {
namespace comm {

class Rfc2217Client : private telnet::Sink {
public:
    enum class State { negotiating, ready, refused };

    Rfc2217Client();

    // ---- from the server
    void receive(const uint8_t *p, size_t n);
    State state() const { return state_; }
    const std::string &refusal() const { return refusal_; }  // why, once refused
    // What the server sent as data before the session was up (at most
    // kMaxSaid bytes): a server that turns the client away may say why.
    const std::string &said() const { return said_; }
    static constexpr size_t kMaxSaid = 200;
    // FLOWCONTROL-SUSPEND is in force: nothing is to go to the server.
    bool suspended() const { return suspended_; }

    // ---- to the server
    const uint8_t *wire() const { return wire_.data() + head_; }
    size_t wire_size() const { return wire_.size() - head_; }
    void wire_taken(size_t n);  // the socket took the first n bytes of wire()
    // The data bytes not yet out, when the socket still holds `socket_queue`
    // of the bytes it took.
    size_t data_not_out(size_t socket_queue);

    // ---- the host's requests
    void write(const uint8_t *p, size_t n);
    void configure(const LineSettings &s, bool cts_flow);
    void set_lines(bool dtr, bool rts);
    void purge(bool tx, bool rx);

    // ---- the port as the server tells it
    bool cts() const { return cts_; }
    bool dsr() const { return dsr_; }
    uint32_t take_events();  // EV_CTS / EV_DSR since the last call
    uint32_t take_errors();  // CE_ bits since the last call
    size_t available() const { return rx_.size(); }
    size_t read(uint8_t *buf, size_t n);
    // The value of the server's last answer to a command (by the client's
    // code), for tests and traces; false when none came.
    bool answer(uint8_t command, std::vector<uint8_t> *value) const;
    // A server answers a setting with the value it set. When its answer to
    // the last one asked differs ("the server set 1200 baud, not 115200"),
    // the line's bytes would be garbled: what it set, and how many such
    // answers came so far.
    const std::string &mismatch() const { return mismatch_; }
    uint32_t mismatches() const { return mismatches_; }

private:
    enum class Side { no, asked, yes };
    struct Piece {
        uint64_t end;   // stream offset after its last byte
        uint32_t data;  // host data bytes in it
        bool linear;    // one stream byte per data byte (data without IAC)
    };

    void on_data(uint8_t byte) override;
    void on_option(uint8_t verb, uint8_t option) override;
    void on_com_port(uint8_t command, const uint8_t *value, size_t n) override;

    void ask(Side *side, uint8_t verb, uint8_t option);
    void agree(Side *side, bool speaks, uint8_t yes, uint8_t no, uint8_t option);
    void send_command(uint8_t command, const uint8_t *value, size_t n);
    void send_byte_command(uint8_t command, uint8_t value) { send_command(command, &value, 1); }
    void ask_setting(uint8_t command, const uint8_t *value, size_t n);
    void judge_setting(uint8_t command, const uint8_t *value, size_t n);
    void append_piece(uint32_t data, bool linear);
    void check_state();
    void refuse(const std::string &why);
    uint64_t piece_start(size_t i) const { return i ? pieces_[i - 1].end : base_; }

    telnet::Decoder decoder_;
    State state_ = State::negotiating;
    std::string refusal_, said_;
    Side us_[256], him_[256];
    bool lines_heard_ = false, masks_sent_ = false, suspended_ = false;

    std::vector<uint8_t> wire_;
    size_t head_ = 0;              // wire_[0, head_) went to the socket
    uint64_t taken_total_ = 0;     // stream offset of wire_[head_]
    std::deque<Piece> pieces_;     // every piece not yet acknowledged
    uint64_t base_ = 0;            // stream offset where pieces_ start
    uint64_t pending_data_ = 0;    // data bytes in pieces_

    bool sent_valid_ = false;
    LineSettings sent_;
    bool sent_flow_ = false;
    int sent_dtr_ = -1, sent_rts_ = -1;

    bool cts_ = true, dsr_ = true;
    uint32_t events_ = 0, errors_ = 0;
    std::deque<uint8_t> rx_;
    std::map<uint8_t, std::vector<uint8_t>> answers_;
    std::map<uint8_t, int> settings_asked_;  // by command: requests not answered yet
    std::string mismatch_;
    uint32_t mismatches_ = 0;
};

}  // namespace comm
}  // namespace flashdl
