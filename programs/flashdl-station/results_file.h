// results_file.h - the file of --results, one JSON line a device.
#pragma once
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "escape.h"
#include "image_check.h"

namespace station {

// The results file: each record written whole and flushed as its device
// ends. A write that fails (a full disk, /dev/full, a closed pipe) is said
// at once, naming the file; the devices still running go on to their end.
// Records are appended, so a file that is not for them (an image of the
// folder, a serial device given where the file's name was meant to be) is
// refused before any modem starts.
class Results {
public:
    explicit Results(std::string name) : name_(std::move(name)) {}
    ~Results() { close(); }
    bool open()
    {
        if (name_.empty())
            return true;
        std::string why = refusal();
        if (why.empty() && !(f_ = std::fopen(name_.c_str(), "a")))
            why = std::string(std::strerror(errno)) + ": name a file that can be written";
        if (!why.empty()) {
            std::fprintf(stderr, "flashdl-station: --results %s: %s; no modem was started\n",
                         flashdl::escape_text(name_).c_str(), why.c_str());
            failed_ = true;
        }
        return f_ != nullptr;
    }
    void write(const std::string &record)
    {
        if (!f_ || failed_)
            return;
        // A full device reports at the flush, not at the write.
        errno = 0;
        if (std::fprintf(f_, "%s\n", record.c_str()) < 0 || std::fflush(f_) != 0 || std::ferror(f_))
            fail(errno ? errno : EIO);
    }
    bool close()
    {
        if (f_ && std::fclose(f_) != 0)
            fail(errno);
        f_ = nullptr;
        return !failed_;
    }
    bool failed() const { return failed_; }

private:
    std::string refusal() const
    {
        if (std::string why = flashdl::images::image_file_refusal(name_, "."); !why.empty())
            return why;
        struct stat st;
        if (stat(name_.c_str(), &st) != 0)
            return "";  // a new file
        if (S_ISDIR(st.st_mode))
            return "that is a folder: name a file in it";
        // The kernel's own null, zero and full devices take records harmlessly.
        constexpr unsigned kMemoryDevices = 1;
        if (S_ISBLK(st.st_mode) || (S_ISCHR(st.st_mode) && major(st.st_rdev) != kMemoryDevices))
            return "that is a device (a serial port?), not a file: name a file for the records";
        return "";
    }
    void fail(int e)
    {
        if (!failed_)
            std::fprintf(stderr, "flashdl-station: --results %s: %s: the records of this run are not all in it\n",
                         flashdl::escape_text(name_).c_str(), std::strerror(e));
        failed_ = true;
    }
    std::string name_;
    FILE *f_ = nullptr;
    bool failed_ = false;
};

}  // namespace station
