// image_check.h - the image files a model's script will send, checked in
// the folder before any byte of the script goes to the modem.
//
// Principles of operation
// -----------------------
// The system opens each image file only when its step starts: a missing or
// broken firmware file is found after the modem has been put into its
// loader and taken the boot image, and such a modem answers nothing until
// it is switched off and on. So flashdl --download, once the model is
// known, and the station, before it starts any modem, look at every file
// first: there (found as _lopen finds it, in any letter case), a regular
// file, readable, and every record good (image_records.h). The first fault
// is returned with the file, the line and what is wrong; the caller says
// it and sends nothing.
//
// What is checked may still change before it is sent; this is a check for
// the operator's mistakes, not a lock.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace flashdl {
namespace images {

struct ImageFault {
    std::string file;   // the script's name for it, e.g. "VRNR2FW.S37"; "" when there is no fault
    std::string path;   // where it is, or where it was looked for (absolute)
    uint64_t line = 0;  // the bad record's line; 0 when the fault is the file's
    std::string what;   // what is wrong, in words
    std::string advice; // what the operator does about it, ending in "run again"

    explicit operator bool() const { return !file.empty(); }
};

// One image file by the script's name, in `folder` ("." for the current one).
ImageFault check_image(const std::string &folder, const std::string &file);

// The files model `model` (a catalogue index) sends, in the order it sends
// them: the first fault, or none.
ImageFault check_model_images(int model, const std::string &folder);

// A station's folder: every file that the models in `models` send must be
// there and good, and every other image file of the catalogue that is
// there must be good too (a modem of any model may turn up).
ImageFault check_folder_images(const std::vector<int> &models, const std::string &folder);

// Why `path` must not be written to because it is one of the catalogue's
// image files, or "": by its name in any letter case, by the name of what
// it leads to through links (an image of any folder), or as the same file
// as one in `folder` (a hard link). A trace or a results file appended to
// an image breaks the firmware the next download sends.
std::string image_file_refusal(const std::string &path, const std::string &folder);

// "image file PATH: line N: WHAT" (without the line for a file's fault).
std::string fault_text(const ImageFault &fault);

}  // namespace images
}  // namespace flashdl
