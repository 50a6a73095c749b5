// reasons.h - why a port or an image could not be used, kept for an
// operator who started the program without a terminal.
//
// Principles of operation
// -----------------------
// The system shows its own few texts ("Can't initial COM port", "No any COM
// port can be detect") and nothing of why. The layer underneath knows why:
// the device was busy, missing, not permitted, hung up mid-run; the image
// was not in the folder. The devices only return such a reason; the Win32
// call that failed hands it here, under its subject ("COM1".."COM4", or
// "file"), and this is the one place that writes it to stderr:
//   - in force: a port's latest reason stands until the port opens again;
//     the window system shows the ports' reasons beneath a message box's
//     own text, a line each.
//   - pending: a reason given since the last pane text. The next pane text
//     the system writes is the failure it caused, and carries it (the FLTK
//     pane shows it as its tooltip). A later success on a port (it opens, its
//     status reads) settles what is pending: the text that follows is not
//     that failure's.
// Each reason given is also published as a run event (run_events.h).
// Nothing here changes what the system sends or shows.
#pragma once
#include <string>
#include <vector>

namespace flashdl {

// `line` as on stderr, without the program's name: "COM1 (/dev/ttyUSB0): busy: ...".
void reason_give(const std::string &subject, const std::string &line);
// reason_give, and `line` on stderr ("flashdl: LINE") the first time `once`
// is told: a port tried again and again says why once, the window every time.
void reason_tell(const std::string &subject, const std::string &line, const std::string &once);
// reason_give, and `line` on stderr every time: a failure that happens once
// in its own right (an image not found, a port gone mid-run).
void reason_say(const std::string &subject, const std::string &line);
// The subject works again: its reason no longer stands.
void reason_clear(const std::string &subject);
// A success after the pending reasons: the next pane text is not their failure.
void reasons_settle();

// The subject's reason in force; "" for none.
std::string reason_in_force(const std::string &subject);
// The ports' reasons in force, COM1 first.
std::vector<std::string> port_reasons();
// The reasons given since the last take or settle, joined by line ends; and
// they are no longer pending.
std::string reasons_take_pending();

// What the operator does to try a port again, as a reason's last words:
// "DETECT MODEM" in the window (the default), "run again" where a command
// line started the run and there is no button to press.
void reasons_set_retry(const std::string &words);
const std::string &reason_retry();

// As a fresh process has them, nothing told yet.
void reasons_reset();

}  // namespace flashdl
