// trace.h - one line for everything an operator could see or a modem could
// receive, stamped with the clock: "[   0.300] timer 2 fired".
//
// The headless backend writes it to stdout; the real window writes it to the
// file named by FLASHDL_TRACE. End-to-end tests and scenarios read it, so the
// format of a line, once written, is part of the contract.
#pragma once
#include <cstddef>
#include <string>

namespace flashdl {

void trace_to_stdout();
void trace_to_file(const char *path);  // appends; null or "" turns tracing off
bool trace_enabled();
void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Quoted text with \r, \n, \", \\ and \xNN escapes.
std::string trace_quote(const void *bytes, size_t n);
std::string trace_quote(const char *text);

}  // namespace flashdl
