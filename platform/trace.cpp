#include "trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "escape.h"

namespace flashdl {

namespace {
FILE *out = nullptr;
std::string out_path;
bool out_failed = false;  // a write failed: said once, and nothing more is written
nsec origin = 0;          // the clock at the run's header

// A trace with a hole in it would mislead whoever reads it: after the first
// failed write (a full disk, a file-size limit) the trace stops, and that is
// said.
void flush_out()
{
    if (out == stdout || out_failed)
        return;
    int e = errno;  // a line-buffered write fails in the write itself
    if (fflush(out) == 0 && !ferror(out))
        return;
    e = errno ? errno : e;
    out_failed = true;
    fprintf(stderr, "flashdl: trace file %s: %s: the trace stops here; the run goes on\n",
            escape_text(out_path).c_str(), strerror(e ? e : EIO));
}
}  // namespace

void trace_to_stdout() { out = stdout; }

void trace_to_file(const char *path)
{
    if (out && out != stdout)
        fclose(out);
    out = (path && *path) ? fopen(path, "a") : nullptr;
    out_path = out ? path : "";
    out_failed = false;
    origin = 0;  // until a run's header says otherwise
    if (out)
        setvbuf(out, nullptr, _IOLBF, 0);
}

bool trace_enabled() { return out != nullptr; }

void trace_begin(const std::string &header)
{
    origin = clock_now();
    if (!out || out_failed)
        return;
    errno = 0;
    fprintf(out, "==== %s\n", header.c_str());
    flush_out();
}

void trace(const char *fmt, ...)
{
    if (!out || out_failed)
        return;
    const int callers = errno;  // a trace between a call and its errno's reading changes nothing
    errno = 0;
    nsec now = clock_now();
    double t = static_cast<double>(now >= origin ? now - origin : 0) / static_cast<double>(kSec);
    fprintf(out, "[%8.3f] ", t);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(out, fmt, ap);
    va_end(ap);
    fputc('\n', out);
    flush_out();
    errno = callers;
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
