#!/usr/bin/env bash
# The Windows program's figures of make bench, under Wine (figures, not a
# test):
#
#   devtools/bench-wine.sh BUILD_DIR FLASHDL_EXE [ROUNDS]
#
# In every round flashdl.exe runs in a Wine prefix of the bench's own (made
# once in BUILD_DIR/wine-bench, as the Wine tests make theirs) against a
# paced VRN-R2 modem on a pty as COM1, without a relay trace:
#   idle  its window open with nothing to do for 10 s once the start-up
#         sweep is over: user+system CPU of flashdl.exe and wineserver
#         together per wall second
#   wire  then the 2M VRN-R2 script with a 320 KB firmware image: bytes per
#         second over the wire rate, timed by the modem's own log from
#         "loader waits for the flash image" to "image into flash whole"
# Prints "ROUND KEY VALUE" lines (wine_cpu_idle, wine_wire).
set -u
build=${1:-build} exe=${2:-build-win/flashdl.exe} rounds=${3:-3}
FLASHDL=$exe
FLASHDL_MODEM=$build/programs/flashdl-modem/flashdl-modem
FLASHDL_IMAGE=$build/programs/flashdl-image/flashdl-image
MODEMLINES=$(realpath "$build/lib/modemlines/libflashdl-modemlines.so")
WINE_DIR=$build/wine-bench
here=$(dirname "$0")
. "$here/../tests/e2e/lib.sh"
fail() {
    echo "bench-wine: $*" >&2
    exit 1
}
bash "$here/../tests/wine/prefix.sh" "$WINE_DIR" >"$E2E_TMP/prefix.log" 2>&1 ||
    fail "no Wine prefix: $(tail -n1 "$E2E_TMP/prefix.log")"
. "$here/../tests/wine/lib.sh"
FLASHDL_EXE=$(realpath "$exe") LAYOUT=$(realpath "$here/../src/ui/layout.cpp")
WINE_TRACE=-all  # no relay trace: the modem's log tells every moment
HZ=$(getconf CLK_TCK)
WIRE_RATE=11520  # bytes a second: ten bits a byte at 115200 8N1

# The fixture's display, but tried three times: on a shared machine another
# X server may take the number that -displayfd chose at the same moment.
start_bench_display() {
    local attempt fifo=$E2E_TMP/displayfd xpid
    for attempt in 1 2 3; do
        : >"$fifo"
        Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fifo" >"$E2E_TMP/xvfb.log" 2>&1 &
        xpid=$!
        E2E_PIDS+=($xpid)
        known() { [ -s "$fifo" ] && grep -q '^[0-9]' "$fifo"; }
        settled() { known || ! kill -0 "$xpid" 2>/dev/null; }
        until_true 20 settled
        if known; then
            export DISPLAY=":$(head -n1 "$fifo" | tr -dc 0-9)"
            return 0
        fi
        sleep "$attempt"
    done
    fail "no display server could be started: $(tail -n1 "$E2E_TMP/xvfb.log")"
}
start_bench_display
# BENCH_WINE_READY, if set, is a file made once the display is up: two X
# servers that start at the same moment may both take the same number.
[ -n "${BENCH_WINE_READY:-}" ] && : >"$BENCH_WINE_READY"
read_layout
make_image BOOT2M01.S37 20000
make_image --data 131072 VRNR2FW.S37
FW_BYTES=$(stat -c %s "$E2E_TMP/run/VRNR2FW.S37")

now_ns() { date +%s%N; }
in_log() { grep -qF -- "$1" "$E2E_TMP/modem.log"; }
log_time() { grep -F -m1 -- "$1" "$E2E_TMP/modem.log" | sed 's/^\[ *\([0-9.]*\)\].*/\1/'; }
both_ticks() { echo $(($(cpu_ticks "$FLASHDL_PID") + $(cpu_ticks "$WINESERVER_PID"))); }

round() {
    local r=$1 c0 c1 t0 t1 i a b
    start_modem VRNR2
    start_wine_flashdl - none none none
    # The sweep is over once the modem has told its identity and a tick or
    # two have passed.
    until_true 60 in_log VX_R2_2M_P || fail "round $r: the start-up sweep never identified the modem"
    sleep 1
    c0=$(both_ticks) t0=$(now_ns)
    sleep 10
    c1=$(both_ticks) t1=$(now_ns)
    echo "$r wine_cpu_idle $(awk -v c=$((c1 - c0)) -v hz="$HZ" -v t=$((t1 - t0)) 'BEGIN { printf "%.4f", c / hz / (t / 1e9) }')"

    # A click while the sweep still runs finds the button disabled.
    for i in 1 2 3 4 5; do
        wine_click DOWNLOAD
        until_true 3 in_log "> ATI119" && break
    done
    in_log "> ATI119" || fail "round $r: DOWNLOAD never started a download"
    until_true 120 in_log "image into flash whole" || fail "round $r: the firmware did not reach the flash within 120 s"
    until_true 20 in_log "flash programmed; rebooting" || fail "round $r: the flash was not programmed"
    a=$(log_time "loader waits for the flash image") b=$(log_time "image into flash whole")
    stop_wine
    stop_modem
    [[ "$SUMMARY" == *"$WHOLE_FLASH"* ]] || fail "round $r: $SUMMARY"
    echo "$r wine_wire $(awk -v a="$a" -v b="$b" -v f="$FW_BYTES" -v w="$WIRE_RATE" 'BEGIN { printf "%.4f", f / (b - a) / w }')"
}

for r in $(seq 1 "$rounds"); do
    round "r$r"
done
