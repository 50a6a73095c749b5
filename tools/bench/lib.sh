# lib.sh - the real-time bench's fixture: one private X server, simulated
# modems on ptys pacing at 115200 8N1, flashdl instances without a trace
# (it would cost more CPU than is measured), each driven through what its
# modem logs. Sourced by tools/bench-window.sh (bash).
#
# Every wait is bounded; everything started here is ended on exit, by its id.

BENCH_PIDS=()
BENCH_TMP=$(mktemp -d "${TMPDIR:-/tmp}/flashdl-bench.XXXXXX")
HZ=$(getconf CLK_TCK)
WIRE_RATE=11520  # bytes a second: ten bits a byte at 115200 8N1

bench_cleanup() {
    local p
    for p in "${BENCH_PIDS[@]}"; do
        kill "$p" 2>/dev/null
    done
    for p in "${BENCH_PIDS[@]}"; do
        wait "$p" 2>/dev/null
    done
    if [ -n "${BENCH_KEEP:-}" ]; then mkdir -p "$BENCH_KEEP" && cp "$BENCH_TMP"/*.log "$BENCH_TMP"/*.out "$BENCH_TMP"/*.writer "$BENCH_KEEP"/ 2>/dev/null; fi
    rm -rf "$BENCH_TMP"
}
trap bench_cleanup EXIT

fail() {
    echo "bench-window: $*" >&2
    exit 1
}

now_ns() { date +%s%N; }

# until SECONDS CMD...: runs CMD every 50 ms until it succeeds; false when the
# time is up.
until_true() {
    local limit=$1
    shift
    local end=$(($(now_ns) + limit * 1000000000))
    while ! "$@"; do
        [ "$(now_ns)" -lt "$end" ] || return 1
        sleep 0.05
    done
}

# A display of our own, big enough for every window side by side (a click
# lands on whatever window is on top at that spot); false when none starts.
start_display() {
    local fifo=$BENCH_TMP/displayfd
    : >"$fifo"
    Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$fifo" >"$BENCH_TMP/xvfb.log" 2>&1 &
    BENCH_PIDS+=($!)
    local xpid=$!
    display_known() { [ -s "$fifo" ] && grep -q '^[0-9]' "$fifo"; }
    settled() { display_known || ! kill -0 "$xpid" 2>/dev/null; }
    until_true 20 settled
    display_known || return 1
    export DISPLAY=":$(head -n1 "$fifo" | tr -dc 0-9)"
}

# make_image FILE ARGS...: an image in the folder every instance runs in.
RUN=$BENCH_TMP/run
make_image() {
    mkdir -p "$RUN"
    (cd "$RUN" && "$FLASHDL_IMAGE" "$@" >/dev/null) || fail "flashdl-image $*"
}

# start_modem NAME: a VRN-R2 modem on a pty at $BENCH_TMP/NAME.tty, its log
# in NAME.log (the modem's own times) and its summary in NAME.out.
declare -A MODEM_PID
start_modem() {
    local tty=$BENCH_TMP/$1.tty
    "$FLASHDL_MODEM" --model VRNR2 --link "$tty" >"$BENCH_TMP/$1.out" 2>"$BENCH_TMP/$1.log" &
    MODEM_PID[$1]=$!
    BENCH_PIDS+=($!)
    until_true 10 test -L "$tty" || fail "flashdl-modem gave no pty: $(cat "$BENCH_TMP/$1.log")"
}

# stop_modem NAME: SIGTERM; $SUMMARY is the one-line summary it prints
# then. (Not in a command substitution: a subshell cannot wait for it.)
stop_modem() {
    kill -TERM "${MODEM_PID[$1]}" 2>/dev/null
    wait "${MODEM_PID[$1]}" 2>/dev/null
    SUMMARY=$(tail -n1 "$BENCH_TMP/$1.out")
}

# in_log NAME TEXT: the modem's log holds TEXT (a fixed string).
in_log() { grep -qF -- "$2" "$BENCH_TMP/$1.log"; }
# log_time NAME TEXT: the modem's time of its first log line with TEXT.
log_time() { grep -F -m1 -- "$2" "$BENCH_TMP/$1.log" | sed 's/^\[ *\([0-9.]*\)\].*/\1/'; }

# start_flashdl NAME: flashdl with COM1 the pty of modem NAME and the other
# ports mapped away; its window is moved to slot $2 of a grid so that no
# two overlap.
declare -A FLASHDL_PID WIN
start_flashdl() {
    local before after w
    before=$(xdotool search --onlyvisible --name '^Zorv Quilmo 56K Flash Download Utility' 2>/dev/null | sort)
    (cd "$RUN" &&
        FLASHDL_COM1=$BENCH_TMP/$1.tty FLASHDL_COM2=none FLASHDL_COM3=none FLASHDL_COM4=none \
            exec "$FLASHDL" >"$BENCH_TMP/$1.flashdl.log" 2>&1) &
    FLASHDL_PID[$1]=$!
    BENCH_PIDS+=($!)
    new_window() {
        after=$(xdotool search --onlyvisible --name '^Zorv Quilmo 56K Flash Download Utility' 2>/dev/null | sort)
        w=$(comm -13 <(echo "$before") <(echo "$after") | head -n1)
        [ -n "$w" ]
    }
    until_true 20 new_window || fail "no window appeared: $(cat "$BENCH_TMP/$1.flashdl.log")"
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
        xdotool mousemove --window "${WIN[$1]}" 60 262 click 1
        until_true 2 in_log "$1" "> ATI119" && return 0
    done
    fail "$1: DOWNLOAD never started a download"
}

# cpu_ticks NAME: user+system CPU of that flashdl, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/${FLASHDL_PID[$1]}/stat"; }

# ratio A B: A / B with four decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", (b > 0 ? a / b : 0) }'; }
