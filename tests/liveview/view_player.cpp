// view_player: the live view on this terminal over a board fed line by line
// from stdin, so that a test drives each change and reads the terminal back
// (through tmux) with no station and no modem behind it.
//
//   add PORT DEVICE | detecting PORT | step PORT N M TEXT... |
//   progress PORT BYTES TOTAL | ok PORT | failed PORT REASON... | quit
//
// Each line is drawn at once; "drawn N" on stderr says the Nth is.
#include <cstdio>
#include <iostream>
#include <sstream>

#include "live_view.h"

int main()
{
    station::Board board("2026-12-25T18:00:00Z");
    double now = 0;
    station::LiveView view;
    if (!view.start(board, [&] { return now; })) {
        std::fprintf(stderr, "view_player: this terminal's type is unknown\n");
        return 1;
    }
    std::string line;
    int n = 0;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string what, port, rest;
        in >> what >> port;
        now += 1;
        if (what == "quit")
            break;
        if (what == "add") {
            std::string device;
            in >> device;
            board.add_port(port, device);
        } else if (what == "detecting") {
            board.detecting(port, now);
        } else if (what == "step") {
            int k = 0, of = 0;
            in >> k >> of;
            std::getline(in >> std::ws, rest);
            board.step(port, k, of, rest);
        } else if (what == "progress") {
            uint64_t bytes = 0, total = 0;
            in >> bytes >> total;
            board.progress(port, bytes, total);
        } else if (what == "ok" || what == "failed") {
            std::getline(in >> std::ws, rest);
            station::Ending e;
            e.success = what == "ok";
            e.reason = rest;
            board.ended(port, e, now);
        }
        view.redraw();
        std::fprintf(stderr, "drawn %d\n", ++n);
    }
    view.stop();
    std::printf("view_player: the terminal is back\n");
    return 0;
}
