/*
 * Builds display strings from the catalogue afresh on each call and keeps no state; a row takes
 * its file list from image_files.
 */
#include "model_rows.h"

#include <algorithm>

#include "catalogue/query.h"

namespace flashdl {

std::vector<std::string> image_files(int model)
{
    std::vector<std::string> files;
    for (int n = 0; n < CatalogueImageCount(model); n++)
        files.push_back(CatalogueImageFile(model, n));
    return files;
}

std::string model_row(int model)
{
    // The widest head over all models sets the column, so the padding's subtraction below cannot
    // wrap.
    size_t width = 0;
    auto head = [](int m) { return std::string(CatalogueName(m)) + " (sim:" + CatalogueToken(m) + ")"; };
    for (int m = 0; m < MODEL_COUNT; m++)
        width = std::max(width, head(m).size());
    std::string row = head(model) + std::string(width - head(model).size(), ' ');
    for (const auto &f : image_files(model))
        row += " " + f;
    return row;
}
}  // namespace flashdl
