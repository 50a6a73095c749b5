// lstrlenA and wsprintfA with Win32's rules: "%ld" is a 32-bit long, there is
// no floating point, and nothing longer than 1024 bytes is ever written.
#include <algorithm>
#include <cstdarg>
#include <cstdint>

#include "win32.h"

namespace {

constexpr int kLimit = 1024;  // bytes, terminating zero included

// Bytes past the first 1023 are dropped silently, so n stays at or below kLimit - 1 and wsprintfA
// still has room for the terminating zero at buf[n].
struct Out {
    char *buf;
    int n = 0;
    void put(char c)
    {
        if (n < kLimit - 1)
            buf[n++] = c;
    }
};

void put_padded(Out &o, const char *body, int len, int width, bool left, char pad)
{
    if (!left)
        for (int i = len; i < width; i++)
            o.put(pad);
    for (int i = 0; i < len; i++)
        o.put(body[i]);
    if (left)
        for (int i = len; i < width; i++)
            o.put(' ');
}

}  // namespace

extern "C" int WINAPI lstrlenA(LPCSTR s)
{
    if (!s)
        return 0;
    int n = 0;
    while (s[n])
        n++;
    return n;
}

// The caller's buffer must have room for the whole result, since the 1024-byte limit is the one
// bound kept here. The return value counts the bytes stored, without the terminating zero.
extern "C" int WINAPIV wsprintfA(LPSTR out, LPCSTR fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    Out o{out};
    for (const char *p = fmt; *p; p++) {
        if (*p != '%') {
            o.put(*p);
            continue;
        }
        p++;
        bool left = false, zero = false, alt = false;
        for (;; p++) {
            if (*p == '-')
                left = true;
            else if (*p == '0')
                zero = true;
            else if (*p == '#')
                alt = true;
            else
                break;
        }
        int width = 0;
        // Nothing beyond the limit is written, so larger numbers need not be kept.
        while (*p >= '0' && *p <= '9')
            width = std::min(width * 10 + (*p++ - '0'), kLimit);
        // -1 stands for no precision, which is not the same as 0: "%.0s" prints nothing, and on an
        // integer any given precision turns the zero flag off.
        int prec = -1;
        if (*p == '.') {
            p++;
            prec = 0;
            while (*p >= '0' && *p <= '9')
                prec = std::min(prec * 10 + (*p++ - '0'), kLimit);
        }
        if (*p == 'l' || *p == 'h')
            p++;
        char conv = *p;
        // A format that ends inside a specification ends the output here; going on would let the
        // loop's p++ step past the terminating zero.
        if (!conv)
            break;
        switch (conv) {
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (!s)
                s = "(null)";
            int len = 0;
            while (s[len] && (prec < 0 || len < prec))
                len++;
            put_padded(o, s, len, width, left, ' ');
            break;
        }
        case 'c': {
            char c = static_cast<char>(va_arg(ap, int));
            put_padded(o, &c, 1, width, left, ' ');
            break;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X': {
            // Win32 reads an int for every integer conversion: long is 32 bits there.
            uint32_t bits = static_cast<uint32_t>(va_arg(ap, int));
            bool neg = (conv == 'd' || conv == 'i') && static_cast<int32_t>(bits) < 0;
            // Widened to 64 bits before the sign is turned, because -2147483648 has no positive
            // counterpart in 32 bits.
            uint64_t v = neg ? static_cast<uint64_t>(-static_cast<int64_t>(static_cast<int32_t>(bits))) : bits;
            unsigned base = (conv == 'x' || conv == 'X') ? 16 : 10;
            const char *digits = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            char rev[24];
            int nd = 0;
            // Digits come out lowest first and are written back to front below. Testing v at the
            // end gives the value 0 its one digit.
            do {
                rev[nd++] = digits[v % base];
                v /= base;
            } while (v);
            char prefix[3];
            int np = 0;
            if (neg)
                prefix[np++] = '-';
            if (alt && base == 16 && bits) {
                prefix[np++] = '0';
                prefix[np++] = conv;
            }
            // Zeros that bring the digits up to the precision: "%.4d" of 42 needs 4 - 2 = 2 and
            // gives 0042. With the zero flag and no precision the width decides: "%05d" of -42 has
            // np 1 and nd 2, so 2 zeros, and gives -0042.
            int zeros = prec > nd ? prec - nd : 0;
            // Zero padding goes between the sign and the digits.
            if (zero && !left && prec < 0 && width > np + nd)
                zeros = width - np - nd;
            int len = np + zeros + nd;
            if (!left)
                for (int i = len; i < width; i++)
                    o.put(' ');
            for (int i = 0; i < np; i++)
                o.put(prefix[i]);
            for (int i = 0; i < zeros; i++)
                o.put('0');
            while (nd)
                o.put(rev[--nd]);
            if (left)
                for (int i = len; i < width; i++)
                    o.put(' ');
            break;
        }
        default:
            // "%%" ends up here and prints one percent sign; an unknown letter prints as itself
            // and takes no argument.
            o.put(conv);
            break;
        }
    }
    va_end(ap);
    out[o.n] = 0;
    return o.n;
}
