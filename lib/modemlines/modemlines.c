/* modemlines.c - modem lines for a pty, for tests (LD_PRELOAD).
 *
 * Principles of operation
 * -----------------------
 * A pty has no modem lines: TIOCMGET and friends fail with ENOTTY on it, so
 * a program's line code (DSR gone, CTS holding the output, the wait for a
 * line change) is never reached when its serial port is a pty. Preloaded
 * into that program, this library answers the four modem-line ioctls for
 * every pty slave (char majors 136-143) itself and passes everything else,
 * the pty master included, to the C library.
 *
 * The lines the modem drives (CTS, DSR, CD, RI) are read from a control file
 * at every TIOCMGET, so a test changes them mid-run by rewriting the file:
 *
 *   FLASHDL_MODEMLINES=FILE   FILE holds the names of the lines that are on,
 *                             e.g. "CTS DSR CD"; an empty file: all off;
 *                             no such file, or the variable unset: CTS, DSR
 *                             and CD on, as a modem that is plugged in.
 *
 * The lines the program drives (DTR, RTS) are remembered per device from its
 * TIOCMBIS/TIOCMBIC/TIOCMSET and read back by TIOCMGET, in this process
 * only; the modem on the far side never sees them.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#define MAX_DEVICES 64
#define DEFAULT_LINES (TIOCM_CTS | TIOCM_DSR | TIOCM_CD)

typedef int (*ioctl_fn)(int, unsigned long, ...);

/* DTR and RTS belong to the device, not to one descriptor of it: a dup or a
 * second open sees what the first set. A device first seen starts with both
 * off; past MAX_DEVICES ptys the last slot is shared. */
static struct {
    dev_t dev;
    int driven;
} devices[MAX_DEVICES];
static int device_count;

static int is_pty_slave(int fd, dev_t *dev)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    *dev = st.st_rdev;
    return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

static int *driven_lines_of(dev_t dev)
{
    for (int i = 0; i < device_count; i++)
        if (devices[i].dev == dev)
            return &devices[i].driven;
    int i = device_count < MAX_DEVICES ? device_count++ : MAX_DEVICES - 1;
    devices[i].dev = dev;
    devices[i].driven = 0;
    return &devices[i].driven;
}

static int modem_driven_lines(void)
{
    static const struct {
        const char *name;
        int bit;
    } names[] = {{"CTS", TIOCM_CTS}, {"DSR", TIOCM_DSR}, {"CD", TIOCM_CD}, {"RI", TIOCM_RI}};
    const char *path = getenv("FLASHDL_MODEMLINES");
    if (!path || !*path)
        return DEFAULT_LINES;
    /* open/read, not stdio: this runs inside whatever the host program is
     * doing, and must not allocate or take stdio's locks. */
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return DEFAULT_LINES;
    char text[256];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n < 0)
        return DEFAULT_LINES;
    text[n] = 0;
    int lines = 0;
    for (char *save = NULL, *w = strtok_r(text, " \t\r\n,", &save); w; w = strtok_r(NULL, " \t\r\n,", &save))
        for (size_t i = 0; i < sizeof names / sizeof names[0]; i++)
            if (strcmp(w, names[i].name) == 0)
                lines |= names[i].bit;
    return lines;
}

int ioctl(int fd, unsigned long request, ...)
{
    static ioctl_fn next;
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (!next)
        next = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");

    dev_t dev;
    if ((request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET) &&
        is_pty_slave(fd, &dev)) {
        int *bits = arg;
        if (!bits) {
            errno = EFAULT;
            return -1;
        }
        int *driven_now = driven_lines_of(dev);
        const int driven = TIOCM_DTR | TIOCM_RTS;
        switch (request) {
        case TIOCMGET:
            *bits = modem_driven_lines() | *driven_now;
            break;
        case TIOCMBIS:
            *driven_now |= *bits & driven;
            break;
        case TIOCMBIC:
            *driven_now &= ~(*bits & driven);
            break;
        default:
            *driven_now = *bits & driven;
            break;
        }
        return 0;
    }
    return next(fd, request, arg);
}
