// scenario.h - the scenario language: one statement a line, parsed into a
// list that the runner plays against the headless program.
//
//   com N MAPPING            image NAME BYTES         file NAME BYTES
//   start                    at T                     wait D
//   click ID                 answer yes|no            close
//   fault N KIND             until pane P "TEXT" within D
//   expect pane P "TEXT"     expect pane P contains "TEXT"
//   expect checked|unchecked|enabled|disabled ID
//   expect box "TEXT"        expect no box            expect title "TEXT"
//   expect running           expect exited            expect image N NAME
//   expect no image N        expect sent N "TEXT"     expect commands N COUNT
//
// expect image: COM N's flash holds the file NAME; expect no image: nothing
// was written into COM N's flash. expect sent looks in what the modem heard
// outside its loaders, the last 4 KiB of it at least. Times are seconds with decimals; texts are double-quoted with \r \n \" \\.
#pragma once
#include <string>
#include <vector>

namespace scenario {

enum class Op {
    Com, Image, File, Start, At, Wait, Click, Answer, Close, Fault, Until,
    ExpectPane, ExpectPaneContains, ExpectChecked, ExpectUnchecked, ExpectEnabled,
    ExpectDisabled, ExpectBox, ExpectNoBox, ExpectTitle, ExpectRunning, ExpectExited,
    ExpectImage, ExpectNoImage, ExpectSent, ExpectCommands,
};

// What `fault N KIND` does to port N, by KIND's name in kFaults (the one
// list of them: the parser reads the names, the runner acts on the kind).
enum class Fault {
    DsrOff, DsrOn, CtsOff, CtsOn,  // the modem's lines
    Unplug,                        // the device is gone: every request fails
    WriteError, ReadError,         // the next write or read fails
    Silent,                        // the modem answers nothing from now on
    Garbage,                       // the modem sends bytes that mean nothing
};

struct FaultKind {
    const char *name;
    Fault fault;
};
extern const FaultKind kFaults[];
extern const size_t kFaultCount;

struct Statement {
    Op op;
    int line = 0;
    int n = 0;             // port 1-4, pane 0-4, button id 0-15, byte count
    double seconds = 0;    // at, wait, within
    std::string text;      // mapping, file name, quoted text, fault kind
    std::string name;      // image file name of expect image
    bool yes = false;      // answer
    Fault fault = Fault::Unplug;  // fault
    long count = 0;        // image/file bytes, expected command count
};

// True when every line parsed; otherwise *error is "LINE: reason".
bool parse(const std::string &source, std::vector<Statement> *out, std::string *error);

// True for statements that set the stage before the program starts.
bool is_setup(Op op);

}  // namespace scenario
