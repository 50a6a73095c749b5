// The Linux side of the tty device (tty_linux.h). It includes the kernel's
// termios2 header, which cannot meet <termios.h>: the c_cflag bits it hands
// out are the same numbers in both.
#include "tty_linux.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace flashdl {
namespace comm {

namespace {

// Indexed by parity: none, odd, even, mark, space.
const uint32_t kParityFlags[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD, PARENB | CMSPAR};

}  // namespace

uint32_t tty_parity_flags(int parity)
{
    return parity >= 0 && parity < 5 ? kParityFlags[parity] : 0;
}

int tty_parity_of(uint32_t cflag)
{
    uint32_t bits = cflag & tty_parity_bits();
    for (int parity = 1; parity < 5; parity++)
        if (bits == kParityFlags[parity])
            return parity;
    return 0;
}

uint32_t tty_parity_bits() { return PARENB | PARODD | CMSPAR; }

uint32_t tty_rate_bits() { return CBAUD | CBAUDEX; }

// Rates the classic termios interface cannot name (256000, and the divisors
// of 115200 that have no B constant) go through the kernel's termios2.
int tty_set_free_speed(int fd, uint32_t baud)
{
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0)
        return errno;
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    if (ioctl(fd, TCSETS2, &t) != 0)
        return errno;
    if (ioctl(fd, TCGETS2, &t) != 0)
        return errno;
    // The driver may round to what its clock can divide: 2% is what a UART
    // at the far end still takes; anything further off is not that rate.
    uint64_t got = t.c_ospeed, want = baud;
    if (got * 100 < want * 98 || got * 100 > want * 102)
        return EINVAL;
    return 0;
}

}  // namespace comm
}  // namespace flashdl
