#include "trace.h"

#include <cstdarg>
#include <cstdio>

#include "clock.h"

namespace flashdl {

namespace {
FILE *out = nullptr;
nsec origin = 0;  // the clock at the run's header
}

void trace_to_stdout() { out = stdout; }

void trace_to_file(const char *path)
{
    if (out && out != stdout)
        fclose(out);
    out = (path && *path) ? fopen(path, "a") : nullptr;
    origin = 0;  // until a run's header says otherwise
    if (out)
        setvbuf(out, nullptr, _IOLBF, 0);
}

bool trace_enabled() { return out != nullptr; }

void trace_begin(const std::string &header)
{
    origin = clock_now();
    if (!out)
        return;
    fprintf(out, "==== %s\n", header.c_str());
    if (out != stdout)
        fflush(out);
}

void trace(const char *fmt, ...)
{
    if (!out)
        return;
    nsec now = clock_now();
    double t = static_cast<double>(now >= origin ? now - origin : 0) / static_cast<double>(kSec);
    fprintf(out, "[%8.3f] ", t);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(out, fmt, ap);
    va_end(ap);
    fputc('\n', out);
    if (out != stdout)
        fflush(out);
}

std::string trace_quote(const void *bytes, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    std::string s = "\"";
    for (size_t i = 0; i < n; i++) {
        unsigned char c = p[i];
        switch (c) {
        case '\r': s += "\\r"; break;
        case '\n': s += "\\n"; break;
        case '"': s += "\\\""; break;
        case '\\': s += "\\\\"; break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\x%02X", c);
                s += buf;
            } else {
                s += static_cast<char>(c);
            }
        }
    }
    return s + "\"";
}

std::string trace_quote(const char *text)
{
    size_t n = 0;
    while (text && text[n])
        n++;
    return trace_quote(text, n);
}

}  // namespace flashdl
