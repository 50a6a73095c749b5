// trace.h - one line for everything an operator could see or a modem could
// receive, stamped with the clock: "[   0.300] timer 2 fired".
//
// The headless backend writes it to stdout; the real window writes it to the
// file named by FLASHDL_TRACE, the commands to --log's, each run under a
// header of its own (trace_begin). End-to-end tests and scenarios read it, so the
// format of a line, once written, is part of the contract.
#pragma once
#include <cstddef>
#include <string>

namespace flashdl {

void trace_to_stdout();
void trace_to_file(const char *path);  // appends; null or "" turns tracing off
// A run starts in the trace: "==== HEADER" on a line of its own (the program
// says there when and what ran), and every line after it is stamped with
// the seconds since, so that run after run appended to one file each reads
// from 0 under its own header.
void trace_begin(const std::string &header);
bool trace_enabled();
void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Quoted text with \r, \n, \", \\ and \xNN escapes.
std::string trace_quote(const void *bytes, size_t n);
std::string trace_quote(const char *text);

}  // namespace flashdl
