// The tty device: a serial port (or a pty) through termios, never blocking.
//
// Linux only in fact: mark and space parity, the rate bits of c_cflag and
// the rates without a B constant are Linux's own. Those calls live in
// tty_linux.cpp; everything here is POSIX termios and the modem-line ioctls.
//
// Output the kernel will not take at once waits in our own queue and is
// pushed on at every look, and while the program waits whenever the kernel
// can take more (output_waits.h), so a write is always handed over whole
// and the wire does not wait for the system's next tick. A tty
// that vanishes (hang-up, EIO, ENXIO, ENODEV) stays gone: every later
// request fails, nothing is retried behind the caller's back. A busy
// device's reason names who holds it (port_holders.h), and a closed device
// gets back the terminal settings it was found with.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device.h"
#include "clock.h"
#include "output_waits.h"
#include "refill_pace.h"
#include "tty_linux.h"
#include "tty_reason.h"

namespace flashdl {
namespace comm {

namespace {

// The reason for the caller to tell: once per path and kind of text, so a
// stale lock noted on one open does not keep a later reason back.
void tell(OpenReason *reason, const std::string &why, const char *kind = "")
{
    reason->text = why;
    reason->kind = kind;
}

// The owner, group and mode of the device, for permission_reason; false when
// it cannot be looked at.
bool owner_of(const std::string &path, DeviceOwner *d)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    d->uid = st.st_uid;
    d->gid = st.st_gid;
    d->mode = st.st_mode;
    struct passwd *p = getpwuid(st.st_uid);
    d->user = p ? p->pw_name : std::to_string(st.st_uid);
    struct group *g = getgrgid(st.st_gid);
    d->group = g ? g->gr_name : std::to_string(st.st_gid);
    return true;
}

std::string permission_text(const std::string &path)
{
    DeviceOwner d;
    if (!owner_of(path, &d))
        return "permission denied";
    int n = getgroups(0, nullptr);
    std::vector<gid_t> groups(n > 0 ? static_cast<size_t>(n) : 0);
    n = groups.empty() ? 0 : getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
    groups.push_back(getegid());
    return "permission denied; " + permission_reason(d, geteuid(), groups);
}

bool vanished(int e) { return e == EIO || e == ENXIO || e == ENODEV || e == EBADF; }

speed_t speed_constant(uint32_t baud)
{
    switch (baud) {
    case 110: return B110;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return 0;
    }
}

uint32_t speed_value(speed_t s)
{
    static const uint32_t rates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
    for (uint32_t r : rates)
        if (speed_constant(r) == s)
            return r;
    return 9600;
}

class Tty : public Device {
public:
    explicit Tty(int fd) : fd_(fd)
    {
        // Raw from the start, so nothing is echoed or edited before the
        // first SetCommState; rate and character format stay as found.
        struct termios t;
        if (tcgetattr(fd_, &t) == 0) {
            found_ = t;
            have_found_ = true;
            tcflag_t format = CSIZE | CSTOPB | tty_parity_bits() | tty_rate_bits();
            tcflag_t keep = t.c_cflag & format;
            cfmakeraw(&t);
            t.c_cflag &= ~static_cast<tcflag_t>(format | CRTSCTS);
            t.c_cflag |= keep | CLOCAL | CREAD;
            t.c_cc[VMIN] = 1;  // with O_NONBLOCK: EAGAIN when empty, 0 only at hang-up
            t.c_cc[VTIME] = 0;
            tcsetattr(fd_, TCSANOW, &t);
        }
        poll_lines();
        take_events();
    }
    ~Tty() override { close(); }

    // One poll a look: whether the line hung up, has input, can take output.
    // The calls of one message (clock.h: a moment) share the first one's
    // poll: a tick asks five times within a few microseconds, and a poll
    // costs as much as the rest of the tick's work.
    void update() override
    {
        if (same_moment())
            return;
        if (gone_at_look())
            return;
        if (writable_)
            flush();
        poll_lines();
    }

    bool gone() const override { return gone_; }

    LineSettings settings() const override
    {
        LineSettings s;
        struct termios t;
        if (tcgetattr(fd_, &t) != 0)
            return s;
        s.baud = speed_value(cfgetospeed(&t));
        switch (t.c_cflag & CSIZE) {
        case CS5: s.data_bits = 5; break;
        case CS6: s.data_bits = 6; break;
        case CS7: s.data_bits = 7; break;
        default: s.data_bits = 8; break;
        }
        s.parity = tty_parity_of(t.c_cflag);
        s.stop_bits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
        return s;
    }

    DWORD apply(const LineSettings &s, bool cts_flow) override
    {
        if (gone_)
            return ERROR_BAD_COMMAND;
        struct termios t;
        if (tcgetattr(fd_, &t) != 0)
            return fail(errno);
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cc[VMIN] = 1;  // with O_NONBLOCK: EAGAIN when empty, 0 only at hang-up
        t.c_cc[VTIME] = 0;
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | tty_parity_bits() | CSTOPB | CRTSCTS);
        static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        t.c_cflag |= sizes[s.data_bits - 5];
        t.c_cflag |= tty_parity_flags(s.parity);
        // One and a half stop bits: UARTs send that for two at 5 data bits.
        if (s.stop_bits != ONESTOPBIT)
            t.c_cflag |= CSTOPB;
        if (cts_flow)
            t.c_cflag |= CRTSCTS;
        speed_t sp = speed_constant(s.baud);
        if (sp) {
            cfsetispeed(&t, sp);
            cfsetospeed(&t, sp);
        }
        if (tcsetattr(fd_, TCSANOW, &t) != 0)
            return fail(errno);
        if (!sp && tty_set_free_speed(fd_, s.baud) != 0)
            return ERROR_INVALID_PARAMETER;
        // A start bit, the data, the parity bit and one stop bit: the
        // fastest the line can drain, so that a wait is never too long.
        unsigned bits = 2 + s.data_bits + (s.parity != NOPARITY ? 1 : 0);
        refill_.line_rate(static_cast<double>(s.baud) / bits);
        return 0;
    }

    void set_lines(bool dtr, bool rts) override
    {
        if (gone_ || no_lines_)
            return;
        int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
        int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
        if (on && ioctl(fd_, TIOCMBIS, &on) != 0)
            line_error(errno);
        if (off && ioctl(fd_, TIOCMBIC, &off) != 0)
            line_error(errno);
    }

    void lines(bool *cts, bool *dsr) override
    {
        *cts = cts_;
        *dsr = dsr_;
    }

    DWORD take_events() override
    {
        DWORD e = events_;
        events_ = 0;
        return e;
    }

    size_t in_queue() override
    {
        int n = 0;
        if (!gone_ && !readable_)
            return 0;  // nothing came by the last look: no need to count it
        if (gone_ || ioctl(fd_, FIONREAD, &n) != 0)
            return gone_ ? 0 : (fail(errno), 0);
        readable_ = n > 0;
        return static_cast<size_t>(n);
    }

    size_t out_queue() override
    {
        // The kernel's queue only drains between our writes: once it was
        // seen empty it stays so until we write again.
        int n = 0;
        if (!gone_ && !kernel_empty_ && ioctl(fd_, TIOCOUTQ, &n) != 0)
            fail(errno), n = 0;
        kernel_empty_ = n == 0;
        return pending_.size() - sent_ + static_cast<size_t>(n);
    }

    size_t read(uint8_t *buf, size_t n) override
    {
        if (gone_ || n == 0)
            return 0;
        polled_moment_ = 0;
        for (;;) {
            ssize_t k = ::read(fd_, buf, n);
            if (k > 0)
                return static_cast<size_t>(k);
            if (k == 0) {
                gone_ = true;  // hang-up
                return 0;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                fail(errno);
            return 0;
        }
    }

    void write(const uint8_t *buf, size_t n) override
    {
        polled_moment_ = 0;
        pending_.insert(pending_.end(), buf, buf + n);
        flush();
    }

    void purge(bool tx, bool rx) override
    {
        polled_moment_ = 0;
        if (tx) {
            pending_.clear();
            sent_ = 0;
            output_wait_drop(fd_);
            refill_.emptied();
        }
        if (!gone_ && (tx || rx))
            tcflush(fd_, tx && rx ? TCIOFLUSH : tx ? TCOFLUSH : TCIFLUSH);
    }

    void close() override
    {
        if (fd_ < 0)
            return;
        // The device as we found it, for the next program (a terminal
        // program's echo, a getty's line discipline).
        if (have_found_ && !gone_)
            tcsetattr(fd_, TCSANOW, &found_);
        output_wait_drop(fd_);
        ioctl(fd_, TIOCNXCL);
        ::close(fd_);  // the flock goes with it
        fd_ = -1;
        gone_ = true;
    }

    int fd() const override { return gone_ ? -1 : fd_; }

private:
    DWORD fail(int e)
    {
        if (vanished(e))
            gone_ = true;
        return gone_ ? ERROR_BAD_COMMAND : ERROR_INVALID_PARAMETER;
    }

    void line_error(int e)
    {
        if (e == ENOTTY || e == EINVAL)
            no_lines_ = true;  // a pty: no modem lines, they read as on
        else
            fail(e);
    }

    // Whether this look is within the moment of the last poll and soon
    // after it, with nothing read or written since; else it starts one.
    bool same_moment()
    {
        uint64_t m = clock_moment();
        if (!m)
            return false;  // outside any message: every call looks afresh
        nsec now = clock_real_now();
        if (m == polled_moment_ && now - polled_at_ < kMomentLasts)
            return true;
        polled_moment_ = m;
        polled_at_ = now;
        return false;
    }

    // One poll: whether input waits and whether output would be taken, for
    // the calls after it; true when the device is gone for good (the other
    // end hung up, or it failed).
    bool gone_at_look()
    {
        if (gone_)
            return true;
        struct pollfd p = {fd_, static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT)), 0};
        if (poll(&p, 1, 0) < 0)
            p.revents = POLLIN;  // interrupted: look as if anything may be there
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
            gone_ = true;
        readable_ = p.revents & POLLIN;
        writable_ = p.revents & POLLOUT;
        return gone_;
    }

    // What the idle wait calls when the kernel can take more.
    void push()
    {
        if (!gone_at_look() && writable_)
            flush();
        if (gone_)
            output_wait_drop(fd_);
    }

    void flush()
    {
        // The device is outside the process: its queue drains in real time.
        nsec now = clock_real_now();
        while (!gone_ && sent_ < pending_.size() && !refill_.hold(now)) {
            size_t want = pending_.size() - sent_;
            ssize_t k = ::write(fd_, pending_.data() + sent_, want);
            if (k > 0) {
                sent_ += static_cast<size_t>(k);
                kernel_empty_ = false;
                refill_.wrote(want, static_cast<size_t>(k), now);
                if (static_cast<size_t>(k) < want) {
                    writable_ = false;  // the kernel took what it had room for
                    break;
                }
            } else if (k < 0 && errno == EINTR) {
                continue;
            } else {
                if (k < 0 && errno != EAGAIN)
                    fail(errno);
                else
                    refill_.wrote(want, 0, now);
                writable_ = false;
                break;
            }
        }
        if (sent_ == pending_.size()) {
            pending_.clear();
            sent_ = 0;
        }
        // Bytes that wait for the refill go at a look, not on every bit of
        // room the kernel frees meanwhile.
        bool holds = !gone_ && !pending_.empty() && !refill_.hold(now);
        if (holds && !output_waiting(fd_))
            output_wait_add(fd_, [this] { push(); });
        else if (!holds && fd_ >= 0)
            output_wait_drop(fd_);
    }

    void poll_lines()
    {
        bool c = true, d = true;
        int st = 0;
        if (!no_lines_ && !gone_) {
            if (ioctl(fd_, TIOCMGET, &st) == 0) {
                c = st & TIOCM_CTS;
                d = st & TIOCM_DSR;
            } else {
                line_error(errno);
                if (gone_)
                    return;
            }
        }
        events_ |= note_line_changes(c, d, &cts_, &dsr_);
    }

    int fd_;
    struct termios found_ {};
    bool have_found_ = false;
    bool gone_ = false;
    bool no_lines_ = false;
    bool cts_ = true, dsr_ = true;
    DWORD events_ = 0;
    // What the last look's poll said, so that a look costs one call while
    // nothing moves: input to count, room for output, the kernel's queue.
    bool readable_ = true;
    bool writable_ = true;
    bool kernel_empty_ = false;
    // The moment of the last poll and when it was; a moment shares it for
    // kMomentLasts at most, whatever its handler does meanwhile.
    static constexpr nsec kMomentLasts = kMs;
    uint64_t polled_moment_ = 0;
    nsec polled_at_ = 0;
    std::vector<uint8_t> pending_;
    size_t sent_ = 0;
    RefillPace refill_;
};

}  // namespace

std::unique_ptr<Device> tty_open(const std::string &path, DWORD *err, OpenReason *why)
{
    // Only a character device may be a port; anything else is not opened at
    // all (a FIFO would be, and a socket would read as missing), and the
    // multiplexer would make a pty of its own.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && (!S_ISCHR(st.st_mode) || is_pty_multiplexer(st))) {
        tell(why, S_ISCHR(st.st_mode) ? pty_multiplexer_reason() : not_a_tty_reason(st.st_mode));
        *err = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (e == EACCES || e == EPERM) {
            tell(why, permission_text(path));
            *err = ERROR_ACCESS_DENIED;
        } else if (e == EBUSY) {
            tell(why, busy_reason(find_port_use(path, HolderRoots(), getpid()), path));
            *err = ERROR_ACCESS_DENIED;
        } else if (e == ENOENT || e == ENXIO || e == ENODEV || e == EIO) {
            tell(why, "missing: no such device");
            *err = ERROR_FILE_NOT_FOUND;
        } else {
            tell(why, strerror(e));
            *err = ERROR_FILE_NOT_FOUND;
        }
        return nullptr;
    }
    if (!isatty(fd)) {
        tell(why, not_a_tty_reason(fstat(fd, &st) == 0 ? st.st_mode : S_IFCHR));
        ::close(fd);
        *err = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    // Exclusive, as share mode 0 asks: flock holds against every other open,
    // ours and other programs' alike; TIOCEXCL stops plain opens by others.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);  // first, so that only another descriptor counts as ours
        tell(why, busy_reason(find_port_use(path, HolderRoots(), getpid()), path));
        *err = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    // Our lock holds only against programs that lock too: a terminal program
    // may hold the device with a lock file only, or with nothing at all. A
    // pty is looked at for lock files only: a station opens hundreds of
    // them at once, each open would read every process's open files (0.1 s
    // of CPU and more), and a pty's other users are its far end's business
    // (a bridge, the modem simulator). Once refused, its holders are named.
    PortUse use = find_port_use(path, HolderRoots(), getpid(), !is_pty(path));
    use.self_open = false;  // our lock was free: the descriptor of ours seen is this one
    if (busy_to_us(use)) {
        ::close(fd);
        tell(why, busy_reason(use, path));
        *err = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    std::string stale = stale_lock_note(use);
    if (!stale.empty())
        tell(why, stale, "stale lock");
    ioctl(fd, TIOCEXCL);
    return std::make_unique<Tty>(fd);
}

}  // namespace comm
}  // namespace flashdl
