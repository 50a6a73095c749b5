// The digest itself is nettle's: a well-kept library, not ours to get wrong.
#include "sha256.h"

#include <nettle/sha2.h>

#include <cstdio>

namespace flashdl {

namespace {

// Each byte gives two digits, high half first: 0xA7 becomes "a7". sha256_digest also resets the
// context for a new message.
std::string hex(sha256_ctx *ctx)
{
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(ctx, sizeof digest, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace

std::string sha256_hex(const std::string &bytes)
{
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t *>(bytes.data()));
    return hex(&ctx);
}

// Reads in pieces of 64 KiB, so memory use does not grow with the file. *size and *hex_out are
// written only on success. An empty file succeeds with size 0.
bool sha256_file(const std::string &path, uint64_t *size, std::string *hex_out)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    sha256_ctx ctx;
    sha256_init(&ctx);
    uint8_t buf[65536];
    size_t n;
    uint64_t total = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        sha256_update(&ctx, n, buf);
        total += n;
    }
    // fread returns 0 both at the end and on an error, and ferror tells them apart. It must be
    // asked before fclose.
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok)
        return false;
    *size = total;
    *hex_out = hex(&ctx);
    return true;
}

}  // namespace flashdl
