// model_rows.h - a model as the programs show it, from the catalogue's row:
// the image files its script sends, and the line that the help, the manual
// pages and flashdl-modem's verdict give it. One place, so that every
// program says the same of a model.
#pragma once
#include <string>
#include <vector>

namespace flashdl {

// The image files a model's script sends, in order (model index 0 to
// MODEL_COUNT - 1).
std::vector<std::string> image_files(int model);

// The help's line for a model: its name and token, then its image files;
// the manual page shows the same rows.
std::string model_row(int model);

}  // namespace flashdl
