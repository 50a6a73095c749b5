// rfc2217.h - a COM port on a serial device server: the modem sits on a
// serial port of another machine (a device server, ser2net), reached over
// TCP with com port control (RFC 2217). FLASHDL_COMn=rfc2217://HOST:PORT.
//
// Principles of operation
// -----------------------
// The protocol is rfc2217_client.h's, without I/O; this device puts it on a
// non-blocking socket. Opening resolves the name, connects and negotiates
// within one bound (kOpenBound), waiting on the socket and not otherwise:
// the port is there only when the server serves com port control and has
// told the modem lines. A name that does not resolve, a refused or silent
// connection and a server that does not finish the negotiation are an
// absent port, with the reason for CreateFileA to tell. The bound is
// measured on the real clock (clock_real_now) whatever clock the program runs on:
// the far end is on the real network. After the open nothing waits: every
// look at the port sends what the socket takes and reads what has come.
//
// The output queue is the data not yet taken by the socket plus what the
// socket has not had acknowledged by the server (SIOCOUTQ); what the server
// has taken but not yet put on its serial line is out of sight. A server
// that closes the connection, a reset, or an idle connection whose network
// has gone (TCP keepalive, seconds) make the device gone: every later
// request fails. The connection is closed with the port, and by the kernel
// at any exit.
//
// Security: RFC 2217 has neither authentication nor encryption. The device
// connects only to the address of its mapping and sends nothing but the
// negotiation, the port's settings and the system's own bytes.
#pragma once
#include <memory>
#include <string>

#include "clock.h"
#include "device.h"

namespace flashdl {
namespace comm {

// "HOST:PORT" (HOST a name, an IPv4 address or [IPv6]; PORT 1 to 65535):
// the part of a mapping after "rfc2217://". False with a one-line reason.
bool rfc2217_parse_address(const std::string &address, std::string *host, std::string *port, std::string *why);

// Opens the port on the server at `address` (parsed already); null with the
// Win32 error in *err and the reason in *why.
std::unique_ptr<Device> rfc2217_open(const std::string &address, DWORD *err, OpenReason *why);

// How long an open may take, from the name to the finished negotiation;
// tests shorten it (0: the default again).
constexpr nsec kOpenBound = 5 * kSec;
void rfc2217_set_open_bound(nsec bound);

}  // namespace comm
}  // namespace flashdl
