#!/bin/bash
# The modem on the real tty path vanishes (flashdl-modem killed: its pty goes
# away) mid-image and during a wait: each run fails with the engine's text,
# the port is closed, and with a modem on the line again DETECT and DOWNLOAD
# succeed in the same program.
#   unplug.sh FLASHDL FLASHDL_MODEM FLASHDL_IMAGE SCREENSHOT_DIR
set -u
FLASHDL=$1 FLASHDL_MODEM=$2 FLASHDL_IMAGE=$3 SHOTS=$4
. "$(dirname "$0")/lib.sh"

start_with_long_firmware

# The lines of the trace from the last one that ends with TEXT.
after_last() { awk -v n="$(grep -c -- "$1\$" "$TRACE")" -v t="$1" 'substr($0, length($0) - length(t) + 1) == t { k++ } k == n' "$TRACE"; }

# The program holds no descriptor of the pty any more. Once the modem process
# is gone its pty's node is removed, and a descriptor still open on it links
# to "$PTY (deleted)": that one is held all the same.
pty_released() {
    local fd
    for fd in /proc/"$FLASHDL_PID"/fd/*; do
        case $(readlink "$fd") in
        "$PTY" | "$PTY (deleted)") return 1 ;;
        esac
    done
    return 0
}

# Each row: where the modem vanishes (a line of the trace from the firmware
# step on), and the text pane 1 must end with; ';' between texts that are
# each right. Mid-image, the tick's first call on the port that sees the
# hang-up names it: the wait for a line change, which comes first, unless
# the modem goes in the middle of that very tick, after the wait's look
# and before the status's (a kill that lands as the test sees the tick
# before it, on a slow machine).
ROWS=(
    'pane 4 "Tx=0[0-9]*[1-9][0-9]* bytes|Wait COM port event error;Read status from COM1 fails'
    'timer 1 armed 7000|Read COM port status error'
)
for row in "${ROWS[@]}"; do
    at=${row%%|*} want=${row#*|}
    PTY=$(readlink "$TTY")
    click 12
    # Counted from the firmware step, so the boot image's progress is not it.
    reached() { after_last 'click 12' | awk '/pane 1 "Download VRNR2FW.S37..."/ { f = 1 } f' | grep -q -- "$at"; }
    until_true 60 reached || fail "the run did not reach '$at'"
    pty_released && fail "the run holds $PTY, but the check for a held pty sees none"
    kill -KILL "$MODEM_PID"
    wait "$MODEM_PID" 2>/dev/null
    # Only the lines of this run: after its DOWNLOAD, the last one.
    run() { after_last 'click 12'; }
    ended() { run | grep -qF 'button 12 enabled'; }
    until_true 20 ended || fail "the run did not end after the modem vanished at '$at'"
    said=
    IFS=';' read -ra texts <<<"$want"
    for text in "${texts[@]}"; do
        run | grep -qF "pane 1 \"$text\"" && said=$text
    done
    [ -n "$said" ] || fail "after the modem vanished at '$at': none of '$want' in pane 1"
    want=$said
    run | grep -qF 'Modem Download Success!!' && fail "success reported with the modem gone at '$at'"
    run | grep -qF 'port COM1 closed' || fail "COM1 not closed after the modem vanished at '$at'"
    pty_released || fail "the program still holds $PTY"
    echo "modem gone at '$at': \"$want\", port closed"

    # A modem on the line again: the same program finds it and flashes it.
    rm -f "$TTY"
    start_modem VRNR2
    click 15
    # The sweep over, after this DETECT: the modem identified, the port closed.
    found() {
        local t
        t=$(after_last 'click 15')
        grep -qF 'VX_R2_2M_P' <<<"$t" && grep -qF 'port COM1 closed' <<<"$t" && grep -qF 'button 12 enabled' <<<"$t"
    }
    until_true 20 found || fail "DETECT did not find the modem again"
done

click 12
wait_trace 90 'pane 1 "Modem Download Success!!"'
expect_both_images "after the failures"
click 14
wait_exit
echo "PASS"
