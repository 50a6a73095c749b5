#!/usr/bin/env bash
# The production line's figure of make bench (a figure, not a test):
#
#   devtools/bench-line.sh BUILD_DIR [ROUNDS [MODEMS]]
#
# One socket of a line-mode station (flashdl-station --line on a watched
# folder) and MODEMS paced VRN-R2 modems on ptys with a 256 KiB firmware (2
# unless given), plugged into it one after another, each as soon as the
# last one's record is written. The figure is the modems per hour this port reaches over
# the script's bound: the least time the model's script can take, its image
# files' bytes at the wire rate and its fixed waits, from the catalogue
# (flashdl-bench bound). The time is the wall time of the whole row of
# downloads, so that all a modem costs between two is counted: the station
# seeing it come, flashdl's start, the system's detection and every step.
#
# The modem's own time is in that wall time too: after the firmware's last
# byte it programs its flash (flash-ms of the simulated modem, 2 s) before
# it answers, and neither the wire nor the script's waits hold that. So a
# second figure adds that time, as the modem's log gives it, to the bound:
# what is left over it is the system's own pace (its start-up timer, a tick
# or two a command) and ours.
#
# Prints "ROUND line_rate VALUE" and "ROUND line_rate_beside_modem VALUE"
# lines.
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

FLASHDL_STATION=$(realpath "$build/programs/flashdl-station/flashdl-station")
[ -x "$FLASHDL_STATION" ] || fail "$FLASHDL_STATION is missing"

# records FILE: how many records the station has written there.
records() { [ -f "$1" ] && wc -l <"$1" || echo 0; }
has_records() { [ "$(records "$1")" -ge "$2" ]; }

# modems_in_a_row R N: one `flashdl-station --line` on a watched folder, and
# N modems plugged into one socket of it (the link PORT) one after another:
# each unplugged once its record is written, the next plugged at once. The
# time runs from the first plug to the last record; the station is stopped
# by SIGTERM after it, and each modem's log must show its firmware whole.
modems_in_a_row() {
    local r=$1 n station results=$E2E_TMP/$1.jsonl folder=$E2E_TMP/$1.by-id
    mkdir -p "$folder"
    (cd "$RUN" && FLASHDL_PROGRAM=$FLASHDL exec "$FLASHDL_STATION" --line "$folder" --results "$results" \
        >"$E2E_TMP/$r.station" 2>"$E2E_TMP/$r.station.err") &
    station=$!
    E2E_PIDS+=($station)
    T0=$(now_ns)
    OWN=0
    for n in $(seq 1 "$2"); do
        "$FLASHDL_MODEM" --model VRNR2 --link "$folder/port" --images "$RUN" >"$E2E_TMP/$r.$n.out" 2>"$E2E_TMP/$r.$n.log" &
        MODEM_PID[$r.$n]=$!
        E2E_PIDS+=($!)
        until_true 300 has_records "$results" "$n" ||
            fail "round $r: no record of modem $n: $(tail -n 3 "$E2E_TMP/$r.station")"
        [ "$n" = "$2" ] && T1=$(now_ns)
        stop_modem "$r.$n"
        [ "$(grep -c "image into flash whole" "$E2E_TMP/$r.$n.log")" = 1 ] ||
            fail "round $r: modem $n did not get its firmware whole: $SUMMARY"
        OWN=$(awk -v o="$OWN" -v a="$(log_time "$r.$n" "image into flash whole")" \
            -v b="$(log_time "$r.$n" "flash programmed")" 'BEGIN { printf "%.3f", o + b - a }')
    done
    kill -TERM "$station"  # a background job of a script has SIGINT ignored, and keeps it so
    wait "$station" || fail "round $r: the station ended with $? after $2 good modems: $(tail -n 3 "$E2E_TMP/$r.station")"
    [ "$(jq -s 'map(select(.success)) | length' "$results")" = "$2" ] ||
        fail "round $r: not $2 successes: $(cat "$results")"
}

round() {
    local r=$1
    modems_in_a_row "$r" "$MODEMS"
    echo "$r line_rate $(awk -v n="$MODEMS" -v b="$BOUND" -v w="$((T1 - T0))" 'BEGIN { printf "%.4f", n * b / (w / 1e9) }')"
    echo "$r line_rate_beside_modem $(awk -v n="$MODEMS" -v b="$BOUND" -v o="$OWN" -v w="$((T1 - T0))" \
        'BEGIN { printf "%.4f", (n * b + o) / (w / 1e9) }')"
}

for r in $(seq 1 "$rounds"); do
    round "r$r"
done
