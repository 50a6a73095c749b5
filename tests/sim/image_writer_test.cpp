// The image writer: exact sizes, limits, and agreement with srecord's tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "image_writer.h"
#include "wire.h"

namespace flashdl {
namespace {

// Names are not made unique: a second put to the same name replaces the first file.
std::string tmp(const std::string &name) { return test_dir() + "/" + name; }

// Binary mode keeps CR LF as written. The temporary stream closes at the end of the statement, so
// the file is complete before a tool opens it.
void put(const std::string &path, const std::string &content) { std::ofstream(path, std::ios::binary) << content; }

// A file that cannot be opened comes back as an empty string, the same as an empty one.
std::string get(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs a shell command; its output (stdout and stderr) and exit status.
int run(const std::string &cmd, std::string *out)
{
    // The redirection binds to the last command of a chain: in "cd dir && srec_cat ..." it is
    // srec_cat whose stderr is captured.
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    out->clear();
    // Reads to the end before pclose, so the child is not cut off with output still to write. The
    // length is passed along because the buffer has no terminating zero.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out->append(buf, n);
    // This is the wait status, not the bare exit code: on Linux an exit code of 1 arrives as 256.
    // Compare it with 0 and nothing else.
    return pclose(p);
}

bool have_srecord()
{
    std::string out;
    // When the program is absent the shell itself exits with 127, so this gives false without a
    // special case.
    return run("srec_cat -version", &out) == 0;
}

TEST(ImageWriter, ExactFileSizes)
{
    const char *names[] = {"BOOT2M01.S37", "VRNR0FW.S37", "VRXT0FW.HEX"};
    for (const char *name : names) {
        ImageLayout l = layout_for_name(name);
        for (bool crlf : {true, false}) {
            l.crlf = crlf;
            std::vector<uint64_t> sizes;
            // Consecutive sizes make the writer meet many different remainders after its full
            // lines. The list must stay in ascending order, because smallest_seen below relies on
            // it.
            for (uint64_t f = 40; f < 1500; f++) sizes.push_back(f);
            for (uint64_t f : {20000ull, 20001ull, 29999ull, 65537ull, 131073ull, 300001ull}) sizes.push_back(f);
            bool smallest_seen = false;
            for (uint64_t f : sizes) {
                std::string c, why;
                bool ok = write_image_exact(l, f, 9, &c, &why);
                // Below the smallest image (header, one byte, end) it says so.
                if (!smallest_seen && !ok) {
                    // Refusal is allowed up to 79 characters. If 80 still fails, this assertion
                    // stops the test, so the smallest image must fit in 80.
                    ASSERT_LT(f, 80u) << name;
                    ASSERT_NE(why.find("too few"), std::string::npos) << why;
                    continue;
                }
                // From the first success on, a refusal is excused just for text too long for the
                // memory. With 16384 bytes the bound is 39321.6 characters, so 29999 must succeed
                // while 65537 may fail.
                smallest_seen = true;
                // The boot RAM holds 16 KiB: about 41 KB of text.
                if (!ok && f > 2.4 * l.memory_size) continue;
                ASSERT_TRUE(ok) << name << " " << f << ": " << why;
                ASSERT_EQ(c.size(), f) << name;
                MemoryImage m;
                // The right length alone would also fit padding that is no record; reading the
                // text back rules that out.
                ASSERT_TRUE(read_image_text(c, l.format, l.memory_size, &m, &why)) << name << " " << f << ": " << why;
            }
        }
    }
}

TEST(ImageWriter, LimitsAndSeeds)
{
    std::string c, why;
    EXPECT_FALSE(image_for_name("BOOT1M03.S37", 20, 1, &c, &why));
    EXPECT_NE(why.find("too few"), std::string::npos) << why;
    // At roughly 2.4 characters per byte, 50000 characters need some 20800 bytes of data, more
    // than the 16384 the message must name.
    EXPECT_FALSE(image_for_name("BOOT1M03.S37", 50000, 1, &c, &why));
    EXPECT_NE(why.find("16384"), std::string::npos) << why;
    // The same 400000 characters are refused under this name and taken under the next, so the
    // capacity follows from the file name.
    EXPECT_FALSE(image_for_name("QLM.S37", 400000, 1, &c, &why));
    EXPECT_TRUE(image_for_name("QLM2.S37", 400000, 1, &c, &why)) << why;
    EXPECT_FALSE(image_for_name("VRNT0FW.HEX", 700000, 1, &c, &why));

    // A data size: exactly those bytes, from the seed, in memory from 0.
    for (ImageFormat f : {ImageFormat::SRecord, ImageFormat::IntelHex}) {
        ImageLayout l;
        l.format = f;
        // Here the number counts data bytes, whereas image_for_name and write_image_exact take the
        // length of the file. 70001 bytes pass 64 KiB, so the Intel HEX form cannot do with its
        // 16-bit record offsets alone.
        ASSERT_TRUE(write_image(l, 70001, 4, &c, &why)) << why;
        MemoryImage m;
        ASSERT_TRUE(read_image_text(c, f, l.memory_size, &m, &why)) << why;
        std::vector<uint8_t> want = image_data(70001, 4);
        EXPECT_EQ(m.bytes_written, 70001u);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), m.data.begin()));
        std::string again, other;
        write_image(l, 70001, 4, &again, &why);
        write_image(l, 70001, 5, &other, &why);
        EXPECT_EQ(c, again);
        EXPECT_NE(c, other);
    }
    ImageLayout s1;
    s1.address_bytes = 2;
    EXPECT_FALSE(write_image(s1, 70000, 1, &c, &why));  // S1 addresses stop at 64 KiB
}

TEST(ImageWriter, CorruptFilesHaveExactSizesAndAreRefused)
{
    for (const char *name : {"VRNR2FW.S37", "VRNT0FW.HEX"}) {
        for (uint64_t n : {0, 1, 2, 5, 12, 13, 15, 16, 17, 18, 47, 48, 49, 100, 1001, 30000}) {
            std::string c = corrupt_file(name, n);
            ASSERT_EQ(c.size(), n) << name;
            // For an empty file just the size is checked; nothing is asserted about reading it.
            if (n == 0) continue;
            std::string why;
            EXPECT_FALSE(read_image_text(c, format_for_name(name), kFlash2M, nullptr, &why)) << name << " " << n;
            // Shorter files may be refused for any reason: 15 characters pass with whatever
            // message, but 16 must already yield a checksum error on the first line.
            if (n >= 16) {
                EXPECT_NE(why.find("line 1: bad checksum"), std::string::npos) << n << ": " << why;
            }
        }
    }
}

// srec_info reads our images without a warning.
TEST(Srecord, OurImagesReadWithoutWarnings)
{
    // A missing tool fails the test instead of skipping it, so a run without srecord cannot look
    // like a pass.
    ASSERT_TRUE(have_srecord()) << "srecord is not installed (make deps installs it)";
    struct Case {
        const char *file;
        int address_bytes;
        bool crlf;
        uint64_t exact;  // 0: a data size of 30000
    } cases[] = {{"a.s19", 2, true, 0},       {"b.s28", 3, true, 0},     {"c.s37", 4, true, 0},
                 {"d.s37", 4, false, 0},      {"e.s37", 4, true, 24001}, {"f.hex", 4, true, 0},
                 {"VRNT0FW.HEX", 4, true, 99999}, {"g.hex", 4, false, 0}};
    for (const auto &c : cases) {
        ImageLayout l;
        l.format = format_for_name(c.file);
        l.address_bytes = c.address_bytes;
        l.crlf = c.crlf;
        // Two address bytes reach 65536 addresses, so the memory is cut to match; the 30000 data
        // bytes still fit.
        l.memory_size = c.address_bytes == 2 ? 65536 : kFlash2M;
        std::string content, why, out;
        bool ok = c.exact ? write_image_exact(l, c.exact, 2, &content, &why) : write_image(l, 30000, 2, &content, &why);
        ASSERT_TRUE(ok) << why;
        put(tmp(c.file), content);
        // The tools are told the format for Intel HEX alone; without a flag they read Motorola
        // S-records.
        std::string fmt = l.format == ImageFormat::IntelHex ? " -Intel" : "";
        EXPECT_EQ(run("srec_info " + tmp(c.file) + fmt, &out), 0) << out;
        // Leaving off the first letter matches both "Warning" and "warning". The exit status is no
        // substitute, as a warning need not change it.
        EXPECT_EQ(out.find("arning"), std::string::npos) << c.file << ":\n" << out;
        // And srecord reads the same bytes as we do.
        ASSERT_EQ(run("srec_cat " + tmp(c.file) + fmt + " -o " + tmp(c.file) + ".bin -binary", &out), 0) << out;
        std::string bin = get(tmp(c.file) + ".bin");
        MemoryImage m;
        ASSERT_TRUE(read_image_text(content, l.format, l.memory_size, &m, &why)) << why;
        // Binary output starts at address 0 and fills holes, so its size equals the count of
        // written bytes when the image begins at 0 and has no gaps.
        EXPECT_EQ(bin.size(), m.bytes_written) << c.file;
        EXPECT_EQ(memcmp(bin.data(), m.data.data(), bin.size()), 0) << c.file;
    }
}

// Images that srec_cat writes are taken, and the bytes programmed are the
// bytes srec_cat reads back out of them.
TEST(Srecord, TheirImagesAreProgrammedExactly)
{
    ASSERT_TRUE(have_srecord()) << "srecord is not installed (make deps installs it)";
    // 70000 bytes cross a 64 KiB boundary at each offset used below. From 0x1F000 they cover
    // 126976 to 196975 and cross two, at 131072 and 196608.
    std::vector<uint8_t> d = image_data(70000, 21);
    put(tmp("src.bin"), std::string(d.begin(), d.end()));
    // Small enough for the two-byte addresses of the S1 boot image.
    std::vector<uint8_t> small = image_data(6000, 22);
    put(tmp("small.bin"), std::string(small.begin(), small.end()));
    struct Case {
        // In args, {} stands for the output path and must be present: replace throws if find comes
        // back empty-handed. The reply is the text that marks the end of programming for that
        // setting.
        const char *setting, *file, *args, *reply;
    } cases[] = {
        {"VRNR2", "fw.s37", "src.bin -binary -o {} -Motorola -address-length=4 -execution-start-address=0",
         "programmed"},
        {"VRNR0", "fw2.s28",
         "src.bin -binary -offset 0x8000 -o {} -Motorola -address-length=3 -execution-start-address=0 "
         "-line-length=200",
         "programmed"},
        {"VRNT0", "fw.hex", "src.bin -binary -offset 0x1F000 -o {} -Intel", "Boot>"},
        {"VRXT0", "fw16.hex", "src.bin -binary -offset 0x20000 -o {} -Intel -line-length=80", "Boot>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::string args = c.args, out;
        args.replace(args.find("{}"), 2, tmp(c.file));
        ASSERT_EQ(run("cd " + test_dir() + " && srec_cat " + args, &out), 0) << out;
        // The format also decides the dialogue below: S-record cases send a boot image before the
        // main one, Intel HEX cases go straight from two commands to the image.
        bool hex = format_for_name(c.file) == ImageFormat::IntelHex;
        // The boot image too comes from srec_cat, as S1 records.
        ASSERT_EQ(run("cd " + test_dir() +
                          " && srec_cat small.bin -binary -o boot.s19 -Motorola -address-length=2 "
                          "-execution-start-address=0",
                      &out),
                  0)
            << out;
        Wire w(c.setting);
        if (hex) {
            w.ask("ATGBOOT5\r\n");
            w.ask("AT{A}\r");
        } else {
            w.ask("AT**0\r\n");
            w.send(get(tmp("boot.s19")));
            // The boot image must be acknowledged before the main image is sent. The start
            // position is one character before the end of got, which therefore must not be empty,
            // or the subtraction would wrap round.
            ASSERT_TRUE(w.wait_for("..\r\n", 3 * kSec, w.got.size() - 1));
        }
        // Taken before sending, so a matching reply from the earlier dialogue does not count.
        size_t from = w.got.size();
        w.send(get(tmp(c.file)));
        ASSERT_TRUE(w.wait_for(c.reply, 10 * kSec, from)) << w.got.substr(from);

        ASSERT_EQ(run("srec_cat " + tmp(c.file) + (hex ? " -Intel" : "") + " -o " + tmp("back.bin") + " -binary",
                      &out),
                  0)
            << out;
        std::string back = get(tmp("back.bin"));  // from address 0, holes as zeros
        const MemoryImage &f = w.modem->flash();
        // Needed beside the loop below: a byte that was not programmed but is zero in the file
        // would pass there as a hole, and this count exposes it.
        ASSERT_EQ(f.bytes_written, d.size());
        for (size_t a = 0; a < back.size(); a++) {
            // The written marks tell a programmed zero from a hole. With the 0x1F000 offset,
            // addresses 0 to 126975 must be holes that srec_cat filled with zeros, and the 70000
            // after them are compared with the flash.
            if (f.written[a]) {
                ASSERT_EQ(f.data[a], (uint8_t)back[a]) << "address " << a;
            } else {
                ASSERT_EQ(back[a], 0) << "address " << a;
            }
        }
        std::string why;
        // The modem's own comparison with the file must agree with the byte-by-byte one above.
        EXPECT_TRUE(w.modem->flash_holds_image(tmp(c.file), &why)) << why;
        // The Intel HEX cases sent no boot image, so there is none to compare.
        if (!hex) {
            EXPECT_TRUE(w.modem->boot_ram_holds_image(tmp("boot.s19"), &why)) << why;
        }
    }
}

}  // namespace
}  // namespace flashdl
