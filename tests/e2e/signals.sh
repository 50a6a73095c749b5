#!/bin/bash
# SIGTERM and SIGINT while the firmware image is on its way, SIGHUP while
# idle, SIGTERM while a Yes/No box is up (answered No): the program presses STOP (only during the run) and closes its window
# as the operator would, says which signal ended it, exits with 128 + its
# number, and leaves the port free and as it found it; the modem never gets
# the image whole.
#   signals.sh FLASHDL FLASHDL_MODEM FLASHDL_IMAGE SCREENSHOT_DIR
set -u
FLASHDL=$1 FLASHDL_MODEM=$2 FLASHDL_IMAGE=$3 SHOTS=$4
. "$(dirname "$0")/lib.sh"

start_display
make_vrnr2_images 65536

# signal_ends SIGNAL STATUS MID_RUN: one run of the program ended by SIGNAL.
signal_ends() {
    local sig=$1 status=$2 mid_run=$3 found ended
    rm -f "$E2E_TMP/tty" "$E2E_TMP/trace.txt"
    start_modem VRNR2
    found=$(stty -g -F "$TTY") || fail "stty cannot read the pty"
    start_flashdl
    wait_trace 20 'pane 0 "COM1 : 2M VRN-R2 Modem"'
    wait_trace 10 'button 15 enabled'
    [ "$mid_run" = yes ] && download_until_firmware_on_its_way
    echo "$(date +%T) sending SIG$sig"
    kill -"$sig" "$FLASHDL_PID"
    gone() { ! kill -0 "$FLASHDL_PID" 2>/dev/null; }
    until_true 10 gone || fail "flashdl did not end on SIG$sig"
    wait "$FLASHDL_PID"
    ended=$?
    [ "$ended" = "$status" ] || fail "SIG$sig: flashdl ended with $ended, not $status: $(tail -n 5 "$E2E_TMP/flashdl.log")"

    local want="flashdl: SIG$sig: the window closed"
    [ "$mid_run" = yes ] && want="flashdl: SIG$sig: the run was stopped (STOP) and the window closed"
    grep -qxF "$want" "$E2E_TMP/flashdl.log" || fail "SIG$sig: no '$want' on stderr: $(cat "$E2E_TMP/flashdl.log")"
    [ "$(grep -c "SIG$sig" "$E2E_TMP/flashdl.log")" = 1 ] || fail "SIG$sig: named more than once on stderr"
    if [ "$mid_run" = yes ]; then
        trace_after 'pane 1 "Download VRNR2FW.S37..."' | grep -q '] click 13$' ||
            fail "SIG$sig: STOP was not pressed"
        trace_after 'click 13' | grep -qF 'port COM1 closed' || fail "SIG$sig: the port was not closed after STOP"
        in_trace 'Modem Download Success!!' && fail "SIG$sig: the run reported success"
    else
        in_trace 'click 13' && fail "SIG$sig: STOP was pressed while idle"
    fi
    { in_trace 'close "Modem"' && in_trace 'quit 0'; } || fail "SIG$sig: the window did not close through its close box"

    # The port is free at once, and as the program found it.
    flock -n "$TTY" true || fail "SIG$sig: the pty is still locked"
    [ "$(stty -g -F "$TTY")" = "$found" ] || fail "SIG$sig: the pty's terminal settings were not given back"
    if [ "$mid_run" = yes ]; then
        expect_no_whole_firmware "after SIG$sig"
    else
        stop_modem
    fi
    echo "SIG$sig: ended with $ended"
}

# SIGTERM while DOWNLOAD's Yes/No box is up: answered No, so no run starts.
signal_in_box() {
    rm -f "$E2E_TMP/tty" "$E2E_TMP/trace.txt"
    start_modem QLM  # answers no identification query: the model is unknown
    start_flashdl
    wait_trace 20 'pane 0 "COM1 : UNKNOW MODEM"'
    wait_trace 10 'button 15 enabled'
    click 12
    timeout -k 5 10 xdotool search --sync --onlyvisible --name '^WARNING$' >/dev/null 2>&1 || fail "no WARNING box appeared"
    kill -TERM "$FLASHDL_PID"
    gone() { ! kill -0 "$FLASHDL_PID" 2>/dev/null; }
    until_true 10 gone || fail "flashdl did not end on SIGTERM with a box up"
    wait "$FLASHDL_PID"
    local ended=$?
    [ "$ended" = 143 ] || fail "SIGTERM in a box: flashdl ended with $ended"
    in_trace '" -> NO' || fail "the box was not answered No"
    trace_after '" -> NO' | grep -q 'port COM1 open' && fail "a run started after the box"
    grep -qxF "flashdl: SIGTERM: the window closed" "$E2E_TMP/flashdl.log" || fail "SIGTERM in a box: $(cat "$E2E_TMP/flashdl.log")"
    stop_modem
    echo "SIGTERM with a box up: answered No, ended with $ended"
}

signal_in_box
signal_ends TERM 143 yes
signal_ends INT 130 yes
signal_ends HUP 129 no
echo "PASS"
