// faults.h - faults on demand, per COM port (1..4), whatever device it is:
// what tests and the scenario runner make a port do that a working port
// would not (a refused call, an unplugged adapter, a driver with small
// queues, no event to be had).
//
// Principles of operation
// -----------------------
// The faults are a device of their own (faults.cpp): linked into a program,
// they put themselves around every device a port opens, with the same
// interface (device.h), and answer the port's questions (refuse, quirk,
// maxima, gone) as the faults asked for say, passing everything else
// through. A program that does not link them (flashdl as shipped) has no
// fault anywhere on its request paths. comm_reset forgets them.
#pragma once
#include "device.h"
#include "win32.h"

namespace flashdl {

constexpr int kAlways = -1;

// After `after` calls that pass, the next `times` calls (kAlways: all) of op
// on the port fail with `error` (0: ERROR_ACCESS_DENIED for open,
// ERROR_BAD_COMMAND for the rest).
void comm_fail(int com, CommOp op, int times = 1, DWORD error = 0, int after = 0);
// The same for CreateEventA, which then returns null.
void comm_fail_create_event(int times = 1, int after = 0);
// Unplugged: opens fail with 2, and every request on a handle opened
// before fails with 22 until it is closed. Plugging back in helps only new opens.
void comm_unplug(int com, bool unplugged = true);
// What GetCommProperties reports as the largest queues (0: no limit).
void comm_set_driver_maxima(int com, DWORD max_rx_queue, DWORD max_tx_queue);

}  // namespace flashdl
