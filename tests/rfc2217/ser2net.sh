#!/bin/bash
# The real program through a real RFC 2217 server: ser2net on the loopback
# in front of the simulated modem's pty, the pty given modem lines by the
# modem-lines library preloaded into ser2net. Three runs, each with a modem
# of its own and the program started afresh:
#   - detection finds the modem and an S-record download succeeds, with the
#     modem's summary saying both images went whole;
#   - DSR dropped while the firmware is on its way ends the run with
#     "MODEM OFFLINE";
#   - ser2net killed while the firmware is on its way ends the run with a
#     failure text and no success.
# Only loopback addresses are used.
#   ser2net.sh FLASHDL FLASHDL_MODEM FLASHDL_IMAGE SCREENSHOT_DIR MODEMLINES_LIBRARY
set -u
FLASHDL=$1 FLASHDL_MODEM=$2 FLASHDL_IMAGE=$3 SHOTS=$4 MODEMLINES=$(realpath "$5")
. "$(dirname "$0")/../e2e/lib.sh"
. "$(dirname "$0")/lib.sh"
ser2net_missing && { echo "SKIP: ser2net is not installed (Debian: ser2net; make deps installs it)" >&2; exit $SKIP; }

LINES=$E2E_TMP/lines
lines() { echo "$*" >"$LINES.new" && mv "$LINES.new" "$LINES"; }

# through_ser2net FIRMWARE_BYTES: a new modem behind a new ser2net, and the
# program on it, idle after its start-up detection.
through_ser2net() {
    lines CTS DSR CD
    make_image --data "$1" VRNR2FW.S37
    rm -f "$TTY"
    start_modem VRNR2
    start_ser2net s2n "$TTY" "$MODEMLINES" "$LINES"
    rm -f "$E2E_TMP/trace.txt"  # the trace is appended to: one per program run
    start_flashdl "rfc2217://127.0.0.1:$SER2NET_PORT"
    wait_trace 20 'pane 0 "COM1 : 2M VRN-R2 Modem"'
    wait_trace 10 'button 15 enabled'
}

# Before the modem is stopped: a ser2net left holding a pty whose modem has
# gone spins in the kernel on it, and has stalled every process on the
# machine for seconds at a time.
end_program() {
    click 14
    wait_exit
    stop_ser2net "$SER2NET_PID"
}

start_display
make_image BOOT2M01.S37 3000
TTY=$E2E_TMP/tty

# Detection and a whole download.
through_ser2net 4096
click 12
wait_trace 60 'pane 1 "Modem Download Success!!"'
screenshot rfc2217_download
echo "screenshot: $SHOT"
end_program
expect_both_images "through ser2net"

# DSR drops mid-image.
through_ser2net 65536
download_until_firmware_on_its_way
lines CTS CD
wait_trace 15 'pane 1 "MODEM OFFLINE"'
until_true 10 idle_after 'pane 1 "MODEM OFFLINE"' || fail "not idle after MODEM OFFLINE"
in_trace 'Modem Download Success!!' && fail "success shown after DSR dropped"
lines CTS DSR CD
end_program
expect_no_whole_firmware "after DSR dropped"

# ser2net killed mid-image.
through_ser2net 65536
download_until_firmware_on_its_way
stop_ser2net "$SER2NET_PID"
FAILURES='pane 1 "(Wait COM port event error|Write data to COM1 fails|Read data from COM1 fails|Read status from COM1 fails|Get Overlapped Error!!|MODEM OFFLINE)"'
failed() { trace_after 'pane 1 "Download VRNR2FW.S37..."' | grep -qE "$FAILURES"; }
until_true 20 failed || fail "no failure text after ser2net was killed"
until_true 10 idle_after 'pane 1 "Download VRNR2FW.S37..."' || fail "the window did not return to its idle state"
in_trace 'Modem Download Success!!' && fail "success shown after ser2net was killed"
grep -E "$FAILURES" "$TRACE" | head -n1
expect_no_whole_firmware "after ser2net was killed"
end_program
echo "PASS"
