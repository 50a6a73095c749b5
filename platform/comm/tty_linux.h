// tty_linux.h - what the tty device needs beyond POSIX termios, in one file
// (tty_linux.cpp) so that another POSIX system has one place to change:
// mark and space parity (CMSPAR), the rate bits of c_cflag (CBAUD,
// CBAUDEX) and rates without a B constant (termios2).
#pragma once
#include <cstdint>

namespace flashdl {
namespace comm {

// The c_cflag bits for a parity (0 none, 1 odd, 2 even, 3 mark, 4 space),
// and the parity that c_cflag holds.
uint32_t tty_parity_flags(int parity);
int tty_parity_of(uint32_t cflag);
// Every c_cflag bit that the parity takes, and every one that the rate takes.
uint32_t tty_parity_bits();
uint32_t tty_rate_bits();

// Sets any rate with the kernel's free-rate interface; 0 or an errno.
int tty_set_free_speed(int fd, uint32_t baud);

}  // namespace comm
}  // namespace flashdl
