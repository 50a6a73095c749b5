#!/usr/bin/env bash
# The production line's figure of make bench (a figure, not a test):
#
#   devtools/bench-line.sh BUILD_DIR [ROUNDS [MODEMS]]
#
# One port, one paced VRN-R2 modem on a pty with a 256 KiB firmware, and
# MODEMS downloads (2 unless given) one after another, each started as soon
# as the last ended. The figure is the modems per hour this port reaches over
# the script's bound: the least time the model's script can take, its image
# files' bytes at the wire rate and its fixed waits, from the catalogue
# (flashdl-bench bound). The time is the wall time of the whole row of
# downloads, so that all a modem costs between two is counted.
#
# Prints "ROUND line_rate VALUE" lines.
set -u
build=${1:-build}
rounds=${2:-3}
MODEMS=${3:-2}
. "$(dirname "$0")/bench/lib.sh"
BENCH=$(realpath "$build/devtools/flashdl-bench/flashdl-bench")
[ -x "$BENCH" ] || fail "$BENCH is missing"

make_image BOOT2M01.S37 20000
make_image --data 262144 VRNR2FW.S37
BOUND=$(cd "$RUN" && "$BENCH" bound VRNR2 | awk '$1 == "bound_seconds" { print $2 }')
[ -n "$BOUND" ] || fail "flashdl-bench gave no bound"

# modems_in_a_row NAME N: N modems flashed on the port of modem NAME, one
# after another. The hook for the station's line mode: there it is one
# `flashdl-station --line DEVICE` whose modem goes and comes between two
# (DSR dropped and raised), stopped after N records; until then each modem
# is one flashdl --download on the same modem, which reboots after each.
modems_in_a_row() {
    local n
    for n in $(seq 1 "$2"); do
        (cd "$RUN" && "$FLASHDL" --download --json --port "$E2E_TMP/$1.tty" >"$E2E_TMP/$1.$n.json" \
            2>"$E2E_TMP/$1.$n.err") || fail "$1: download $n failed: $(tail -n1 "$E2E_TMP/$1.$n.err")"
    done
}

round() {
    local r=$1 t0 t1
    start_modem "${r}line"
    t0=$(now_ns)
    modems_in_a_row "${r}line" "$MODEMS"
    t1=$(now_ns)
    stop_modem "${r}line"
    [ "$(grep -c "image into flash whole" "$E2E_TMP/${r}line.log")" = "$MODEMS" ] ||
        fail "round $r: the modem did not get $MODEMS firmware images whole: $SUMMARY"
    echo "$r line_rate $(awk -v n="$MODEMS" -v b="$BOUND" -v w="$((t1 - t0))" 'BEGIN { printf "%.4f", n * b / (w / 1e9) }')"
}

for r in $(seq 1 "$rounds"); do
    round "r$r"
done
