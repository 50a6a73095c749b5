// record.h - the JSON record of one run of flashdl --download or --detect,
// the one object it writes on stdout with --json (flashdl(1) documents each
// field).
//
// What the modem sent is untrusted: any bytes at all, control bytes and
// invalid UTF-8 among them. The record is written by a JSON library, which
// escapes what must be escaped; a byte that is no UTF-8 becomes U+FFFD, so
// the line is valid JSON whatever the modem said.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace flashdl {
namespace cli {

struct Record {
    struct Image {
        std::string name;
        uint64_t bytes = 0;
        std::string sha256;
    };
    struct Answer {
        std::string command;  // as sent, e.g. "ATI3\r\n"
        std::string reply;    // as received
    };
    std::string version;
    std::string command;      // "download" or "detect"
    std::string port;         // "COM1"; "" when none was chosen
    std::string device;       // what the port is mapped to
    std::string model;        // sim: token; "" for none
    std::string model_name;   // the system's text
    bool identified = false;
    std::vector<Answer> identification;
    std::vector<Image> images;
    std::string outcome;
    bool success = false;
    int exit_status = 0;
    double seconds = 0;
    std::string signal;       // the signal that stopped the run, or ""
    std::string verdict;      // the simulated modem's, or ""
    // An image file found faulty before the script started: nothing was sent.
    struct ImageCheck {
        std::string file;     // the script's name for it; "" when no fault was found
        std::string path;
        uint64_t line = 0;    // the bad record's line; 0 for a fault of the file's
        std::string fault;
    } image_check;
};

// One line of JSON, without line end.
std::string record_json(const Record &r);

}  // namespace cli
}  // namespace flashdl
