// The fuzzer's bytes taken as the settings of a case, front first; what is
// left is the case's data. Taking past the end gives zeros, so every input
// is a whole case.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

namespace fuzz {

class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), n_(size) {}

    uint8_t byte()
    {
        if (!n_)
            return 0;
        n_--;
        return *p_++;
    }
    std::string bytes(size_t n)
    {
        if (n > n_)
            n = n_;
        std::string s(reinterpret_cast<const char *>(p_), n);
        p_ += n;
        n_ -= n;
        return s;
    }
    std::string rest() { return bytes(n_); }
    bool empty() const { return n_ == 0; }

private:
    const uint8_t *p_;
    size_t n_;
};

// A broken invariant: says which and aborts, so libFuzzer keeps the input.
[[noreturn]] inline void broken(const char *what, const std::string &detail = "")
{
    fprintf(stderr, "invariant broken: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    abort();
}
#define FUZZ_CHECK(cond, detail) \
    do {                         \
        if (!(cond))             \
            ::fuzz::broken(#cond, (detail)); \
    } while (0)

}  // namespace fuzz
