// main_hooks.h - what a program on flashdl_main does around WinMain.
//
// The system has no command line: WinMain only receives it. A program that
// answers arguments of its own (--help, --version) or reports on the run
// afterwards registers these, usually from a static object, before main()
// runs. Nothing registered: main() goes straight to WinMain.
#pragma once

namespace flashdl {

struct MainHooks {
    // First thing in main(), before a backend exists (so before any display
    // is needed). Returns -1 to go on to WinMain, or the process's exit code.
    int (*before)(int argc, char **argv) = nullptr;
    // After WinMain has returned, with its result; returns the exit code.
    int (*after)(int result) = nullptr;
};

void set_main_hooks(const MainHooks &hooks);

}  // namespace flashdl
