// flashdl-image - writes an image file for the simulated modems.
//
//   flashdl-image [--seed N] [--lf] [--s1|--s2] [--force] FILE BYTES      exactly BYTES bytes of file
//   flashdl-image [--seed N] [--lf] [--s1|--s2] [--force] --data N FILE   N bytes of data
//   flashdl-image [--force] --corrupt FILE BYTES                          records with wrong checksums
//
// FILE's name picks format and memory: BOOT*.S37 boot RAM, other .S37
// flash, .HEX the T0 flash. An existing FILE may be a user's real image:
// it is left as it is unless --force says to replace it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image_writer.h"
#include "program_args.h"
#include "standard_descriptors.h"

using namespace flashdl;

static const char kName[] = "flashdl-image";

static std::string help_text()
{
    return "Usage: flashdl-image [--seed N] [--lf] [--s1|--s2] [--force] FILE BYTES\n"
           "       flashdl-image [--seed N] [--lf] [--s1|--s2] [--force] --data N FILE\n"
           "       flashdl-image [--force] --corrupt FILE BYTES\n"
           "       flashdl-image --help | --version\n"
           "\n"
           "Writes a test image for the simulated modems (flashdl-modem, or flashdl with\n"
           "FLASHDL_COMn=sim:MODEL). FILE's name picks the format and the memory:\n"
           "BOOT*.S37 boot RAM, any other .S37 flash, .HEX the T0 models' flash.\n"
           "\n"
           "  FILE BYTES    a file of exactly BYTES bytes (sizes are decimal; one the\n"
           "                image cannot have is refused with the sizes it can)\n"
           "  --data N      a file holding N bytes of data\n"
           "  --corrupt     BYTES bytes of records whose checksums are wrong\n"
           "  --seed N      the data's seed (default 1); the same seed, the same file\n"
           "  --lf          LF line ends (default CR LF)\n"
           "  --s1, --s2    S1 or S2 records (default S3)\n"
           "  --force       replace FILE if it exists (otherwise it is left as it is);\n"
           "                a symbolic link is never written through\n"
           "\n"
           "Example, the images a VRN-R2 rehearsal reads:\n"
           "  flashdl-image BOOT2M01.S37 20000 && flashdl-image VRNR2FW.S37 60000\n"
           "\n"
           "Exit status: 0 when written, 1 when FILE exists or cannot be written (or\n"
           "the line saying so cannot be), 2 for a wrong argument.\n"
           "See also: flashdl(1), flashdl-modem(1), flashdl-image(1).\n";
}

static int usage(const std::string &what) { return bad_argument(kName, what); }

// Writes the whole of `content` to `file`, creating it, or replacing it
// only when `force`; false with the reason said.
static bool write_new(const std::string &file, const std::string &content, bool force)
{
    // Never through a symbolic link: --force replaces a file, not what a
    // link points to.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (force ? O_TRUNC : O_EXCL), 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            fprintf(stderr, "%s: %s exists: left as it is (--force replaces it)\n", kName, file.c_str());
        else if (errno == ELOOP)
            fprintf(stderr,
                    "%s: %s is a symbolic link: it and what it points to are left as they are; name the file "
                    "itself, or remove the link\n",
                    kName, file.c_str());
        else
            fprintf(stderr, "%s: cannot write %s: %s\n", kName, file.c_str(), strerror(errno));
        return false;
    }
    size_t done = 0;
    while (done < content.size()) {
        ssize_t k = write(fd, content.data() + done, content.size() - done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        done += static_cast<size_t>(k);
    }
    bool ok = close(fd) == 0 && done == content.size();
    if (!ok) fprintf(stderr, "%s: cannot write %s: %s\n", kName, file.c_str(), strerror(errno));
    return ok;
}

// Decimal digits only, as people write sizes: no sign, no 0x, and 010 is
// ten; false for anything else and past 2^64 - 1.
static bool number(const std::string &s, uint64_t *v)
{
    *v = 0;
    for (char c : s) {
        if (c < '0' || c > '9' || *v > (UINT64_MAX - (uint64_t)(c - '0')) / 10) return false;
        *v = *v * 10 + (uint64_t)(c - '0');
    }
    return !s.empty();
}

// A corrupt file is built whole in memory; none needs to be larger than
// the largest valid image by much.
constexpr uint64_t kCorruptMost = 4u << 20;


int main(int argc, char **argv)
{
    flashdl::open_standard_descriptors();
    static const Program kImage = {kName,
                                   {{"--seed", true},
                                    {"--data", true},
                                    {"--corrupt", false},
                                    {"--lf", false},
                                    {"--s1", false},
                                    {"--s2", false},
                                    {"--force", false}},
                                   true};
    ProgramArgs args = parse_program_args(argc, argv, kImage);
    int answered = answer(args, help_text(), version_text(kName, "Test images for the simulated modems."));
    if (answered >= 0) return answered;
    uint64_t seed = 1, data = 0;
    bool have_data = false, corrupt = false, lf = false, force = false;
    int addr = 4;
    std::string file;
    uint64_t bytes = 0;
    bool have_bytes = false;
    for (const GivenOption &o : args.options) {
        if (o.name == "--seed") {
            if (!number(o.value, &seed)) return usage("--seed takes a decimal number, not '" + o.value + "'");
        } else if (o.name == "--data") {
            if (!number(o.value, &data)) return usage("--data takes a decimal number of bytes, not '" + o.value + "'");
            have_data = true;
        } else if (o.name == "--corrupt") {
            corrupt = true;
        } else if (o.name == "--lf") {
            lf = true;
        } else if (o.name == "--s1") {
            addr = 2;
        } else if (o.name == "--s2") {
            addr = 3;
        } else if (o.name == "--force") {
            force = true;
        }
    }
    for (const std::string &a : args.operands) {
        if (file.empty()) {
            file = a;
        } else if (!have_bytes) {
            if (!number(a, &bytes)) return usage("BYTES is a decimal number of bytes, not '" + a + "'");
            have_bytes = true;
        } else {
            return usage("unexpected argument '" + a + "'");
        }
    }
    if (file.empty()) return usage("no FILE given");
    if (have_data == have_bytes) return usage(have_data ? "BYTES and --data N both given: one size only" : "no size: BYTES or --data N");

    std::string content, why;
    if (corrupt) {
        if (!have_bytes) return usage("--corrupt takes FILE BYTES");
        if (bytes > kCorruptMost)
            return usage("BYTES " + std::to_string(bytes) + ": a corrupt file is at most " +
                         std::to_string(kCorruptMost) + " bytes");
        content = corrupt_file(file, bytes);
    } else {
        ImageLayout l = layout_for_name(file);
        l.crlf = !lf;
        if (l.format == ImageFormat::SRecord) l.address_bytes = addr;
        // A size the image cannot have is a wrong argument, said with the sizes it can.
        if (have_data && (data < 1 || data > data_limit(l)))
            return usage("--data " + std::to_string(data) + ": " + file + " holds 1 to " +
                         std::to_string(data_limit(l)) + " data bytes");
        uint64_t least = 0, most = 0;
        if (have_bytes) exact_size_range(l, &least, &most);
        if (have_bytes && (bytes < least || bytes > most))
            return usage("BYTES " + std::to_string(bytes) + ": a valid " + file + " is " + std::to_string(least) +
                         " to " + std::to_string(most) + " bytes");
        bool ok = have_data ? write_image(l, (uint32_t)data, seed, &content, &why)
                            : write_image_exact(l, bytes, seed, &content, &why);
        if (!ok) {
            fprintf(stderr, "flashdl-image: %s: %s\n", file.c_str(), why.c_str());
            return 1;
        }
    }
    if (!write_new(file, content, force)) return 1;
    return print_whole(kName, file + ": " + std::to_string(content.size()) + " bytes\n", "the size line");
}
