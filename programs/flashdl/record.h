// record.h - the JSON record of one run of flashdl --download or --detect,
// the one object it writes on stdout with --json (flashdl(1) documents each
// field, schema/flashdl-record.schema.json is its schema).
//
// What the modem sent is untrusted: any bytes at all, control bytes, NUL
// bytes and invalid UTF-8 among them. The record is written by a JSON
// library, which escapes what must be escaped (a NUL byte is \u0000); a byte
// that is no UTF-8 becomes U+FFFD, so the line is valid JSON whatever the
// modem said, and where the exact bytes matter they are given in hex too.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>


namespace flashdl {
namespace cli {

struct Record {
    struct Image {
        std::string name;
        uint64_t bytes = 0;       // the file's size
        uint64_t bytes_sent = 0;  // that left the device in its step
        std::string sha256;       // of the bytes read for sending
        std::string reply;        // what the modem answered in its step
    };
    struct Answer {
        std::string command;  // as sent, e.g. "ATI3\r\n"
        std::string reply;    // the exact bytes received
    };
    struct Port {
        std::string port;     // "COM1"
        std::string device;   // as asked
    };
    struct Step {
        int index = -1;
        std::string type;     // "command", "file", "wait"
        std::string description;
    };
    std::string version;
    std::string command;      // "download" or "detect"
    std::string started, ended;  // UTC, ISO 8601
    std::string host;
    std::string port;         // "COM1"; "" when none was used
    std::string device;       // what the port is mapped to, as asked; "" when no port is mapped
    std::vector<Port> ports;  // every port mapped
    std::map<std::string, std::vector<std::string>> reasons;  // by port ("COM1", ...) and "file"
    std::string model;        // the catalogue's token; "" for none
    std::string model_name;   // the system's text
    bool identified = false;
    std::vector<Answer> identification;
    std::vector<Image> images;
    bool has_failed_step = false;
    Step failed_step;
    std::string modem_said;   // the failed step's last bytes received
    std::string advice;       // what to do before the next run (loader_advice.h), or ""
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

// Now, in UTC, ISO 8601 to the millisecond: "2026-12-25T18:30:00.000Z".
std::string utc_now();

// Lower-case hex of the bytes.
std::string hex_of(const std::string &bytes);

// REASON without the "COM1 (device)" PLACE it begins with, for a line that
// names the port already; REASON itself when it does not begin so.
std::string without_place(const std::string &reason, const std::string &place);

}  // namespace cli
}  // namespace flashdl
