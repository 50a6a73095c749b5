// The digest of sha256.h from nettle: a well-kept library, not ours to get wrong.
#include <nettle/sha2.h>

#include "sha256.h"

namespace flashdl {

std::string sha256_text(const unsigned char digest[32]);

struct Sha256::State {
    sha256_ctx ctx;
};

Sha256::Sha256() : state_(new State) { sha256_init(&state_->ctx); }

Sha256::~Sha256() = default;

void Sha256::add(const void *data, size_t n) { sha256_update(&state_->ctx, n, static_cast<const uint8_t *>(data)); }

std::string Sha256::hex()
{
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&state_->ctx, sizeof digest, digest);  // and starts again
    return sha256_text(digest);
}

}  // namespace flashdl
