// _lopen, _lread and _lclose on our handle table: a file handle is never 0
// (the system's "no file") nor -1 (HFILE_ERROR).
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "file_lookup.h"
#include "handles.h"
#include "reasons.h"
#include "run_events.h"

namespace {

using flashdl::kernel::Object;

struct File : Object {
    File(int fd, std::string name) : Object(Kind::file), fd(fd), name(std::move(name)) {}
    ~File() override { ::close(fd); }
    int fd;
    std::string name;  // as asked: what the run's events call it
};

HANDLE as_handle(HFILE f) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(static_cast<unsigned>(f))); }

File *file_of(HFILE f) { return static_cast<File *>(flashdl::kernel::handle_get(as_handle(f), Object::Kind::file)); }

// The system says only "Can't open file NAME": here is where it looked and
// why it found nothing there.
HFILE refuse(LPCSTR name, const std::string &why)
{
    char cwd[PATH_MAX];
    std::string folder = getcwd(cwd, sizeof cwd) ? cwd : ".";
    std::string path = name[0] == '/' ? std::string(name) : folder + (folder == "/" ? "" : "/") + name;
    std::string line = "image file " + path + ": " + why + " (looked for in " + folder +
                       ", the folder this run reads the images from: give it the folder that holds them)";
    flashdl::reason_say("file", line);
    run_event(RUN_FILE_REFUSED, 0, 0, name, line.c_str(), nullptr, 0);
    return HFILE_ERROR;
}

}  // namespace

extern "C" HFILE WINAPI _lopen(LPCSTR name, int mode)
{
    static const int access[] = {O_RDONLY, O_WRONLY, O_RDWR, O_RDONLY};
    if (!name)
        return HFILE_ERROR;
    // Only a regular file is an image. A FIFO without a writer would hold
    // the program's one thread in open() until something turned up, with no
    // button served meanwhile, and opening a serial device raises its lines:
    // such names are refused before they are opened. O_NONBLOCK keeps the
    // open itself from blocking should the name change in between, and the
    // descriptor is checked again; for a regular file the flag changes
    // nothing, but reads go back to blocking to say so.
    // The name as the system's own platform takes it: in any letter case.
    flashdl::FileLookup found = flashdl::find_file("", name);
    if (found.result != flashdl::FileLookup::Result::found)
        return refuse(name, found.why_not());
    const char *path = found.path.c_str();
    struct stat st;
    if (stat(path, &st) != 0)
        return refuse(name, flashdl::open_error_text(errno));
    if (!S_ISREG(st.st_mode))
        return refuse(name, "not a regular file");
    int fd = open(path, access[mode & 3] | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return refuse(name, flashdl::open_error_text(errno));
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return refuse(name, "not a regular file");
    }
    run_event(RUN_FILE_OPENED, 0, static_cast<int64_t>(st.st_size), name, nullptr, nullptr, 0);
    HANDLE h = flashdl::kernel::handle_add(std::make_unique<File>(fd, name));
    return static_cast<HFILE>(reinterpret_cast<uintptr_t>(h));
}

extern "C" UINT WINAPI _lread(HFILE f, LPVOID buf, UINT n)
{
    File *file = file_of(f);
    if (!file || (n && !buf))
        return static_cast<UINT>(HFILE_ERROR);
    UINT done = 0;
    while (done < n) {
        ssize_t k = read(file->fd, static_cast<char *>(buf) + done, n - done);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            return static_cast<UINT>(HFILE_ERROR);
        if (k == 0)
            break;
        done += static_cast<UINT>(k);
    }
    run_event(RUN_FILE_READ, 0, 0, file->name.c_str(), nullptr, buf, done);
    return done;
}

extern "C" HFILE WINAPI _lclose(HFILE f)
{
    File *file = file_of(f);
    if (!file)
        return HFILE_ERROR;
    run_event(RUN_FILE_CLOSED, 0, 0, file->name.c_str(), nullptr, nullptr, 0);
    flashdl::kernel::handle_take(as_handle(f));
    return 0;
}
