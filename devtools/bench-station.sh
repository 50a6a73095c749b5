#!/usr/bin/env bash
# The command-line station's figures of make bench (figures, not a test):
#
#   devtools/bench-station.sh BUILD_DIR [ROUNDS]
#
# In every round, flashdl-station flashes sixteen paced VRN-R2 modems on
# ptys at once, each with its own flashdl --download, no window. Each
# transfer is timed by its modem's own log, from "loader waits for the flash
# image" to "image into flash whole"; the CPU is the user+system time of
# the station and its sixteen flashdl over the station's wall time.
#
# Prints "ROUND KEY VALUE" lines: station_cli_wire (the lowest of the
# sixteen rates over the wire rate) and station_cli_cpu.
set -u
build=${1:-build}
rounds=${2:-3}
COUNT=16
. "$(dirname "$0")/bench/lib.sh"
FLASHDL_STATION=$(realpath "$build/programs/flashdl-station/flashdl-station")
[ -x "$FLASHDL_STATION" ] || fail "$FLASHDL_STATION is missing"

make_image BOOT2M01.S37 20000
make_image --data 131072 VRNR2FW.S37
FW_BYTES=$(stat -c %s "$RUN/VRNR2FW.S37")

round() {
    local r=$1 n devices=() ok=1
    for n in $(seq 1 $COUNT); do
        start_modem "$r$n"
        devices+=("$E2E_TMP/$r$n.tty")
    done
    local t0 t1 cpu
    t0=$(now_ns)
    # The subshell's children's times are the station's and, through it,
    # every flashdl's: the station waits for each.
    cpu=$(cd "$RUN" && (FLASHDL_PROGRAM=$FLASHDL timeout 300 "$FLASHDL_STATION" "${devices[@]}" \
        >"$E2E_TMP/$r.station" 2>"$E2E_TMP/$r.station.err"; echo "rc $?"; times) | awk '
        $1 == "rc" { rc = $2 }
        NR == 3 { for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } }
        END { print rc, s }')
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

for r in $(seq 1 "$rounds"); do
    round "r$r"
done
