// results_file.h - the file of --results, one JSON line a device.
#pragma once
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace station {

// The results file: each record written whole and flushed as its device
// ends. A write that fails (a full disk, /dev/full, a closed pipe) is said
// at once, naming the file; the devices still running go on to their end.
class Results {
public:
    explicit Results(std::string name) : name_(std::move(name)) {}
    ~Results() { close(); }
    bool open()
    {
        if (name_.empty())
            return true;
        f_ = std::fopen(name_.c_str(), "a");
        if (!f_)
            fail(errno);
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
    void fail(int e)
    {
        if (!failed_)
            std::fprintf(stderr, "flashdl-station: --results %s: %s: the records of this run are not all in it\n",
                         name_.c_str(), std::strerror(e));
        failed_ = true;
    }
    std::string name_;
    FILE *f_ = nullptr;
    bool failed_ = false;
};

}  // namespace station
