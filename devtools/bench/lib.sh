# lib.sh - the real-time bench's fixture: one private X server, simulated
# modems on ptys pacing at 115200 8N1, flashdl instances without a trace
# (it would cost more CPU than is measured), each driven through what its
# modem logs. Sourced by devtools/bench-window.sh, bench-station.sh and
# bench-rfc2217.sh (bash).
#
# Every wait is bounded; everything started here is ended on exit, by its id.

# The programs every round drives, from the build folder the script was
# given ($build); a script checks what else it needs itself.
FLASHDL=$(realpath "$build/programs/flashdl/flashdl")
FLASHDL_MODEM=$(realpath "$build/programs/flashdl-modem/flashdl-modem")
FLASHDL_IMAGE=$(realpath "$build/programs/flashdl-image/flashdl-image")
for f in "$FLASHDL" "$FLASHDL_MODEM" "$FLASHDL_IMAGE"; do
    [ -x "$f" ] || { echo "$(basename "$0" .sh): $f is missing" >&2; exit 1; }
done

# The waits, the display, the images and the clean-up on exit are the shared
# fixture's; the modems and the flashdl instances here are many, each by name.
# A reason names the script that gives up (bench-window, bench-station, ...).
FIXTURE_WHO=$(basename "$0" .sh)
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/e2e/fixture.sh"
E2E_KEEP=${BENCH_KEEP:-}  # BENCH_KEEP=DIR keeps the logs, for a look afterwards
# Big enough for every window side by side: a click lands on whatever
# window is on top at that spot.
E2E_SCREEN=1600x1200x24
HZ=$(getconf CLK_TCK)
WIRE_RATE=11520  # bytes a second: ten bits a byte at 115200 8N1

now_ns() { date +%s%N; }

# The folder every instance runs in, where make_image writes.
RUN=$E2E_TMP/run

# start_modem NAME: a VRN-R2 modem on a pty at $E2E_TMP/NAME.tty, its log
# in NAME.log (the modem's own times) and its summary in NAME.out.
declare -A MODEM_PID
start_modem() {
    local tty=$E2E_TMP/$1.tty
    "$FLASHDL_MODEM" --model VRNR2 --link "$tty" --images "$RUN" >"$E2E_TMP/$1.out" 2>"$E2E_TMP/$1.log" &
    MODEM_PID[$1]=$!
    E2E_PIDS+=($!)
    until_true 10 test -L "$tty" || fail "flashdl-modem gave no pty: $(cat "$E2E_TMP/$1.log")"
}

# stop_modem NAME: SIGTERM; $SUMMARY is the one-line summary it prints
# then. (Not in a command substitution: a subshell cannot wait for it.)
stop_modem() {
    kill -TERM "${MODEM_PID[$1]}" 2>/dev/null
    wait "${MODEM_PID[$1]}" 2>/dev/null
    SUMMARY=$(tail -n1 "$E2E_TMP/$1.out")
}

# in_log NAME TEXT: the modem's log holds TEXT (a fixed string).
in_log() { grep -qF -- "$2" "$E2E_TMP/$1.log"; }
# log_time NAME TEXT: the modem's time of its first log line with TEXT.
log_time() { grep -F -m1 -- "$2" "$E2E_TMP/$1.log" | sed 's/^\[ *\([0-9.]*\)\].*/\1/'; }

# start_flashdl NAME SLOT [COM1]: flashdl with COM1 the pty of modem NAME
# (or the mapping COM1) and the other ports mapped away; its window is moved
# to slot SLOT of a grid so that no two overlap.
declare -A FLASHDL_PID WIN
start_flashdl() {
    local before after w
    before=$(xdotool search --onlyvisible --name '^Zorv Quilmo 56K Flash Download Utility' 2>/dev/null | sort)
    (cd "$RUN" &&
        FLASHDL_COM1=${3:-$E2E_TMP/$1.tty} FLASHDL_COM2=none FLASHDL_COM3=none FLASHDL_COM4=none \
            exec "$FLASHDL" >"$E2E_TMP/$1.flashdl.log" 2>&1) &
    FLASHDL_PID[$1]=$!
    E2E_PIDS+=($!)
    new_window() {
        after=$(xdotool search --onlyvisible --name '^Zorv Quilmo 56K Flash Download Utility' 2>/dev/null | sort)
        w=$(comm -13 <(echo "$before") <(echo "$after") | head -n1)
        [ -n "$w" ]
    }
    until_true 20 new_window || fail "no window appeared: $(cat "$E2E_TMP/$1.flashdl.log")"
    WIN[$1]=$w
    xdotool windowmove "$w" $((($2 % 3) * 520 + 10)) $(($2 / 3 * 400 + 10))
}

# The end of the start-up sweep: the modem has told its identity (VRN-R2:
# ATI4), and the sweep's end follows within a tick or two.
detected() { in_log "$1" "VX_R2_2M_P"; }

# download NAME: DOWNLOAD clicked until the modem hears the script's first
# command (a click while the sweep still runs finds the button disabled).
download() {
    local i
    until_true 30 detected "$1" || fail "$1: the start-up sweep never identified the modem"
    for i in 1 2 3 4 5 6 7 8 9 10; do
        # shellcheck disable=SC2086
        xdotool mousemove --window "${WIN[$1]}" ${BUTTON_AT[12]} click 1
        until_true 2 in_log "$1" "> ATI119" && return 0
    done
    fail "$1: DOWNLOAD never started a download"
}

# plain_writer NAME: the script's commands up to the firmware, each reply
# awaited as flashdl awaits it, and the images written by cat: the simplest
# writer there is, into modem NAME.
plain_writer() {
    local tty=$E2E_TMP/$1.tty
    stty -F "$tty" raw -echo 115200 cs8 -parenb -cstopb || return 1
    exec 3<>"$tty"
    reply() { timeout "$2" grep -a -m1 -q -- "$1" <&3; }
    printf 'ATI119\r\n' >&3 && reply '^OK' 5 &&
        printf 'AT**0\r\n' >&3 && reply '^\.\.' 5 &&
        cat "$RUN/BOOT2M01.S37" >&3 && reply '^\.\.' 10 &&
        cat "$RUN/VRNR2FW.S37" >&3 && reply 'programmed' 120
}

# wire_rate NAME BYTES: the rate of modem NAME's firmware transfer of BYTES
# over the wire rate, by its own log.
wire_rate() {
    local a b
    a=$(log_time "$1" "loader waits for the flash image")
    b=$(log_time "$1" "image into flash whole")
    awk -v a="$a" -v b="$b" -v f="$2" -v w="$WIRE_RATE" 'BEGIN { if (b > a) printf "%.4f", f / (b - a) / w; else print 0 }'
}

# cpu_ticks NAME: user+system CPU of that flashdl, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/${FLASHDL_PID[$1]}/stat"; }

# ratio A B: A / B with four decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", (b > 0 ? a / b : 0) }'; }
