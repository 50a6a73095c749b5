// modem.h - the simulated modem: AT interpreter, flash loaders, lines. Its
// member functions are spread over one file a job (see modem_parts.h).
//
// Principles of operation
// -----------------------
// One Modem is everything behind the connector of one COM port. It is
// I/O-free and clock-free: the line (or flashdl-modem on a pty) hands it
// bytes with their arrival times and asks for bytes to send; everything the
// modem does by itself (reply latency, programming, rebooting) is scheduled
// on those times, so it runs the same in virtual and in real time.
//
// The two families:
//   - S-record models (VRN-R2, VRX-R2, VRN-R0, VRX-R0, the two Quilmo):
//     AT**0 answers "..\r\n" and starts the loader; the first image (the
//     first-stage boot) goes into boot RAM and is answered "..\r\n"; the
//     second (the firmware) goes into flash, is programmed for flash-ms and
//     answered with a text containing "programmed"; the modem then reboots.
//   - T0 models (VRN-T0, VRX-T0): ATGBOOT5 enters the boot monitor
//     ("Boot>\r\n"); there AT{A} answers "HEX>\r\n" and starts the HEX
//     loader; after the end record and programming it answers "Boot>\r\n" and
//     reboots into the boot monitor, where ATGM ("Code\r\n") starts the
//     firmware again.
// A loader keeps the image in RAM until its end record has arrived and every
// record was valid; only then is the memory written (the flash: erased as
// programming begins, written when it ends, so a modem stopped before then
// holds no firmware). A bad record answers
// "\r\nLOAD ERROR line N: reason\r\n", drops the image, leaves the memory as
// it was and returns to AT commands. So the success reply never comes for an
// image that did not arrive whole and valid, and a rejected image never
// reaches flash.
//
// Memories (all from address 0):
//   boot RAM 16 KiB (kBootRamSize). The boot image step has 3 s, which at
//     115200 baud and with the host's own tick leaves room for a file of at
//     most about 28000 bytes (16 KiB of data would be 41 KB of S3 text: too
//     long for the step, though the loader takes it);
//   flash 128 KiB for the 1M models (VRN-R0, VRX-R0, Quilmo 1M), 256 KiB for
//     the 2M models and the T5 models. A full 256 KiB S3 image with 32 data
//     bytes a record is about 655 KB (57 s at 11520 bytes/s, within the 90 s
//     step); a full 256 KiB HEX image is about 630 KB (55 s of the 70 s step).
// Reboot after programming: input is ignored for 1.5 s (kRebootTime).
//
// What it remembers follows its memories, not how long it has been in use:
// the boot RAM and flash contents, counts, and of the dialogue only a
// bounded tail: the last kDialogueKept bytes heard outside the loaders, the
// last kCommandsKept commands, the last kImagesKept images (each by its
// length and a digest of its bytes, which is enough to prove a file arrived
// unchanged). A modem on a port for a whole day of downloads stays the size
// it was after the first.
//
// Options (after the model token, comma separated, case-insensitive names):
// the table kModemOptions in modem_setting.cpp, with what each does; the help and
// the manual pages are made from it (modem_options()). throttle in detail:
// while programming flash the modem takes data at kThrottleRate bytes/s into
// a kThrottleBuffer-byte buffer and drops CTS when it is nearly full; bytes
// arriving into a full buffer are lost.
// Host line settings other than 115200 8N1 garble every byte in both
// directions (the modem never sees "AT").
//
// Identification: ATI3, ATI4 and ATI9 answer a text and "OK". The id text
// is carried by ATI3 on VRN-R0/VRX-R0 ("VX_R0_P"/"VX_R0_S"), ATI4 on
// VRN-R2/VRX-R2 ("VX_R2_2M_P"/"VX_R2_2M_S"), ATI9 on VRN-T0/VRX-T0
// ("Internal"/"TRV2021"); the Quilmo models carry none, and id=TEXT gives
// them one in ATI3. ATI119 (S-record models) and ATI10 (T0 models) answer a
// text containing "QUILMO".
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records.h"
#include "comm/sim_endpoint.h"

namespace flashdl {

constexpr uint32_t kBootRamSize = 16 * 1024;
constexpr uint32_t kFlash1M = 128 * 1024;
constexpr uint32_t kFlash2M = 256 * 1024;
constexpr uint32_t kFlashT5 = 256 * 1024;
constexpr nsec kRebootTime = 1500 * kMs;
constexpr nsec kDefaultLatency = 20 * kMs;
constexpr nsec kDefaultFlashTime = 2000 * kMs;
constexpr uint32_t kThrottleRate = 10240;     // bytes/s while programming
constexpr size_t kThrottleBuffer = 1024;
constexpr size_t kThrottleHigh = kThrottleBuffer - 32;  // CTS off at this fill
constexpr size_t kThrottleLow = kThrottleBuffer / 2;    // and on again here
constexpr size_t kDialogueKept = 4096;
constexpr size_t kCommandsKept = 64;
constexpr size_t kImagesKept = 8;

// FNV-1a over a text: the digest an Image keeps of the bytes its loader took.
constexpr uint64_t kDigestStart = 0xcbf29ce484222325ull;
inline uint64_t digest_add(uint64_t d, uint8_t b) { return (d ^ b) * 0x100000001b3ull; }
uint64_t text_digest(const std::string &text);

// Line settings as people read them: "115200 8N1", "115200 5N1.5 (1.5 stop bits)".
std::string line_settings_text(const LineSettings &s);

enum class Family { SRecord, T0 };

struct ModelInfo {
    int index;            // model index 0 to 7
    const char *token;    // as in a port mapping, e.g. "VRNR2"
    const char *label;    // e.g. "VRN-R2"
    Family family;
    uint32_t flash_size;
    const char *id;       // identification text, "" for none
    int id_query;         // the ATI query that carries it (3, 4 or 9), 0 for none
};

// The eight models by index; null for a token that is none of them.
const ModelInfo &model_info(int index);
const ModelInfo *find_model(const std::string &token);

struct ModemOptions {
    bool echo = false;
    nsec latency = kDefaultLatency;
    nsec flash_time = kDefaultFlashTime;
    bool throttle = false;
    bool cts_hold = false;
    bool dsr_off = false;
    bool silent = false;
    bool id_set = false;
    std::string id;
    bool lower = false;                   // result codes in small letters
    std::vector<std::string> error_cmds;  // commands (after "AT", upper case) answered ERROR
    bool nul_id = false;                  // a zero byte just before the id text
    // A fault that strikes once in each firmware (flash) image, when its
    // loader has taken fault_at bytes of it.
    enum class Fault { none, early, dup, silent, garbage, drop };
    Fault fault = Fault::none;
    uint64_t fault_at = 0;
};
constexpr size_t kDropBytes = 64;  // what a line drop loses

// One option of a "TOKEN[,OPTION...]" setting, as the help and the manual
// pages show it.
struct ModemOption {
    const char *name;   // e.g. "latency"
    const char *value;  // the name of its value, e.g. "MS"; "" when it takes none
    const char *help;   // what it does, in a few words
};
// Every option, in the order the help lists them; and the same as one line,
// "echo, latency=MS, ...".
std::vector<ModemOption> modem_options();
std::string modem_option_list();

// Parses "TOKEN[,OPTION...]"; *model is null for "absent".
bool parse_modem_setting(const std::string &setting, const ModelInfo **model, ModemOptions *opts, std::string *why);

// A modem for "TOKEN[,OPTION...]", the part of a port mapping after "sim:";
// null and a one-line reason in *why for a token or option it does not know
// (and for "absent"). The comm layer's endpoint factory, where a program
// installs it.
std::unique_ptr<SimEndpoint> modem_endpoint_create(const std::string &setting, std::string *why);

class Modem : public SimEndpoint {
public:
    enum class Memory { BootRam, Flash };

    struct Command {
        nsec time;
        std::string text;   // as received, without "AT" and CR
        std::string reply;
    };
    struct Image {
        Memory memory;
        ImageFormat format;
        nsec start = 0, end = 0;
        uint64_t length = 0;         // bytes the loader took for it
        uint64_t digest = kDigestStart;  // of those bytes, as text_digest
        uint32_t records = 0;        // data records accepted
        uint32_t data_bytes = 0;
        bool complete = false;       // end record reached, every record valid
        bool programmed = false;     // written into its memory
        std::string error;           // why it was dropped
        uint32_t bad_line = 0;       // the file's line of a bad record, when that is why
        std::string bad_reason;      // and what was wrong with it
        std::string last_line;       // the line being read, or the last one read
                                     // (its first kLastLineKept bytes)
        bool line_ended = false;     // a line end came after last_line
        bool struck = false;         // the option's fault has struck it
    };
    static constexpr size_t kLastLineKept = 256;
    using Logger = std::function<void(nsec, const std::string &)>;

    // model null: nothing attached ("absent").
    Modem(const ModelInfo *model, const ModemOptions &opts);

    // SimEndpoint
    void advance(nsec t) override;
    void receive(uint8_t byte, nsec t) override;
    bool take_output(nsec t, uint8_t *byte) override;
    nsec next_event() const override;
    bool cts() const override { return cts_; }
    bool dsr() const override { return dsr_; }
    void host_lines(bool dtr, bool rts, nsec t) override;
    void host_settings(const LineSettings &s, nsec t) override;
    void host_open(nsec t) override;
    void host_close(nsec t) override;

    // Faults, from now on. set_cts(false)/set_dsr(false) force the line off,
    // true gives it back to the modem.
    void set_dsr(bool on);
    void set_cts(bool on);
    void unplug();        // lines off, no answer; programming in progress is lost
    void replug();        // powered again, in AT command mode, answering unless set silent
    void go_silent();     // lines stay on, never answers again
    void send_garbage(nsec t);

    // What it proves.
    const ModelInfo *model() const { return model_; }
    const ModemOptions &options() const { return opts_; }
    // At least the last kDialogueKept bytes heard outside the loaders (all of
    // them, when fewer): commands, and what arrived while the modem was busy.
    const std::string &received() const { return dialogue_; }
    uint64_t received_count() const { return received_count_; }  // every byte, images too
    int commands_heard() const { return (int)commands_heard_; }
    const std::deque<Command> &commands() const { return commands_; }      // the last kCommandsKept
    const std::deque<Image> &images() const { return images_; }            // the last kImagesKept
    size_t bytes_lost() const { return lost_; }  // arrived into a full buffer
    const MemoryImage &boot_ram() const { return boot_ram_; }
    const MemoryImage &flash() const { return flash_; }
    bool flash_holds_image(const std::string &path, std::string *why) const;
    bool boot_ram_holds_image(const std::string &path, std::string *why) const;
    // "commands 7, images 2: boot RAM loaded and matches the image, flash
    // written and matches the image": "and matches the image" only for the
    // last image on a memory whose file (`files` and `folder` as
    // rehearsal_verdict takes them) was found and compared; an image is
    // "rejected (why)" or
    // "incomplete" when it did not go whole into its memory, "arrived whole,
    // programming not ended" while (or when stopped while) it was programmed.
    std::string summary(const std::vector<std::string> &files = {}, const std::string &folder = "") const;

    void set_logger(Logger l) { log_ = std::move(l); }

private:
    enum class State { Command, Monitor, Loading, Programming, Rebooting };

    struct Pending {
        uint8_t byte;
        nsec time;
    };

    void process(uint8_t b, nsec t);
    void command_byte(uint8_t b, nsec t);
    void execute(const std::string &body, nsec t);
    std::string interpret(const std::string &body, nsec t);
    std::string info(int n, bool *known) const;
    bool loader_byte(uint8_t b, nsec t);  // false: not the image's (a line end before it)
    void hear(uint8_t b);
    void record(Command c);
    void start_loader(Memory m, ImageFormat f, nsec t);
    void emit(const std::string &s, nsec t);
    void fire_timer(nsec t);
    void drain(nsec t);
    nsec drain_time() const;
    void update_lines();
    void log(nsec t, const std::string &s) const;
    bool holds(const MemoryImage &m, uint32_t size, const std::string &path, std::string *why) const;
    std::string compared(bool boot, const std::string &name, const std::string &folder) const;
    bool garbling() const;
    void strike(nsec t);  // the option's fault, mid-image

    const ModelInfo *model_;
    ModemOptions opts_;
    bool plugged_;
    bool silent_;
    bool cts_off_ = false;  // forced
    bool dsr_off_ = false;  // forced
    bool throttled_ = false;
    bool cts_ = false, dsr_ = false;
    bool echo_;
    LineSettings host_;

    State state_ = State::Command;
    State after_reboot_ = State::Command;
    nsec timer_ = kNever;
    nsec now_ = 0;

    bool saw_a_ = false, in_cmd_ = false;
    std::string line_;

    std::unique_ptr<RecordReader> reader_;
    MemoryImage boot_ram_, flash_;
    bool boot_loaded_ = false;
    bool trailing_ = false;  // line ends now still belong to the image just ended
    size_t trailing_image_ = 0;
    // When the loader's prompt has gone out: a line end before it is the
    // command's or the last image's, one after it the new file's own.
    nsec file_from_ = 0;

    std::deque<Pending> out_;
    std::deque<Pending> in_;  // throttle buffer
    nsec last_taken_ = 0;
    size_t lost_ = 0;
    uint32_t noise_ = 0x1234567u;
    size_t dropping_ = 0;  // bytes a line drop still loses

    std::string dialogue_;
    uint64_t received_count_ = 0;
    uint64_t commands_heard_ = 0;
    std::deque<Command> commands_;
    std::deque<Image> images_;
    uint64_t images_forgotten_ = 0;  // dropped off images_ after the loader had bytes of them
    Logger log_;
};

Modem *as_modem(SimEndpoint *e);

}  // namespace flashdl
