#!/usr/bin/env bash
# The command-line station's figures of make bench (figures, not a test):
#
#   devtools/bench-station.sh BUILD_DIR [ROUNDS [MANY]]
#
# In every round, flashdl-station flashes sixteen paced VRN-R2 modems on
# ptys at once, each with its own flashdl --download, no window; then MANY
# (256 unless given; 0 leaves them out) at once, beside as many plain
# writers (the script's dialogue by the shell, the images by cat) into as
# many modems of their own, in the same moment, so that what the machine's
# ptys and modems allow is measured beside what we reach. Each transfer is
# timed by its modem's own log, from "loader waits for the flash image" to
# "image into flash whole"; the CPU is the user+system time of the station
# and its flashdl children over the station's wall time.
#
# Prints "ROUND KEY VALUE" lines: station_cli_wire (the lowest of the
# sixteen rates over the wire rate) and station_cli_cpu; station_many_wire,
# station_many_plain (the plain writers' lowest over the wire rate),
# station_many_ratio (the one over the other), station_many_cpu,
# station_many_failed (how many of ours failed; the rates are the others'),
# station_many_plain_cpu (the plain writers' CPU over their wall time) and
# station_many_tick_floor (MANY processes that only keep the system's
# tick, for as long: the CPU no process per modem goes below).
set -u
build=${1:-build}
rounds=${2:-3}
COUNT=16
MANY=${3:-256}
. "$(dirname "$0")/bench/lib.sh"
FLASHDL_STATION=$(realpath "$build/programs/flashdl-station/flashdl-station")
[ -x "$FLASHDL_STATION" ] || fail "$FLASHDL_STATION is missing"

make_image BOOT2M01.S37 20000
make_image --data 131072 VRNR2FW.S37
FW_BYTES=$(stat -c %s "$RUN/VRNR2FW.S37")

# An awk function: the user + system seconds of the children's line of
# `times` ("0m1.200s 0m0.340s"), its first two fields.
CHILDREN_CPU='function children_cpu(  i, t, s) { for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] }; return s }'

# station_cpu OUT LIMIT DEVICE...: the station on DEVICEs, its stdout in OUT
# (stderr in OUT.err), ended after LIMIT seconds at most; prints "STATUS
# CPU-SECONDS". The subshell's children's times are the station's and,
# through it, every flashdl's: the station waits for each.
station_cpu() {
    local out=$1 limit=$2
    shift 2
    (cd "$RUN" && FLASHDL_PROGRAM=$FLASHDL timeout "$limit" "$FLASHDL_STATION" "$@" >"$out" 2>"$out.err"
        echo "rc $?"
        times) | awk "$CHILDREN_CPU"'
        $1 == "rc" { rc = $2 }
        NR == 3 { s = children_cpu() }
        END { print rc, s }'
}

round() {
    local r=$1 n devices=() ok=1
    for n in $(seq 1 $COUNT); do
        start_modem "$r$n"
        devices+=("$E2E_TMP/$r$n.tty")
    done
    local t0 t1 cpu
    t0=$(now_ns)
    cpu=$(station_cpu "$E2E_TMP/$r.station" 300 "${devices[@]}")
    t1=$(now_ns)
    [ "${cpu%% *}" = 0 ] || fail "round $r: the station failed: $(tail -n 3 "$E2E_TMP/$r.station")"
    local min=9 a b rate
    for n in $(seq 1 $COUNT); do
        a=$(log_time "$r$n" "loader waits for the flash image")
        b=$(log_time "$r$n" "image into flash whole")
        rate=$(awk -v a="$a" -v b="$b" -v f="$FW_BYTES" -v w="$WIRE_RATE" 'BEGIN { printf "%.4f", f / (b - a) / w }')
        min=$(awk -v a="$min" -v b="$rate" 'BEGIN { print (b < a ? b : a) }')
        stop_modem "$r$n"
        [[ "$SUMMARY" == *"$WHOLE_FLASH"* ]] || { ok=0; echo "bench-station: $r$n: $SUMMARY" >&2; }
    done
    [ "$ok" = 1 ] || fail "round $r: a download did not reach the flash whole"
    echo "$r station_cli_wire $(ratio "$min" 1)"
    echo "$r station_cli_cpu $(awk -v c="${cpu#* }" -v w="$((t1 - t0))" 'BEGIN { printf "%.4f", c / (w / 1e9) }')"
}

# start_modems NAME...: a modem each, all started before any is waited for.
start_modems() {
    local n
    for n in "$@"; do
        "$FLASHDL_MODEM" --model VRNR2 --link "$E2E_TMP/$n.tty" --images "$RUN" >"$E2E_TMP/$n.out" 2>"$E2E_TMP/$n.log" &
        MODEM_PID[$n]=$!
        E2E_PIDS+=($!)
    done
    for n in "$@"; do
        until_true 30 test -L "$E2E_TMP/$n.tty" || fail "flashdl-modem gave no pty: $(cat "$E2E_TMP/$n.log")"
    done
}

# lowest NAME...: $LOWEST, the lowest of those modems' rates over the wire
# rate, each modem stopped and checked to have its flash whole (0 when one
# has not). Not in a command substitution: stop_modem waits.
lowest() {
    local n
    LOWEST=9
    for n in "$@"; do
        LOWEST=$(awk -v a="$LOWEST" -v b="$(wire_rate "$n" "$FW_BYTES")" 'BEGIN { print (b < a ? b : a) }')
        stop_modem "$n"
        [[ "$SUMMARY" == *"$WHOLE_FLASH"* ]] || { echo "bench-station: $n: $SUMMARY" >&2; LOWEST=0; }
    done
}

# many_round R: MANY flashdl through one station, and MANY plain writers,
# at once.
many_round() {
    local r=$1 n ours=() plain=() devices=() writers
    for n in $(seq 1 "$MANY"); do
        ours+=("${r}m$n")
        plain+=("${r}p$n")
        devices+=("$E2E_TMP/${r}m$n.tty")
    done
    start_modems "${ours[@]}" "${plain[@]}"
    local t0 t1 cpu
    t0=$(now_ns)
    # The writers in one subshell of their own, whose children's times are
    # theirs alone: what the same bytes into the same ptys cost the plain way.
    (for n in "${plain[@]}"; do
        plain_writer "$n" >"$E2E_TMP/$n.writer" 2>&1 &
    done
    wait
    times >"$E2E_TMP/$r.writers.times") &
    writers=$!
    E2E_PIDS+=("$writers")
    cpu=$(station_cpu "$E2E_TMP/$r.many" 600 "${devices[@]}")
    t1=$(now_ns)
    local t2
    wait "$writers"
    t2=$(now_ns)
    # A modem that failed is a figure too (a step's time limit met under the
    # machine's load): counted and named, and the rates are of the others.
    local failed a b
    failed=$(grep -cF ": FAILED: " "$E2E_TMP/$r.many")
    if [ "${cpu%% *}" != 0 ]; then
        [ "$failed" -gt 0 ] || fail "round $r: the station of $MANY failed: $(tail -n 3 "$E2E_TMP/$r.many")"
        echo "bench-station: round $r: $failed of $MANY failed: $(grep -F ": FAILED: " "$E2E_TMP/$r.many" | head -n 3)" >&2
        local -A gone=()
        for n in $(grep -F ": FAILED: " "$E2E_TMP/$r.many" | sed 's|^.*/\([^/]*\)\.tty: .*|\1|'); do
            gone[$n]=1
            stop_modem "$n"
        done
        local kept=()
        for n in "${ours[@]}"; do
            [ -n "${gone[$n]:-}" ] || kept+=("$n")
        done
        ours=("${kept[@]}")
    fi
    lowest "${ours[@]}"
    a=$LOWEST
    lowest "${plain[@]}"
    b=$LOWEST
    echo "$r station_many_failed $failed"
    echo "$r station_many_wire $(ratio "$a" 1)"
    echo "$r station_many_plain $(ratio "$b" 1)"
    echo "$r station_many_ratio $(ratio "$a" "$b")"
    echo "$r station_many_cpu $(awk -v c="${cpu#* }" -v w="$((t1 - t0))" 'BEGIN { printf "%.4f", c / (w / 1e9) }')"
    echo "$r station_many_plain_cpu $(awk -v w="$((t2 - t0))" "$CHILDREN_CPU"' NR == 2 { s = children_cpu() } END { printf "%.4f", s / (w / 1e9) }' "$E2E_TMP/$r.writers.times")"
    echo "$r station_many_tick_floor $(tick_floor "$(awk -v w="$((t1 - t0))" 'BEGIN { printf "%.1f", w / 1e9 }')")"
}

# tick_floor SECONDS: MANY processes that only wake at the system's tick, for
# SECONDS, at once: their CPU over SECONDS, the floor under station_many_cpu
# that a process per modem at the system's own pace cannot go below.
tick_floor() {
    local bench
    bench=$(realpath "$build/devtools/flashdl-bench/flashdl-bench")
    (for n in $(seq 1 "$MANY"); do
        "$bench" tick-floor "$1" >/dev/null &
    done
    wait
    times) | awk -v w="$1" "$CHILDREN_CPU"' NR == 2 { s = children_cpu() } END { printf "%.4f", s / w }'
}

for r in $(seq 1 "$rounds"); do
    round "r$r"
    if [ "$MANY" -gt 0 ]; then
        many_round "r$r"
    fi
done
