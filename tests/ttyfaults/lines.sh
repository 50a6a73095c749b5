#!/bin/bash
# The modem lines on the real tty device: the pty gets CTS and DSR from the
# preloaded modem-lines library, which reads them from a control file that
# this test rewrites. DSR dropped mid-image ends the run with "MODEM
# OFFLINE"; CTS off when DOWNLOAD is clicked ends it at the first step with
# "Modem offline". Each time the port is closed and the window idle.
#   lines.sh FLASHDL FLASHDL_MODEM FLASHDL_IMAGE SCREENSHOT_DIR MODEMLINES_LIBRARY
set -u
FLASHDL=$1 FLASHDL_MODEM=$2 FLASHDL_IMAGE=$3 SHOTS=$4 MODEMLINES=$(realpath "$5")
. "$(dirname "$0")/../e2e/lib.sh"

# lines WORDS...: the lines that are on from now, replaced whole so that the
# library never reads a half-written file.
LINES=$E2E_TMP/lines
lines() {
    echo "$*" >"$LINES.new" && mv "$LINES.new" "$LINES"
}
lines CTS DSR CD

# Only flashdl gets the library. A sanitizer build wants its runtime first in
# the list; the library has no sanitizer in it, so that order does not matter.
cat >"$E2E_TMP/flashdl-with-lines" <<WRAP
#!/bin/sh
ASAN_OPTIONS=\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0 \\
LD_PRELOAD=$MODEMLINES FLASHDL_MODEMLINES=$LINES exec $FLASHDL "\$@"
WRAP
chmod +x "$E2E_TMP/flashdl-with-lines"
FLASHDL=$E2E_TMP/flashdl-with-lines

start_with_long_firmware

# DSR drops while the firmware is on its way.
download_until_firmware_on_its_way
lines CTS CD
wait_trace 10 'pane 1 "MODEM OFFLINE"'
until_true 10 idle_after 'pane 1 "MODEM OFFLINE"' || fail "not idle after MODEM OFFLINE"
screenshot dsr_drop
echo "screenshot: $SHOT"

# CTS off before the next DOWNLOAD: the first step finds the output held.
lines DSR CD
click 12
wait_trace 10 'pane 1 "Modem offline"'
until_true 10 idle_after 'pane 1 "Modem offline"' || fail "not idle after Modem offline"
trace_after 'pane 1 "MODEM OFFLINE"' | grep -q '^\[[ 0-9.]*\] tx COM1' && fail "bytes were sent while CTS held the output"
in_trace 'Modem Download Success!!' && fail "success shown after a line fault"

expect_no_whole_firmware "after DSR dropped"

lines CTS DSR CD
click 14
wait_exit
echo "PASS"
