// flashdl-station [--line] [--results FILE] [--jobs N] [--log-dir DIR] [--http ADDRESS:PORT] [[--model TOKEN] DEVICE|FOLDER]...
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "comm_control.h"
#include "modem.h"
#include "program_args.h"
#include "standard_descriptors.h"
#include "station.h"

int main(int argc, char **argv)
{
    flashdl::open_standard_descriptors();
    // A sim: operand is checked as flashdl checks it: by the simulator.
    flashdl::comm_set_endpoint_factory(flashdl::modem_endpoint_create);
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
