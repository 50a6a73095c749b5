# lib.sh - the end-to-end fixture: a private X server, a simulated modem on a
# pty, and flashdl in a folder of small images, driven with xdotool and read
# through its trace. Sourced by the test scripts (bash).
#
# Every wait is bounded; everything started here is ended on exit, by its id.

. "$(dirname "${BASH_SOURCE[0]}")/fixture.sh"

# start_modem TOKEN[,OPTION...]: the simulated modem on a pty; $TTY is its link.
start_modem() {
    TTY=$E2E_TMP/tty
    MODEM_OUT=$E2E_TMP/modem.out
    # Its verdict compares with the images flashdl is given: in the run's
    # folder, or in $MODEM_IMAGES.
    local images=${MODEM_IMAGES:-$E2E_TMP/run}
    mkdir -p "$images"
    "$FLASHDL_MODEM" --model "$1" --link "$TTY" --images "$images" >"$MODEM_OUT" 2>"$E2E_TMP/modem.log" &
    MODEM_PID=$!
    E2E_PIDS+=($MODEM_PID)
    until_true 10 test -L "$TTY" || fail "flashdl-modem gave no pty: $(cat "$E2E_TMP/modem.log")"
}

# stop_modem: SIGTERM to the modem; $SUMMARY is the one-line summary it
# prints then.
stop_modem() {
    kill -TERM "$MODEM_PID" 2>/dev/null
    modem_gone() { ! kill -0 "$MODEM_PID" 2>/dev/null; }
    # Generous: under the sanitizers on a loaded machine its leak check at exit
    # alone has taken seconds.
    until_true 30 modem_gone || fail "flashdl-modem did not end within 30 s of SIGTERM"
    SUMMARY=$(tail -n1 "$MODEM_OUT")
    wait "$MODEM_PID" || fail "flashdl-modem ended with $?: $(tail -n 20 "$E2E_TMP/modem.log")"
}

# expect_both_images [WHEN]: the modem stopped; its summary says that both
# images went whole into their memories.
expect_both_images() {
    stop_modem
    echo "modem: $SUMMARY"
    case "$SUMMARY" in
    *"$WHOLE_BOTH") ;;
    *) fail "the modem did not get both images whole${1:+ $1}: $SUMMARY" ;;
    esac
}

# expect_no_whole_firmware WHEN: the modem stopped; its flash does not hold the
# firmware image.
expect_no_whole_firmware() {
    stop_modem
    echo "modem: $SUMMARY"
    case "$SUMMARY" in
    *"$WHOLE_FLASH"*) fail "the modem has the image whole $1: $SUMMARY" ;;
    esac
}

# start_flashdl [COM1 [STDOUT]]: the program with COM1 the pty (or the setting
# COM1), the other ports mapped away; its output in flashdl.log, or its stdout
# in the file STDOUT and only its stderr there.
start_flashdl() {
    local com1=${1:-$TTY} out=${2:-}
    TRACE=$E2E_TMP/trace.txt
    mkdir -p "$E2E_TMP/run"
    (cd "$E2E_TMP/run" &&
        if [ -n "$out" ]; then exec >"$out" 2>"$E2E_TMP/flashdl.log"; else exec >"$E2E_TMP/flashdl.log" 2>&1; fi &&
        FLASHDL_COM1=$com1 FLASHDL_COM2=none FLASHDL_COM3=none FLASHDL_COM4=none FLASHDL_TRACE=$TRACE \
            exec "$FLASHDL") &
    FLASHDL_PID=$!
    E2E_PIDS+=($FLASHDL_PID)
    WIN=$(timeout -k 5 20 xdotool search --sync --onlyvisible --name '^Zorv Quilmo 56K Flash Download Utility' 2>/dev/null | head -n1)
    [ -n "$WIN" ] || fail "no window appeared: $(cat "$E2E_TMP/flashdl.log")"
}

# in_trace TEXT: a line of the trace holds TEXT (a fixed string).
in_trace() { [ -f "$TRACE" ] && grep -qF -- "$1" "$TRACE"; }
# wait_trace SECONDS TEXT
wait_trace() { until_true "$1" in_trace "$2" || fail "no '$2' in the trace within $1 s"; }
# wait_since_click SECONDS TEXT: TEXT in a line the trace gained since the
# last click (a line from before it, start-up's among them, does not count).
since_click() { tail -n +"$((CLICKED_AT + 1))" "$TRACE" | grep -qF -- "$1"; }
wait_since_click() { until_true "$1" since_click "$2" || fail "no '$2' in the trace within $1 s of the click"; }
# Lines of the trace after the first that holds TEXT.
trace_after() { awk -v t="$1" 'found { print } index($0, t) { found = 1 }' "$TRACE"; }

# start_with_long_firmware: a VRN-R2 on the pty whose firmware image keeps the
# line busy for several seconds at 115200 baud, and flashdl on it, idle after
# its start-up detection.
start_with_long_firmware() {
    start_display
    make_vrnr2_images 65536
    start_modem VRNR2
    start_flashdl
    wait_trace 20 'pane 0 "COM1 : 2M VRN-R2 Modem"'
    wait_trace 10 'button 15 enabled'
}

# download_until_firmware_on_its_way: DOWNLOAD, then on until a part of the
# firmware image has gone out.
download_until_firmware_on_its_way() {
    click 12
    wait_trace 30 'pane 1 "Download VRNR2FW.S37..."'
    firmware_on_its_way() {
        trace_after 'pane 1 "Download VRNR2FW.S37..."' | grep -q 'pane 4 "Tx=0[0-9]*[1-9][0-9]* bytes'
    }
    until_true 20 firmware_on_its_way || fail "no part of the image went out"
}

# idle_after TEXT: after the line holding TEXT, the port closed and the
# buttons of the idle window.
idle_after() {
    local t want
    t=$(trace_after "$1")
    for want in 'port COM1 closed' 'button 12 enabled' 'button 13 disabled' 'button 14 enabled' 'button 15 enabled'; do
        grep -qF "$want" <<<"$t" || return 1
    done
}

# click ID: the operator's click on button ID, at its place in the window.
# CLICKED_AT: the lines the trace had before it, for wait_since_click.
click() {
    local before
    CLICKED_AT=$(wc -l <"$TRACE")
    before=$(grep -c "click $1\$" "$TRACE")
    # shellcheck disable=SC2086
    xdotool mousemove --window "$WIN" ${BUTTON_AT[$1]} click 1
    clicked() { [ "$(grep -c "click $1\$" "$TRACE")" -gt "$before" ]; }
    until_true 10 clicked "$1" || fail "the click on button $1 did not reach the program"
}

# screenshot NAME: the window as a PNG under the build folder, its path in $SHOT.
screenshot() {
    mkdir -p "$SHOTS"
    local out=$SHOTS/$1.png
    if command -v import >/dev/null; then
        import -window "$WIN" "$out" 2>"$E2E_TMP/import.log" || fail "import: $(cat "$E2E_TMP/import.log")"
    else
        xwd -id "$WIN" -silent | convert xwd:- "$out" || fail "xwd | convert"
    fi
    [ "$(head -c 4 "$out" | od -An -c | tr -d ' ')" = "211PNG" ] || fail "$out is not a PNG"
    SHOT=$out
}

# The program has ended with `exit 0` in its trace.
wait_exit() {
    gone() { ! kill -0 "$FLASHDL_PID" 2>/dev/null; }
    until_true 10 gone || fail "flashdl did not end"
    in_trace "exit 0" || fail "flashdl ended without 'exit 0'"
    # Its status, not only the trace: a sanitizer reports after WinMain returned.
    wait "$FLASHDL_PID" || fail "flashdl ended with $?: $(tail -n 20 "$E2E_TMP/flashdl.log")"
}
