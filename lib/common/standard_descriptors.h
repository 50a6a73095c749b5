// standard_descriptors.h - the Linux programs' first step in main.
//
// Started with stdin, stdout or stderr closed, the first descriptors a
// program opens would take their numbers, and its lines would go into
// whatever those are (a results file, a pty's master, an image file). Each
// of the three that is closed is opened on /dev/null first.
#pragma once

namespace flashdl {

void open_standard_descriptors();

}  // namespace flashdl
