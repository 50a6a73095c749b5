// Who holds a serial device, over a fake /proc and lock folder: each case
// lays out its processes and lock file and says what the open decides and
// tells.
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "port_holders.h"
#include "tty_reason.h"

namespace fs = std::filesystem;
using namespace flashdl::comm;

namespace {

// Lays out a scratch folder for each case with a device, a lock folder and a process tree, runs
// find_port_use over it, and compares what busy_to_us, busy_reason and stale_lock_note make of the
// one result. The expected texts hold placeholders, which with_paths fills in once the case's real
// paths are known. This pid is handed over as the caller's own, so rows about our own process do
// not depend on the pid the test really has. A second test looks processes up by name in a smaller
// tree of the same shape.
constexpr pid_t kSelf = 500;

// On a pty, `far_end` holds its master (a /dev/ptmx descriptor whose fdinfo
// gives the device's number) and keeps the slave open too, as the modem
// simulator does; `other_master` holds another pty's master beside our
// slave; `untold_master` a master on a kernel whose fdinfo names no pty.
struct Proc {
    // Names the process's folder under the made-up proc.
    pid_t pid;
    // An empty name leaves the comm file out altogether, which is how a process without a name is
    // made.
    const char *name;
    // Decides the links in the process's fd folder. The three master kinds get a link to the
    // device as well as one to /dev/ptmx, so they differ only in what fdinfo tells.
    enum { device, other_file, unreadable, nothing, far_end, other_master, untold_master } opens;
};

struct Case {
    const char *what;
    std::vector<Proc> procs;
    std::string lock;  // the lock file's bytes; "" for none
    bool pty;  // the device is a pty made for the case, not a plain file
    // Separate from the reason, which is compared in every row: a pty held by its far end is not
    // busy, yet busy_reason still has a text for it.
    bool busy;
    std::string reason;  // busy_reason's text, DEV and LOCK standing for the paths
    std::string note;    // stale_lock_note's
};

// Each search starts again from the front, so a path must not contain DEV or LOCK itself: the word
// would be found again after every replacement and the loop would not end.
std::string with_paths(std::string s, const std::string &dev, const std::string &lock)
{
    for (auto [word, path] : {std::pair<std::string, std::string>{"DEV", dev}, {"LOCK", lock}})
        for (size_t at; (at = s.find(word)) != std::string::npos;)
            s.replace(at, word.size(), path);
    return s;
}

// The pid as the four bytes it has in memory, in the machine's own byte order and with no newline:
// 4242 is 0x1092, so 92 10 00 00 on a little-endian machine, and -1 is four bytes of FF.
std::string binary_pid(int32_t pid) { return std::string(reinterpret_cast<const char *>(&pid), sizeof pid); }

// Ends the reasons that name another program, except ModemManager's, which ends with
// kModemManagerInShort instead.
const std::string kClose = "; close it there, or end that program, and try again";

TEST(PortHolders, WhoHoldsTheDeviceAndWhetherThatMakesItBusy)
{
    // The rows with an unusable pid lay out a process 1 on purpose, so that a wrongly read number
    // would find a live owner: 4294967297 is 2^32 + 1 and becomes 1 when cut to 32 bits.
    const Case cases[] = {
        {"no one", {{300, "bash", Proc::other_file}}, "", false, false,
         "busy: open in another program that cannot be found from here (sudo fuser -v DEV names it)", ""},
        {"a holder without a lock on a serial device", {{4242, "minicom", Proc::device}, {300, "bash", Proc::other_file}},
         "", false, true, "busy: in use by minicom (pid 4242)" + kClose, ""},
        {"a pty's far end holds it by design", {{4242, "flashdl-modem", Proc::far_end}}, "", true, false,
         "busy: open in another program that cannot be found from here (sudo fuser -v DEV names it)", ""},
        {"another program on a pty beside its far end",
         {{4242, "flashdl-modem", Proc::far_end}, {4300, "cat", Proc::device}}, "", true, true,
         "busy: in use by cat (pid 4300)" + kClose, ""},
        {"the master of another pty is no far end of this one", {{4242, "tmux", Proc::other_master}}, "", true, true,
         "busy: in use by tmux (pid 4242)" + kClose, ""},
        {"a master whose pty the kernel does not tell may be the far end",
         {{4242, "flashdl-modem", Proc::untold_master}}, "", true, false,
         "busy: open in another program that cannot be found from here (sudo fuser -v DEV names it)", ""},
        {"a holder whose name holds control bytes", {{4242, "\x1b[31mX\x1b]0;T\x07", Proc::device}}, "", false, true,
         "busy: in use by \\x1B[31mX\\x1B]0;T\\x07 (pid 4242)" + kClose, ""},
        {"two holders", {{4242, "minicom", Proc::device}, {4300, "cat", Proc::device}}, "", false, true,
         "busy: in use by minicom (pid 4242), cat (pid 4300)" + kClose, ""},
        {"a live lock file, its owner without the device open", {{4242, "minicom", Proc::nothing}}, "      4242\n",
         true, true, "busy: in use by minicom (pid 4242, by its lock file LOCK)" + kClose, ""},
        {"a live lock file of a holder", {{4242, "minicom", Proc::device}}, "4242\n", false, true,
         "busy: in use by minicom (pid 4242, its lock file LOCK)" + kClose, ""},
        {"a lock file with a binary pid", {{4242, "cu", Proc::nothing}}, binary_pid(4242), false, true,
         "busy: in use by cu (pid 4242, by its lock file LOCK)" + kClose, ""},
        {"a stale lock file", {{300, "bash", Proc::other_file}}, "      9999\n", false, false,
         "busy: open in another program that cannot be found from here (sudo fuser -v DEV names it)",
         "the lock file LOCK is stale (pid 9999 has ended): ignored"},
        {"a lock file naming no process", {}, "garbage\n", false, false,
         "busy: open in another program that cannot be found from here (sudo fuser -v DEV names it)",
         "the lock file LOCK names no process: ignored"},
        // A pid that fits no pid_t, or none at all, is no process: never pid 1
        // by wrapping, never a process group.
        {"a lock file with a pid beyond pid_t", {{1, "systemd", Proc::nothing}}, "4294967297\n", false, false,
         "busy: open in another program that cannot be found from here (sudo fuser -v DEV names it)",
         "the lock file LOCK names no process: ignored"},
        {"a lock file with a huge pid", {{1, "systemd", Proc::nothing}}, "99999999999999999999999\n", false, false,
         "busy: open in another program that cannot be found from here (sudo fuser -v DEV names it)",
         "the lock file LOCK names no process: ignored"},
        {"a lock file with pid 0", {{1, "systemd", Proc::nothing}}, "0000000000\n", false, false,
         "busy: open in another program that cannot be found from here (sudo fuser -v DEV names it)",
         "the lock file LOCK names no process: ignored"},
        {"a lock file with a negative pid", {{1, "systemd", Proc::nothing}}, "-1\n", false, false,
         "busy: open in another program that cannot be found from here (sudo fuser -v DEV names it)",
         "the lock file LOCK names no process: ignored"},
        {"a lock file with a negative binary pid", {{1, "systemd", Proc::nothing}}, binary_pid(-1), false, false,
         "busy: open in another program that cannot be found from here (sudo fuser -v DEV names it)",
         "the lock file LOCK names no process: ignored"},
        {"our own lock file", {{kSelf, "flashdl", Proc::nothing}}, "500\n", false, false,
         "busy: open in another program that cannot be found from here (sudo fuser -v DEV names it)", ""},
        {"a process whose fds cannot be read", {{4242, "minicom", Proc::unreadable}}, "", false, false,
         "busy: open in a program that cannot be looked at (another user's: sudo fuser -v DEV names it)", ""},
        {"our own process on another COM port", {{kSelf, "flashdl", Proc::device}}, "", false, false,
         "busy: open already in this program, for another COM port mapped to the same device", ""},
        {"our own process beside another holder", {{kSelf, "flashdl", Proc::device}, {4300, "cat", Proc::device}}, "",
         false, true, "busy: open already in this program, for another COM port mapped to the same device", ""},
        {"our own process beside a pty's far end",
         {{4242, "flashdl-modem", Proc::far_end}, {kSelf, "flashdl", Proc::device}}, "", true, false,
         "busy: open already in this program, for another COM port mapped to the same device", ""},
        {"ModemManager", {{812, "ModemManager", Proc::device}}, "", false, true,
         std::string("busy: in use by ModemManager (pid 812); ") + kModemManagerInShort, ""},
        {"a process without a name", {{4242, "", Proc::device}}, "", false, true,
         "busy: in use by a process (pid 4242)" + kClose, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::path root = fs::temp_directory_path() / ("flashdl-holders-" + std::to_string(getpid()));
        // A run that stopped at a failed assertion may have left its folder behind, and links
        // already there would make create_symlink throw.
        fs::remove_all(root);
        fs::create_directories(root / "dev");
        fs::create_directories(root / "lock");
        std::string dev = (root / "dev/ttyUSB0").string(), other = (root / "dev/ttyS1").string();
        std::ofstream(dev).put('x');
        std::ofstream(other).put('x');
        int master = -1, slave = -1;
        // A pty case needs a real pty, so dev now names the slave that openpty made and the plain
        // file goes unused. The lock file's name and the links are built from dev and have to come
        // after this.
        if (c.pty) {
            char name[128];
            ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
            dev = name;
        }
        // For a slave such as /dev/pts/7 this is 7, the number that fdinfo gives for its master.
        // On a plain file it means nothing, and no such row has a master.
        std::string index = dev.substr(dev.rfind('/') + 1);
        for (const Proc &p : c.procs) {
            fs::path d = root / "proc" / std::to_string(p.pid);
            fs::create_directories(d);
            if (*p.name)
                std::ofstream(d / "comm") << p.name << "\n";
            if (p.opens == Proc::unreadable) {
                // A plain file in the folder's place fails to list for any user, whereas taking
                // away permissions would not stop root.
                std::ofstream(d / "fd");  // not a folder: it cannot be listed
                continue;
            }
            fs::create_directories(d / "fd");
            fs::create_directories(d / "fdinfo");
            // Gives every process that can be looked at one descriptor that has nothing to do with
            // the device, even where it opens nothing else.
            fs::create_symlink("/dev/null", d / "fd/0");
            // Takes in the three master kinds too: a far end is seen with the slave open, and only
            // its master tells it from another program.
            if (p.opens != Proc::other_file && p.opens != Proc::nothing)
                fs::create_symlink(dev, d / "fd/3");
            else if (p.opens == Proc::other_file)
                fs::create_symlink(other, d / "fd/3");
            if (p.opens == Proc::far_end || p.opens == Proc::other_master || p.opens == Proc::untold_master) {
                fs::create_symlink("/dev/ptmx", d / "fd/4");
                std::ofstream info(d / "fdinfo/4");
                info << "pos:\t0\nflags:\t02100002\nmnt_id:\t28\nino:\t3\n";
                // Another master gets the index with a 1 added at its end, 7 becoming 71, which
                // differs from the index whatever that is and would also catch a comparison of the
                // first digits only. An untold master gets no tty-index line at all.
                if (p.opens == Proc::far_end)
                    info << "tty-index:\t" << index << "\n";
                else if (p.opens == Proc::other_master)
                    info << "tty-index:\t" << index << "1\n";
            }
        }
        std::string lock = (root / "lock").string() + "/LCK.." + device_name(dev);
        // An empty text means that no lock file exists, not that there is an empty one.
        if (!c.lock.empty())
            std::ofstream(lock, std::ios::binary) << c.lock;
        HolderRoots roots;
        roots.proc = (root / "proc").string();
        // The second folder is the first under another name, as /var/lock is.
        fs::create_directory_symlink(root / "lock", root / "lock2");
        // The same lock file is met twice, through both folders, yet the expected texts tell of it
        // once and by its path in the first.
        roots.lock_dirs = {(root / "lock").string(), (root / "lock2").string()};

        PortUse use = find_port_use(dev, roots, kSelf);
        // Our own pid never makes the device busy by itself: with only kSelf on it the answer is
        // false, and with cat beside it true, though the reason then speaks of this program.
        EXPECT_EQ(busy_to_us(use), c.busy);
        EXPECT_EQ(busy_reason(use, dev), with_paths(c.reason, dev, lock));
        EXPECT_EQ(stale_lock_note(use), with_paths(c.note, dev, lock));
        if (c.pty) {
            // Kept open until after the checks, because the slave's name goes from /dev/pts once
            // the master is closed.
            close(master);
            close(slave);
        }
        // Removes the lock2 link itself and does not follow it, so the order in which the two
        // folders go does not matter.
        fs::remove_all(root);
    }
}

TEST(PortHolders, ProcessesByName)
{
    fs::path root = fs::temp_directory_path() / ("flashdl-names-" + std::to_string(getpid()));
    fs::remove_all(root);
    // ModemManagerX begins with the wanted name and must not match: the whole name counts, without
    // the newline that ends the comm file.
    for (auto [pid, name] : {std::pair<int, const char *>{812, "ModemManager"}, {813, "ModemManagerX"}, {900, "bash"}}) {
        fs::create_directories(root / std::to_string(pid));
        std::ofstream(root / std::to_string(pid) / "comm") << name << "\n";
    }
    // The real /proc has entries that are not pids; this one, which has no comm file either, must
    // be passed over.
    fs::create_directories(root / "self");
    EXPECT_EQ(processes_named(root.string(), "ModemManager"), std::vector<pid_t>{812});
    EXPECT_TRUE(processes_named(root.string(), "minicom").empty());
    fs::remove_all(root);
}

}  // namespace
