// escape.h - text from outside the program, made safe to show.
//
// Principles of operation
// -----------------------
// A process's name, a device's or a file's path, a lock file, a server's
// words and the modem's bytes are not ours: any of them may hold control
// bytes, and a terminal acts on those (colours, its title, a cleared
// screen). Wherever such text is shown by our layer and the programs around
// the system (stderr, the reasons beneath boxes and in tooltips, logs), it
// goes through escape_text first: CR and LF become \r and \n, every other
// byte outside printable ASCII \xNN, the rest stays as it is. The system's
// own panes show what the system shows and are not touched; JSON records
// are escaped by their library.
#pragma once
#include <string>

namespace flashdl {

std::string escape_text(const std::string &s);

}  // namespace flashdl
