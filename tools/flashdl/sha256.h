// sha256.h - the SHA-256 of a file, for the record of what a run sent.
#pragma once
#include <cstdint>
#include <string>

namespace flashdl {

// Lower-case hex of the digest of `bytes`.
std::string sha256_hex(const std::string &bytes);

// The file's size and digest; false when it cannot be read whole.
bool sha256_file(const std::string &path, uint64_t *size, std::string *hex);

}  // namespace flashdl
