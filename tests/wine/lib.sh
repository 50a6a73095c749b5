# lib.sh - the Windows program under Wine: a shared Wine prefix, the
# simulated modem on a pty as COM1, and flashdl.exe under a private X server,
# clicked where the layout table puts its buttons and read through Wine's
# relay trace of the calls that write the panes and show the boxes.
# Sourced by the test scripts (bash), after the end-to-end fixture
# (tests/e2e/lib.sh), whose bounded waits, display and modem it uses.
#
# What differs under Wine (Wine 8, measured on this kind of machine), and
# how the tests live with it without a change to the program:
#   - Serial ports. Wine maps COMn through the prefix's dosdevices, and at
#     every start its mount manager rewrites those links from
#     HKLM\Software\Wine\Ports, or else from the /dev/ttyS* it finds (here
#     /dev/ttyS0 is the console: never to be opened). The prefix therefore
#     names COM1 as the link $WINE_DIR/com1, COM12 (a USB adapter's kind of
#     number, reached only as \\.\COM12) as $WINE_DIR/com12 and COM2..COM4
#     as "" (no port), and every test checks that before the program starts;
#     the ttyS devices then land on COM5 and up, which the program opens
#     only when FLASHDL_COMn says so, and no test does.
#   - Modem lines. On a pty Wine's TIOCMGET fails, so GetCommModemStatus and
#     WaitCommEvent fail and a download ends at once with "Wait COM port
#     event error". The modem-lines library, preloaded into the program's
#     process, answers the line ioctls for the pty (CTS, DSR, CD on; a test
#     drops them by rewriting $LINES). Wine polls the lines for a waiting
#     WaitCommEvent, so a dropped DSR is seen within a few ticks.
#   - The output queue. ClearCommError's cbOutQue is the kernel's count
#     (0 on a pty), not what a pending write still holds, and the driver's
#     largest transmit queue is 4096: the pump writes a chunk in 4096-byte
#     pieces and learns that a piece is out only from the write's own
#     completion. Counting on the queue alone corrupted the flash image
#     ("truncated record" at line 258, just past the first 20000-byte chunk).
#   - fCtsHold is never set (Wine does not report it), so the start-up probe
#     keeps a port whatever CTS says.
#   - CR and LF in pane texts (the command pane shows "ATI119\r\n") are drawn
#     as boxes, and the longer labels are clipped ("2M Quilmo Modem" loses
#     its last letters, the progress line its last digits): Wine's fonts are
#     wider than the layout was drawn for.
#   - The message loop polls PeekMessageA; as written that costs about 0.9
#     of a core in the program and wineserver together, so the Windows
#     seam's PeekMessageA waits while the queue is empty. The tests print
#     what they measure; make bench shows it.
#   - wineserver, when it starts itself, becomes a session leader and takes
#     the first tty it opens (the modem's pty) as its controlling terminal;
#     the tests start it themselves in the foreground of their own session,
#     so that it never does.

WINE_DIR=$(realpath "$WINE_DIR")
export WINEPREFIX=$WINE_DIR/prefix
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
export WINEDEBUG=-all
WINE_COM1=$WINE_DIR/com1
WINE_COM12=$WINE_DIR/com12

# Wine and a display server, or a skip.
need_wine() {
    # Configure has made sure of them (FLASHDL_WITHOUT_WINE leaves these tests out).
    local t
    for t in wine wineserver wineboot; do
        command -v "$t" >/dev/null || { echo "FAIL: $t is not installed (Debian: wine, wine64)" >&2; exit 1; }
    done
}

# reg_value KEY NAME: a value of the prefix's machine registry as its file
# holds it (the server writes the file when it ends).
reg_value() {
    awk -v key="[$1]" -v name="\"$2\"" '
        index($0, "[") == 1 { inside = index($0, key) == 1 }
        inside && index($0, name "=") == 1 { print substr($0, length(name) + 2); exit }
    ' "$WINEPREFIX/system.reg"
}

# The prefix maps COM1 and COM12 to our links and nothing to COM2..COM4.
check_ports() {
    [ "$(reg_value 'Software\\\\Wine\\\\Ports' COM1)" = "\"$WINE_COM1\"" ] ||
        fail "the prefix does not map COM1 to $WINE_COM1"
    [ "$(reg_value 'Software\\\\Wine\\\\Ports' COM12)" = "\"$WINE_COM12\"" ] ||
        fail "the prefix does not map COM12 to $WINE_COM12"
    local n
    for n in 2 3 4; do
        [ "$(reg_value 'Software\\\\Wine\\\\Ports' COM$n)" = '""' ] || fail "the prefix maps COM$n"
    done
}

# After a start: the links the mount manager made from the registry.
check_links() {
    [ "$(readlink "$WINEPREFIX/dosdevices/com1")" = "$WINE_COM1" ] || fail "COM1 is not $WINE_COM1 in the prefix"
    [ "$(readlink "$WINEPREFIX/dosdevices/com12")" = "$WINE_COM12" ] || fail "COM12 is not $WINE_COM12 in the prefix"
    local n
    for n in 2 3 4; do
        [ ! -e "$WINEPREFIX/dosdevices/com$n" ] && [ ! -L "$WINEPREFIX/dosdevices/com$n" ] ||
            fail "COM$n is $(readlink "$WINEPREFIX/dosdevices/com$n") in the prefix"
    done
}

# The centre of the button labelled LABEL, from the layout table.
declare -A WINE_AT
read_layout() {
    local label x y w h
    while IFS='|' read -r label x y w h; do
        WINE_AT[$label]="$((x + w / 2)) $((y + h / 2))"
    done < <(sed -n 's/^ *{\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *BS_[A-Z]*, *"\([^"]*\)"}.*/\5|\1|\2|\3|\4/p' "$LAYOUT")
    [ -n "${WINE_AT[DOWNLOAD]:-}" ] || fail "no DOWNLOAD button in $LAYOUT"
}

# start_wine_flashdl COM1 COM2 COM3 COM4: the program in its folder of
# images, FLASHDL_COM1..4 set to these (- leaves one unset: the port
# itself). The modem's pty is the prefix's COM1, or COM12 where a port is
# mapped to COM12; the other link leads to /dev/null, which opens but is no
# serial port (not to a missing path: Wine may then fall back to
# /dev/ttyS<n-1> for COMn). WINE_TRACE, if set, is WINEDEBUG instead of the
# relay trace. $RELAY is the relay trace and the program's stderr, $WIN its
# window.
start_wine_flashdl() {
    check_ports
    [ $# = 4 ] || fail "start_wine_flashdl: four port settings, not $#"
    local mapping=(env) n=1 v modem_link=$WINE_COM1 other=$WINE_COM12
    for v in "$@"; do
        if [ "$v" = - ]; then mapping+=(-u FLASHDL_COM$n); else mapping+=(FLASHDL_COM$n="$v"); fi
        [ "$v" = COM12 ] && modem_link=$WINE_COM12 other=$WINE_COM1
        n=$((n + 1))
    done
    ln -sfn "$TTY" "$modem_link"
    ln -sfn /dev/null "$other"
    mkdir -p "$E2E_TMP/run"
    LINES_FILE=$E2E_TMP/lines
    RELAY=$E2E_TMP/relay.log
    TRACE=$E2E_TMP/panes.txt  # what fail() shows
    # In this session's foreground: no session of its own, no controlling tty.
    wineserver -f -p >"$E2E_TMP/wineserver.log" 2>&1 &
    WINESERVER_PID=$!
    E2E_PIDS+=($WINESERVER_PID)
    (cd "$E2E_TMP/run" &&
        WINEDEBUG=${WINE_TRACE:--all,+relay} FLASHDL_MODEMLINES=$LINES_FILE LD_PRELOAD=$MODEMLINES \
            exec "${mapping[@]}" wine "$FLASHDL_EXE" >"$E2E_TMP/wine.log" 2>"$RELAY") &
    FLASHDL_PID=$!
    E2E_PIDS+=($FLASHDL_PID)
    WIN=$(timeout -k 5 60 xdotool search --sync --onlyvisible --name '^Zorv Quilmo 56K Flash Download Utility' 2>/dev/null | head -n1)
    [ -n "$WIN" ] || fail "no window appeared: $(tail -n 5 "$E2E_TMP/wine.log")"
    check_links
}

# The relay trace as the e2e trace reads: `pane N "TEXT"` for every pane
# write, `box "TEXT"` for every message box, in order.
panes() {
    awk '
        /:Call user32\.CreateWindowExA\(/ { match($0, /,[0-9a-f]+ "[^"]*"/); cls = substr($0, RSTART, RLENGTH); sub(/^,[0-9a-f]+ /, "", cls); stack[++depth] = cls; next }
        /:Ret  user32\.CreateWindowExA\(/ {
            match($0, /retval=[0-9a-f]+/); h = substr($0, RSTART + 7, RLENGTH - 7); sub(/^0+/, "", h)
            if (stack[depth] == "\"MSG\"") pane[h] = npanes++
            depth--
            next
        }
        /:Call user32\.SetWindowTextA\(/ {
            match($0, /\([0-9a-f]+,/); h = substr($0, RSTART + 1, RLENGTH - 2); sub(/^0+/, "", h)
            t = $0; sub(/^[^"]*/, "", t); sub(/\) ret=[0-9a-f]+$/, "", t)
            if (h in pane) print "pane " pane[h] " " t
            next
        }
        /:Call user32\.MessageBoxA\(/ { t = $0; sub(/^[^"]*/, "", t); sub(/,[0-9a-f]+ "[^"]*",[0-9a-f]+\) ret=[0-9a-f]+$/, "", t); print "box " t }
    ' "$RELAY"
}
refresh_panes() { panes >"$TRACE"; }
in_panes() { refresh_panes; grep -qF -- "$1" "$TRACE"; }
wait_pane() { until_true "$1" in_panes "$2" || fail "no '$2' within $1 s"; }

# wine_click LABEL: the operator's click, at the button's place in the
# window (without a window manager Wine's X window is the client area).
wine_click() {
    # shellcheck disable=SC2086
    xdotool mousemove --window "$WIN" ${WINE_AT[$1]} click 1
}

# cpu_ticks PID: user and system clock ticks the process has used.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

# measure_loop SECONDS: the share of a core that the program and wineserver
# use while the window is idle, printed (a figure, not a test).
measure_loop() {
    local exe server a b hz
    exe=$FLASHDL_PID server=$WINESERVER_PID
    hz=$(getconf CLK_TCK)
    a=$(cpu_ticks "$exe") b=$(cpu_ticks "$server")
    sleep "$1"
    echo "idle message loop: flashdl.exe $(( ($(cpu_ticks "$exe") - a) * 100 / ($1 * hz) ))% of a core," \
        "wineserver $(( ($(cpu_ticks "$server") - b) * 100 / ($1 * hz) ))%"
}

# Ends the program and the server, and checks that the ports stayed ours.
stop_wine() {
    kill "$FLASHDL_PID" 2>/dev/null
    WINEDEBUG=-all wineserver -k 2>/dev/null
    wait_for "$WINESERVER_PID" 30 wineserver
    check_links
}
