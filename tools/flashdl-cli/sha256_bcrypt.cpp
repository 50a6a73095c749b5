// The digest of sha256.h from Windows' own BCrypt. A digest that cannot be
// had (no provider: never on a Windows that runs us) is the empty text, which
// no record passes off as a digest.
#include <windows.h>
#include <bcrypt.h>

#include "sha256.h"

namespace flashdl {

std::string sha256_text(const unsigned char digest[32]);

struct Sha256::State {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool failed = false;

    void start()
    {
        if (hash)
            BCryptDestroyHash(hash);
        hash = nullptr;
        failed = !alg || BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) != 0;
    }
};

Sha256::Sha256() : state_(new State)
{
    if (BCryptOpenAlgorithmProvider(&state_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        state_->alg = nullptr;
    state_->start();
}

Sha256::~Sha256()
{
    if (state_->hash)
        BCryptDestroyHash(state_->hash);
    if (state_->alg)
        BCryptCloseAlgorithmProvider(state_->alg, 0);
}

void Sha256::add(const void *data, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    while (n && !state_->failed) {
        ULONG piece = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
        if (BCryptHashData(state_->hash, const_cast<unsigned char *>(p), piece, 0) != 0)
            state_->failed = true;
        p += piece;
        n -= piece;
    }
}

std::string Sha256::hex()
{
    unsigned char digest[32];
    bool ok = !state_->failed && BCryptFinishHash(state_->hash, digest, sizeof digest, 0) == 0;
    state_->start();
    return ok ? sha256_text(digest) : "";
}

}  // namespace flashdl
