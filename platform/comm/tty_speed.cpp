// Rates the classic termios interface cannot name (256000, and the divisors
// of 115200 that have no B constant) go through the kernel's termios2. It
// lives in its own file: its header and <termios.h> cannot meet.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <cstdint>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace flashdl {
namespace comm {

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
