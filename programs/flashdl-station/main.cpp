// flashdl-station [--line] [--results FILE] [--jobs N] [--log-dir DIR] [--http ADDRESS:PORT] [[--model TOKEN] DEVICE|FOLDER]...
#include <cstdio>

#include "station.h"

int main(int argc, char **argv)
{
    station::Args a = station::parse_args(argc, argv);
    switch (a.action) {
    case station::Args::Action::help:
        std::fputs(station::help_text().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case station::Args::Action::version:
        std::fputs(station::version_text().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case station::Args::Action::error:
        std::fprintf(stderr, "%s\n", a.error.c_str());
        return 2;
    case station::Args::Action::run:
        break;
    }
    return station::run(a, station::find_flashdl(argv[0]));
}
