// sha256.h - SHA-256, for the record of what a run sent: one small
// interface, the digest itself from the platform's own well-kept code
// (nettle on Linux, sha256_nettle.cpp; BCrypt on Windows, sha256_bcrypt.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace flashdl {

// A digest over bytes as they come.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void add(const void *data, size_t n);
    // Lower-case hex of the digest of everything added; the digest starts
    // again empty.
    std::string hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Lower-case hex of the digest of `bytes`.
std::string sha256_hex(const std::string &bytes);

// The file's size and digest; false when it cannot be read whole.
bool sha256_file(const std::string &path, uint64_t *size, std::string *hex);

}  // namespace flashdl
