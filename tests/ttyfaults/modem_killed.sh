#!/bin/bash
# The modem process killed while the firmware image is on its way: the pty
# vanishes under the program, which must show the engine's failure text,
# close the port and stay usable: with a new modem on the same link the next
# DOWNLOAD succeeds, and EXIT ends the program.
#   modem_killed.sh FLASHDL FLASHDL_MODEM FLASHDL_IMAGE SCREENSHOT_DIR MODEMLINES_LIBRARY
set -u
FLASHDL=$1 FLASHDL_MODEM=$2 FLASHDL_IMAGE=$3 SHOTS=$4
. "$(dirname "$0")/../e2e/lib.sh"

start_with_long_firmware
download_until_firmware_on_its_way
kill -KILL "$MODEM_PID"

# Whatever request meets the vanished device first fails the run with its
# own text; then STOP closes the port and the window is idle.
failed() { trace_after 'pane 1 "Download VRNR2FW.S37..."' | grep -qE "$FAILURES"; }
FAILURES='pane 1 "(Wait COM port event error|Write data to COM1 fails|Read data from COM1 fails|Read status from COM1 fails|Get Overlapped Error!!|MODEM OFFLINE)"'
until_true 20 failed || fail "no failure text after the modem was killed"
until_true 10 idle_after 'pane 1 "Download VRNR2FW.S37..."' || fail "the window did not return to its idle state"
kill -0 "$FLASHDL_PID" 2>/dev/null || fail "flashdl ended: $(tail -n 5 "$E2E_TMP/flashdl.log")"
in_trace 'Modem Download Success!!' && fail "success shown for a modem that was killed"
grep -E "$FAILURES" "$TRACE" | head -n1
screenshot modem_killed
echo "screenshot: $SHOT"

# A new modem where the old one was: the next try goes through (with a
# small image, to be quick).
make_image --data 2048 VRNR2FW.S37
rm -f "$TTY"
start_modem VRNR2
click 12
wait_trace 60 'pane 1 "Modem Download Success!!"'
expect_both_images "on the new modem"

wait_since_click 5 'button 14 enabled'
click 14
wait_exit
echo "PASS"
