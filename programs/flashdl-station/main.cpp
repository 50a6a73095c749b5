// flashdl-station [--line] [--results FILE] [--jobs N] [--log-dir DIR] [--http ADDRESS:PORT] [[--model TOKEN] DEVICE|FOLDER]...
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "program_args.h"
#include "station.h"

namespace {

// Started with stdin, stdout or stderr closed, the first descriptors the
// station opens (its epoll set, the results file) would take their
// numbers, and its lines would go into the results file: each is opened on
// /dev/null first.
void open_standard_descriptors()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    open_standard_descriptors();
    station::Args a = station::parse_args(argc, argv);
    switch (a.action) {
    case station::Args::Action::help:
        return flashdl::print_whole("flashdl-station", station::help_text(), "the help");
    case station::Args::Action::version:
        return flashdl::print_whole("flashdl-station", station::version_text(), "the version");
    case station::Args::Action::error:
        std::fprintf(stderr, "%s\n", a.error.c_str());
        return 2;
    case station::Args::Action::run:
        break;
    }
    return station::run(a, station::find_flashdl(argv[0]));
}
