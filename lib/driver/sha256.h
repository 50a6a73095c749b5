// sha256.h - SHA-256 of bytes as they go by, for the record of what a run
// sent; the digest itself is the platform's own: nettle's (sha256.cpp), on
// Windows BCrypt's (sha256_bcrypt.cpp); the rest is sha256_text.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace flashdl {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;
    void add(const void *data, size_t n);
    // Lower-case hex of the digest of what was added so far; adding goes on.
    std::string hex() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Lower-case hex of the digest of `bytes`.
std::string sha256_hex(const std::string &bytes);

// Lower-case hex of any bytes.
std::string lower_hex(const void *data, size_t n);

}  // namespace flashdl
