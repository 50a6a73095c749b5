// verdict.h - what a rehearsal against the simulated modem proved, in words.
//
// An operator rehearses a download by sending the real image files to the
// simulated modem; its loaders check every record exactly as strictly as
// the modem's own. The verdict says whether the flash would hold the images
// and, when it would not, why: which record was bad (its line and its text
// as the modem received it), or that the image stopped short or was lost.
#pragma once
#include <string>
#include <vector>

#include "modem.h"

namespace flashdl {

// One line, no line end. `files` names the images in the order the host's
// script sends them (a boot image before the firmware for the S-record
// models), looked for in `folder` ("": the current one) as _lopen looks
// (file_by_name.h); a file found is compared byte for byte with the memory
// its image went into, and the flash is said to hold the images only when
// it was compared. Only the last attempt on each memory counts.
std::string rehearsal_verdict(const Modem &m, const std::vector<std::string> &files = {},
                              const std::string &folder = "");

}  // namespace flashdl
