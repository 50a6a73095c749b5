// Pieces of the engine tick that are also used on their own: by the
// detection sweep, and by the tests of the matcher.
#pragma once
#include "DL.h"

// Feeds n newly received bytes through the reply matcher of step st on
// port c. Returns the index of the reply that completed, or -1.
int MatchReplies(sCOM *c, const sAT_CMD *st, const BYTE *bytes, uint32_t n);

// Every byte of the step has been handed to the port: a command's text, or
// an image read to its end and its last chunk written.
int StepHandedOver(const sCOM *c, const sAT_CMD *st);

// What of the step's bytes had not left the port when the bytes of the last
// read came: 0 nothing, 1 at most line ends (or not known yet: a write still
// out on a driver that does not count it), 2 more.
int UnsentAtRead(const sCOM *c, const sAT_CMD *st);

// RxStale until the step's first write says how many bytes were waiting.
#define kStaleUntilFirstWrite 0xFFFFFFFFu

// The failure exit of a tick: in a download run the text formatted in
// string goes to pane 1, the port's error is set and STOP is sent; in a
// detection run the sweep moves on without a text.
void FailureExit(void);
// The same with fmt formatted first, its %1d the COM number.
void StepFailed(const char *fmt);

// Ends the current step on the port and starts the one ptr names: unsent
// output and unread input are discarded, and a read or write still out
// is retired so that none of its bytes count in the next step.
void ChangeStep(int ComPort);

// Sends STOP to the main window.
void SendStop(void);

// Arms timer 1, the engine tick, for ms milliseconds.
void ArmTick(UINT ms);
