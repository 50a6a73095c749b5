// flashdl-image - writes an image file for the simulated modems.
//
//   flashdl-image [--seed N] [--lf] [--s1|--s2] FILE BYTES        exactly BYTES bytes of file
//   flashdl-image [--seed N] [--lf] [--s1|--s2] --data N FILE     N bytes of data
//   flashdl-image --corrupt FILE BYTES                            records with wrong checksums
//
// FILE's name picks format and memory: BOOT*.S37 boot RAM, other .S37
// flash, .HEX the T0 flash.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "image_writer.h"

using namespace flashdl;

static int usage()
{
    fprintf(stderr,
            "usage: flashdl-image [--seed N] [--lf] [--s1|--s2] FILE BYTES\n"
            "       flashdl-image [--seed N] [--lf] [--s1|--s2] --data N FILE\n"
            "       flashdl-image --corrupt FILE BYTES\n");
    return 2;
}

static bool number(const char *s, uint64_t *v)
{
    char *end = nullptr;
    *v = strtoull(s, &end, 0);
    return *s && !*end;
}

int main(int argc, char **argv)
{
    uint64_t seed = 1, data = 0;
    bool have_data = false, corrupt = false, lf = false;
    int addr = 4;
    std::string file;
    uint64_t bytes = 0;
    bool have_bytes = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--seed" && i + 1 < argc) {
            if (!number(argv[++i], &seed)) return usage();
        } else if (a == "--data" && i + 1 < argc) {
            if (!number(argv[++i], &data)) return usage();
            have_data = true;
        } else if (a == "--corrupt") {
            corrupt = true;
        } else if (a == "--lf") {
            lf = true;
        } else if (a == "--s1") {
            addr = 2;
        } else if (a == "--s2") {
            addr = 3;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage();
        } else if (file.empty()) {
            file = a;
        } else if (!have_bytes && number(a.c_str(), &bytes)) {
            have_bytes = true;
        } else {
            return usage();
        }
    }
    if (file.empty() || have_data == have_bytes) return usage();

    std::string content, why;
    if (corrupt) {
        if (!have_bytes) return usage();
        content = corrupt_file(file, bytes);
    } else {
        ImageLayout l = layout_for_name(file);
        l.crlf = !lf;
        if (l.format == ImageFormat::SRecord) l.address_bytes = addr;
        bool ok = have_data ? write_image(l, (uint32_t)data, seed, &content, &why)
                            : write_image_exact(l, bytes, seed, &content, &why);
        if (!ok) {
            fprintf(stderr, "flashdl-image: %s: %s\n", file.c_str(), why.c_str());
            return 1;
        }
    }
    std::ofstream f(file, std::ios::binary);
    f << content;
    f.close();
    if (!f) {
        fprintf(stderr, "flashdl-image: cannot write %s\n", file.c_str());
        return 1;
    }
    printf("%s: %zu bytes\n", file.c_str(), content.size());
    return 0;
}
