// images_folder.h - the folder the window reads the image files from.
//
// The system opens its images by bare name in the current folder. Before
// the window exists the program goes into the folder the user gave:
// `flashdl FOLDER`, or with --choose-folder (the desktop entry's launch,
// which no shell gives a folder) the one picked in the desktop's folder
// chooser, which opens at the folder picked the time before. With neither,
// the current folder stays, as typed in a shell.
#pragma once

#include "cli.h"
#include "command_args.h"

namespace flashdl {
namespace cli {

// Into the folder `a` names or asks for. -1: go on to the window; otherwise
// the exit code, the reason said on stderr (2: the folder named is none).
int enter_images_folder(const CommandArgs &a, const Env &env);

}  // namespace cli
}  // namespace flashdl
