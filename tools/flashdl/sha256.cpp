// What sha256.h builds on the platform's digest: the same on every host.
#include "sha256.h"

#include <cstdio>

namespace flashdl {

std::string sha256_hex(const std::string &bytes)
{
    Sha256 d;
    d.add(bytes.data(), bytes.size());
    return d.hex();
}

bool sha256_file(const std::string &path, uint64_t *size, std::string *hex_out)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    Sha256 d;
    unsigned char buf[65536];
    size_t n;
    uint64_t total = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        d.add(buf, n);
        total += n;
    }
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok)
        return false;
    *size = total;
    *hex_out = d.hex();
    return true;
}

// Both platforms' digests end as the same text.
std::string sha256_text(const unsigned char digest[32])
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; i++) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

}  // namespace flashdl
