// The digest itself is nettle's: a well-kept library, not ours to get wrong.
#include "sha256.h"

#include <nettle/sha2.h>

namespace flashdl {

struct Sha256::State {
    sha256_ctx ctx;
};

Sha256::Sha256() : state_(new State) { sha256_init(&state_->ctx); }

Sha256::~Sha256() = default;

void Sha256::add(const void *data, size_t n) { sha256_update(&state_->ctx, n, static_cast<const uint8_t *>(data)); }

std::string Sha256::hex() const
{
    sha256_ctx copy = state_->ctx;  // the digest ends a context: take it of a copy
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&copy, sizeof digest, digest);
    return lower_hex(digest, sizeof digest);
}

}  // namespace flashdl
