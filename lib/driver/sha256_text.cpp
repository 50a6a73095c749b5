// What sha256.h says beside the digest itself: the same on every host, over
// whichever digest the platform has (sha256.cpp, sha256_bcrypt.cpp).
#include "sha256.h"

namespace flashdl {

std::string sha256_hex(const std::string &bytes)
{
    Sha256 s;
    s.add(bytes.data(), bytes.size());
    return s.hex();
}

std::string lower_hex(const void *data, size_t n)
{
    static const char kHex[] = "0123456789abcdef";
    const unsigned char *d = static_cast<const unsigned char *>(data);
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += kHex[d[i] >> 4];
        out += kHex[d[i] & 15];
    }
    return out;
}

}  // namespace flashdl
