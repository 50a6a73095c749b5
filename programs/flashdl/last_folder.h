// last_folder.h - the images' folder chosen at the last start from the
// desktop menu, kept for the next one.
//
// Principles of operation
// -----------------------
// One file, $XDG_CONFIG_HOME/flashdl/last-folder ($HOME/.config when
// XDG_CONFIG_HOME is unset or not an absolute path, as the XDG base
// directories have it), holding the folder's path and nothing else (a path
// may hold any byte but NUL, a line end too). It is written whole to a
// temporary file beside it and renamed over the old one, so a crash leaves
// the old choice or the new one, never half of either. It is only a starting
// point for the chooser: a missing or unreadable file, or a folder that has
// gone since, starts the chooser elsewhere and is no error.
#pragma once
#include <string>

#include "cli.h"

namespace flashdl {
namespace cli {

// The file, or "" when neither XDG_CONFIG_HOME nor HOME says where it goes.
std::string last_folder_file(const Env &env);
// The folder kept there, or "" for none.
std::string last_folder_read(const Env &env);
// Keeps `folder` for the next start; false with why when it could not.
bool last_folder_write(const Env &env, const std::string &folder, std::string *why);

}  // namespace cli
}  // namespace flashdl
