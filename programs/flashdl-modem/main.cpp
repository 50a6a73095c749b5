// flashdl-modem - one simulated modem on a pty, in real time.
//
//   flashdl-modem --model TOKEN[,OPTION...] [OPTION...] [--link PATH] [--images DIR]
//
// Prints the pty slave's path on stdout, logs the dialogue to stderr, and on
// SIGTERM (or SIGINT, or SIGHUP) prints on stdout flashdl's own rehearsal
// verdict (the image files by name, a bad record's line, the flash compared
// byte for byte with the files in DIR, the current folder by default, and
// checked as it starts) and then the one-line summary, and exits 0 (1,
// said on stderr, when they cannot be written).
//
// --link PATH makes PATH a symbolic link to the pty. Only a link is ever
// replaced: a file, a folder or anything else at PATH is the user's, and is
// refused, and so is the link of a simulated modem that still serves its pty
// (named by its pid): taking it over would cut that modem off from its host.
// At exit the link goes only if it still points at our pty.
//
// A pty has no modem lines and no baud rate, so this program is the wire: it
// takes the host's bytes and delivers the modem's at 115200 8N1 (one
// character every 86.8 us), and while the modem holds CTS off it stops
// taking the host's bytes, so the host's writes back up as they would on a
// held line. The host's termios settings stand in for its line settings.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "catalogue/query.h"
#include "clock.h"
#include "escape.h"
#include "model_rows.h"
#include "modem.h"
#include "program_args.h"
#include "standard_descriptors.h"
#include "pty_holder.h"
#include "verdict.h"

using namespace flashdl;

static int g_wake[2] = {-1, -1};
static volatile sig_atomic_t g_stop = 0;

static void on_signal(int)
{
    g_stop = 1;
    ssize_t r = write(g_wake[1], "x", 1);
    (void)r;
}

static LineSettings settings_of(const termios &t)
{
    LineSettings s;
    static const struct {
        speed_t sp;
        uint32_t baud;
    } rates[] = {{B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
                 {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
                 {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
                 {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    speed_t sp = cfgetospeed(&t);
    s.baud = 0;
    for (const auto &r : rates)
        if (r.sp == sp) s.baud = r.baud;
    switch (t.c_cflag & CSIZE) {
    case CS5: s.data_bits = 5; break;
    case CS6: s.data_bits = 6; break;
    case CS7: s.data_bits = 7; break;
    default: s.data_bits = 8; break;
    }
    if (!(t.c_cflag & PARENB)) s.parity = 0;
#ifdef CMSPAR
    else if (t.c_cflag & CMSPAR) s.parity = (t.c_cflag & PARODD) ? 3 : 4;
#endif
    else s.parity = (t.c_cflag & PARODD) ? 1 : 2;
    s.stop_bits = (t.c_cflag & CSTOPB) ? (s.data_bits == 5 ? 1 : 2) : 0;
    return s;
}

static const char kName[] = "flashdl-modem";

// The catalogue's tokens, "VRNR2, VRXR2, ...".
static std::string model_tokens()
{
    std::string s;
    for (int m = 0; m < MODEL_COUNT; m++) s += std::string(m ? ", " : "") + CatalogueToken(m);
    return s;
}

static std::string help_text()
{
    return std::string() + "Usage: flashdl-modem --model TOKEN[,OPTION...] [OPTION...]\n"
           "                     [--link PATH] [--images DIR]\n"
           "       flashdl-modem --help | --version\n"
           "\n"
           "One simulated modem on a pty, in real time, for flashdl or any program\n"
           "that talks to a serial port. The pty's path goes to stdout, the dialogue\n"
           "to stderr; on SIGTERM, SIGINT or SIGHUP the rehearsal verdict and a\n"
           "one-line summary go to stdout and the program exits 0.\n"
           "\n"
           "  --model TOKEN[,OPTION...]  the model, one of\n"
           "                  " + model_tokens() + ",\n"
           "                  and the simulator's options, as after sim:\n"
           "                  in FLASHDL_COMn; OPTION... may also follow as arguments\n"
           "  --link PATH     PATH becomes a symbolic link to the pty. Only a link is\n"
           "                  replaced, and not one that a running flashdl-modem\n"
           "                  serves; anything else at PATH is refused. At exit the\n"
           "                  link is removed if it still points to this pty.\n"
           "  --images DIR    where the image files are, to compare the flash with them\n"
           "                  byte for byte (default: the current folder)\n"
           "\n"
           "Example:\n"
           "  flashdl-modem --model VRNR2 --link /tmp/modem &\n"
           "  FLASHDL_COM1=/tmp/modem flashdl\n"
           "\n"
           "Exit status: 0 after a signal, 1 when the pty or the link cannot be made\n"
           "or the verdict cannot be written, 2 for a wrong argument.\n"
           "See also: flashdl(1), flashdl-modem(1), flashdl-image(1).\n";
}

static int usage(const std::string &what) { return bad_argument(kName, what); }

// What stands at `path`, in words; empty when nothing does.
static std::string what_is_at(const std::string &path, bool *is_link)
{
    struct stat st;
    *is_link = false;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? "" : std::string("cannot be looked at: ") + strerror(errno);
    if (S_ISLNK(st.st_mode)) {
        *is_link = true;
        return "a symbolic link";
    }
    if (S_ISREG(st.st_mode)) return "a file";
    if (S_ISDIR(st.st_mode)) return "a folder";
    return "a device or other special file";
}

// Something that is not a symbolic link stands at `path`, or the link of a
// simulated modem still running: said, and true.
static bool link_refused(const std::string &path)
{
    bool is_link;
    std::string there = what_is_at(path, &is_link);
    if (there.empty()) return false;
    if (is_link) {
        char target[PATH_MAX];
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) return false;
        target[n] = 0;
        pid_t holder = pty_master_holder(target, kName);
        if (!holder) return false;  // a stale link: its modem has ended
        fprintf(stderr,
                "%s: --link %s: the link of the simulated modem that pid %ld runs on %s: nothing done; end that one "
                "first (kill %ld) or name another path\n",
                kName, escape_text(path).c_str(), (long)holder, escape_text(target).c_str(), (long)holder);
        return true;
    }
    fprintf(stderr, "%s: --link %s: %s is there, and only a symbolic link is replaced: nothing done; name a new path\n",
            kName, escape_text(path).c_str(), there.c_str());
    return true;
}

// PATH -> `target`, replacing only a symbolic link, and that atomically.
static bool make_link(const std::string &path, const std::string &target)
{
    if (link_refused(path)) return false;
    std::string tmp = path + ".flashdl-modem-" + std::to_string(getpid());
    if (symlink(target.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        fprintf(stderr, "%s: --link %s: %s\n", kName, escape_text(path).c_str(), strerror(errno));
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// `path` from the root: the folder itself for a folder (empty, and why in
// *why, when it is none), else its folder's path and its own name.
static std::string full_path(const std::string &path, bool folder, std::string *why)
{
    char buf[PATH_MAX];
    if (folder) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !realpath(path.c_str(), buf))
            *why = errno == ENOENT ? "no such folder" : strerror(errno);
        else if (!S_ISDIR(st.st_mode))
            *why = "not a folder";
        else
            return buf;
        return "";
    }
    if (path[0] == '/' || !getcwd(buf, sizeof buf)) return path;
    return std::string(buf) + "/" + path;
}

// At exit: the link goes only while it is still ours.
static void remove_link(const std::string &path, const std::string &target)
{
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n < 0) return;
    buf[n] = 0;
    if (target == buf) unlink(path.c_str());
}


int main(int argc, char **argv)
{
    flashdl::open_standard_descriptors();
    static const Program kModem = {kName, {{"--model", true}, {"--link", true}, {"--images", true}}, true};
    ProgramArgs args = parse_program_args(argc, argv, kModem);
    int answered = answer(args, help_text(), version_text(kName, "One simulated modem on a pty, in real time."));
    if (answered >= 0) return answered;
    std::string setting, link = args.value("--link"), images = args.value("--images");
    // One modem, one model: a second --model is no option of the first.
    std::string first_model;
    for (const GivenOption &o : args.options) {
        if (o.name != "--model") continue;
        if (!first_model.empty())
            return usage("--model given twice (" + escape_text(first_model) + " and " + escape_text(o.value) +
                         "): one model a modem, its options after it");
        first_model = setting = o.value;
    }
    for (const std::string &a : args.operands) setting += (setting.empty() ? "" : ",") + a;
    if (setting.empty()) return usage("no model: --model TOKEN is needed");
    // The folder is checked now, not at the end, and only it is compared
    // with: by its full path, as the link is removed by its own.
    if (!images.empty()) {
        std::string why_not;
        images = full_path(images, true, &why_not);
        if (images.empty()) return usage("--images " + escape_text(args.value("--images")) + ": " + why_not);
    }
    if (!link.empty() && link_refused(link)) return 1;  // before anything is made
    std::string why;
    auto ep = modem_endpoint_create(setting, &why);
    if (!ep) {
        return usage("--model " + escape_text(setting) + ": " + escape_text(why));
    }
    Modem *modem = as_modem(ep.get());

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) || unlockpt(master)) {
        perror("flashdl-modem: pty");
        return 1;
    }
    std::string slave_path = ptsname(master);
    // Holding the slave open keeps the master readable while no host has it.
    int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) {
        perror("flashdl-modem: slave");
        return 1;
    }
    termios tio;
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tcsetattr(slave, TCSANOW, &tio);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    if (!link.empty() && !make_link(link, slave_path)) return 1;
    std::string ignored, link_path = link.empty() ? "" : full_path(link, false, &ignored);
    if (pipe(g_wake)) return 1;
    fcntl(g_wake[0], F_SETFL, O_NONBLOCK);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // A closed terminal ends it as SIGTERM does: its verdict said, its link removed.
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    nsec start = clock_now();
    modem->set_logger([](nsec t, const std::string &s) {
        fprintf(stderr, "[%9.3f] %s\n", (double)t / kSec, s.c_str());
    });
    fprintf(stderr, "[    0.000] %s modem on %s\n", modem->model() ? modem->model()->label : "absent",
            slave_path.c_str());
    printf("%s\n", slave_path.c_str());
    fflush(stdout);

    const nsec kChar = kSec * 10 / 115200;  // 8N1: ten bits a character
    // Host bytes taken onto the wire ahead of their time, and the least
    // sleep: a wake-up moves what falls due within kBatch at once, so a
    // modem costs a few hundred wake-ups a second rather than one a
    // character, and hundreds of modems fit on one machine beside what
    // they measure. The window holds more than a batch of the line's
    // bytes, so the wire never waits for a wake-up.
    const nsec kBatch = 5 * kMs;
    const size_t kWindow = 128;
    const nsec kCatchUp = 50 * kMs;
    bool backed_up = false;                 // the host had more bytes waiting at the last read
    std::deque<std::pair<uint8_t, nsec>> arriving;  // host bytes on the wire
    nsec rx_free = 0, tx_free = 0;
    bool have_out = false;
    uint8_t out_byte = 0;
    LineSettings host;

    while (!g_stop) {
        nsec now = clock_now() - start;
        termios cur;
        if (tcgetattr(master, &cur) == 0) {
            LineSettings s = settings_of(cur);
            if (!(s == host)) {
                host = s;
                ep->host_settings(s, now);
            }
        }
        // Host bytes whose last bit has arrived.
        while (!arriving.empty() && arriving.front().second <= now) {
            ep->advance(arriving.front().second);
            ep->receive(arriving.front().first, arriving.front().second);
            arriving.pop_front();
        }
        ep->advance(now);

        // Take the host's bytes only as fast as the wire carries them, and
        // not while CTS is off. Bytes that waited in the pty while this
        // process slept would have been on a real wire all along: after a
        // read that filled the window the next bytes follow back to back,
        // up to kCatchUp in the past, delivered late in a burst rather than
        // lost to the line rate.
        if (!ep->cts()) {
            backed_up = false;  // a held line carries nothing
        } else if (arriving.size() < kWindow) {
            uint8_t buf[kWindow];
            size_t want = kWindow - arriving.size();
            ssize_t n = read(master, buf, want);
            if (n > 0) {
                // Within one read the bytes follow back to back from here.
                rx_free = std::max(rx_free, backed_up ? now - std::min(now, kCatchUp) : now);
                for (ssize_t i = 0; i < n; i++) {
                    rx_free += kChar;
                    arriving.emplace_back(buf[i], std::max(rx_free, now));
                }
            }
            backed_up = n == static_cast<ssize_t>(want);
        }
        // The modem's bytes, one character time each; a late wake-up sends
        // what is due at once, so the rate stays that of the line.
        for (;;) {
            if (!have_out && now >= tx_free && ep->take_output(now, &out_byte)) have_out = true;
            if (!have_out) break;
            if (write(master, &out_byte, 1) != 1) break;
            have_out = false;
            tx_free = std::max(tx_free, now - 2 * kMs) + kChar;
        }

        nsec wake = ep->next_event();
        if (!arriving.empty()) wake = std::min(wake, arriving.front().second);
        if (wake != kNever && wake < tx_free) wake = tx_free;  // output waits for the wire anyway
        if (have_out) wake = std::min(wake, tx_free);
        nsec d = 50 * kMs;
        if (wake != kNever) d = std::min(d, wake > now ? wake - now : 0);
        d = std::max(d, kBatch);
        pollfd p[2] = {{g_wake[0], POLLIN, 0}, {master, 0, 0}};
        if (ep->cts() && arriving.size() < kWindow) p[1].events |= POLLIN;
        if (have_out) p[1].events |= POLLOUT;
        timespec ts = timespec_of(d);
        ppoll(p, 2, &ts, nullptr);
    }
    // flashdl's own verdict: the files its script sends, by name, looked at where they are.
    std::vector<std::string> files;
    if (modem->model()) files = image_files(modem->model()->index);
    int status = print_whole(kName, rehearsal_verdict(*modem, files, images) + "\n" + modem->summary(files, images) + "\n",
                             "the verdict");
    if (!link.empty()) remove_link(link_path, slave_path);
    close(slave);
    close(master);
    return status;
}
