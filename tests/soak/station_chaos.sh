#!/bin/bash
# A chaos soak of the station: 8 simulated modems on ptys (flashdl-modem),
# S-record and HEX models in turn, ROUNDS rounds of flashdl-station over all
# of them, each download given a fault drawn at random (or none): the modem
# goes silent, the line drops bytes, line noise, its success reply early or
# its prompt once more (each at a chosen byte of the firmware), the modem
# killed mid-image, or SIGTERM to that download's flashdl. The seed is
# printed, and SOAK_SEED=N replays a run. Each record is checked against
# what that modem itself says it holds:
#   - no record says success unless the modem holds the firmware whole;
#   - one record for every download, none missing;
#   - a download without a fault, or with one that leaves the image whole
#     (noise, an early or repeated reply), succeeds;
#   - no port is left locked, no process is left behind.
#   station_chaos.sh FLASHDL FLASHDL_MODEM FLASHDL_IMAGE FLASHDL_STATION ROUNDS
set -u
FLASHDL=$1 FLASHDL_MODEM=$2 FLASHDL_IMAGE=$3 FLASHDL_STATION=$(realpath "$4") ROUNDS=${5:-25}
. "$(dirname "$0")/../e2e/lib.sh"
command -v jq >/dev/null || fail "jq is not installed (Debian: jq)"
command -v flock >/dev/null || fail "flock is not installed (Debian: util-linux)"
unset DISPLAY
RUN=$E2E_TMP/run
SEED=${SOAK_SEED:-29}
[ -n "$SEED" ] || SEED=29
RANDOM=$SEED
echo "seed $SEED (replay: SOAK_SEED=$SEED), $ROUNDS rounds of 8 downloads"

MODEMS=8
FIRMWARE_BYTES=45000  # three chunks: a fault in the first two is before the last write
make_image BOOT2M01.S37 3000
make_image VRNR2FW.S37 $FIRMWARE_BYTES
make_image VRNT0FW.HEX $FIRMWARE_BYTES

# The faults, and whether the image can still go whole with them.
FAULTS=(none none garbage early dup silent drop killed sigterm)
harmless() { case $1 in none | garbage | early | dup) return 0 ;; esac; return 1; }
model_of() { if [ $(($1 % 2)) = 1 ]; then echo VRNR2; else echo VRNT0; fi; }
whole_of() { if [ "$(model_of "$1")" = VRNR2 ]; then echo "$WHOLE_BOTH"; else echo "$WHOLE_FIRMWARE_ONLY"; fi; }
# draw A B: a number from A to B-1 in $DRAW, in this shell (a subshell's
# RANDOM is seeded afresh, and a replay would not draw the same).
draw() { DRAW=$(($1 + (RANDOM * 32768 + RANDOM) % ($2 - $1))); }

declare -A PID FAULT AT
total=0 succeeded=0 failed_as_due=0 violations=0
violation() {
    echo "  VIOLATION: $*"
    violations=$((violations + 1))
}

# Started bounded and ended by its pid; the station's child for DEVICE.
child_of() { pgrep -P "$STATION_PID" -f -- "--port $1( |\$)" | head -n1; }

for round in $(seq 1 "$ROUNDS"); do
    for n in $(seq 1 $MODEMS); do
        FAULT[$n]=${FAULTS[$((RANDOM % ${#FAULTS[@]}))]}
        AT[$n]=
        case ${FAULT[$n]} in
        early | dup) draw 500 15000 && AT[$n]=$DRAW ;;  # within the first chunk
        garbage | silent | drop) draw 500 40000 && AT[$n]=$DRAW ;;
        esac
        setting=$(model_of "$n")
        case ${FAULT[$n]} in
        early | dup) setting+=",${FAULT[$n]}=${AT[$n]}" ;;
        garbage | silent | drop) setting+=",${FAULT[$n]}-at=${AT[$n]}" ;;
        esac
        rm -f "$E2E_TMP/tty$n"
        "$FLASHDL_MODEM" --model "$setting" --link "$E2E_TMP/tty$n" --images "$RUN" >"$E2E_TMP/modem$n.out" 2>"$E2E_TMP/modem$n.log" &
        PID[$n]=$!
        E2E_PIDS+=($!)
    done
    devices=()
    for n in $(seq 1 $MODEMS); do
        until_true 10 test -L "$E2E_TMP/tty$n" || fail "flashdl-modem $n gave no pty: $(cat "$E2E_TMP/modem$n.log")"
        devices+=("$E2E_TMP/tty$n")
    done
    results=$E2E_TMP/round$round.jsonl
    (cd "$RUN" && FLASHDL_PROGRAM=$(realpath "$FLASHDL") exec "$FLASHDL_STATION" --results "$results" \
        "${devices[@]}" >"$E2E_TMP/station.out" 2>"$E2E_TMP/station.err") &
    STATION_PID=$!
    E2E_PIDS+=($STATION_PID)

    # The faults a test deals out itself: mid-image, at a moment drawn.
    for n in $(seq 1 $MODEMS); do
        case ${FAULT[$n]} in killed | sigterm) ;; *) continue ;; esac
        in_flash() { grep -qF "loader waits for the flash image" "$E2E_TMP/modem$n.log"; }
        if ! until_true 60 in_flash; then
            violation "round $round modem $n: the firmware never started"
            continue
        fi
        ms=$((100 + RANDOM % 1500))
        AT[$n]="${ms}ms"
        sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
        if [ "${FAULT[$n]}" = killed ]; then
            kill -KILL "${PID[$n]}"
        else
            child=$(child_of "$E2E_TMP/tty$n")
            [ -n "$child" ] && kill -TERM "$child"
        fi
    done
    wait_for "$STATION_PID" 300 "flashdl-station (round $round)"

    left=$(pgrep -f -- "--port $E2E_TMP/tty" || true)
    [ -z "$left" ] && left=$(pgrep -P "$STATION_PID" || true)
    if [ -n "$left" ]; then
        violation "round $round: processes left behind: $left"
        for p in $left; do kill -KILL "$p" 2>/dev/null; done
    fi
    for n in $(seq 1 $MODEMS); do
        dev=$E2E_TMP/tty$n
        total=$((total + 1))
        summary=
        if [ "${FAULT[$n]}" != killed ]; then
            flock -n -x "$dev" true 2>/dev/null || violation "round $round modem $n: $dev is left locked"
            kill -TERM "${PID[$n]}" 2>/dev/null
        fi
        wait_for "${PID[$n]}" 10 "flashdl-modem $n (round $round)"
        [ "${FAULT[$n]}" != killed ] && summary=$(tail -n1 "$E2E_TMP/modem$n.out")
        whole=no
        case "$summary" in *"$(whole_of "$n")") whole=yes ;; esac
        records=$(jq -c --arg d "$dev" 'select(.device == $d)' "$results" 2>/dev/null | wc -l)
        success=$(jq -r --arg d "$dev" 'select(.device == $d) | .success' "$results" 2>/dev/null | head -n1)
        outcome=$(jq -r --arg d "$dev" 'select(.device == $d) | .outcome' "$results" 2>/dev/null | head -n1)
        printf 'round %2d modem %d %s %-8s %-8s -> %-5s %-32s modem holds the firmware whole: %s\n' \
            "$round" "$n" "$(model_of "$n")" "${FAULT[$n]}" "${AT[$n]:--}" "${success:-none}" "\"$outcome\"" "$whole"
        [ "$records" = 1 ] || violation "round $round modem $n: $records records, not one"
        if [ "$success" = true ]; then
            succeeded=$((succeeded + 1))
            [ "$whole" = yes ] || violation "round $round modem $n: a success, and the modem does not hold the firmware: $summary"
        else
            harmless "${FAULT[$n]}" && violation "round $round modem $n: ${FAULT[$n]} failed: \"$outcome\"; modem: $summary"
            harmless "${FAULT[$n]}" || failed_as_due=$((failed_as_due + 1))
        fi
        if [ "${FAULT[$n]}" = sigterm ] && [ "$success" != true ] && [ "$outcome" != "stopped by signal SIGTERM" ]; then
            violation "round $round modem $n: SIGTERM, and the record says \"$outcome\""
        fi
    done
done
echo "$total downloads: $succeeded succeeded, $failed_as_due failed by their fault, $violations violations (seed $SEED)"
[ "$violations" = 0 ] || fail "$violations violations; replay with SOAK_SEED=$SEED"
echo "PASS"
