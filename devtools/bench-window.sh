#!/usr/bin/env bash
# The real-time figures of make bench, as ratios measured side by side in one
# round (figures, not a test):
#
#   devtools/bench-window.sh BUILD_DIR [ROUNDS]
#
# In every round, at the same time, each on its own paced VRN-R2 modem pty:
#   one      flashdl downloading the full-flash 2M VRN-R2 firmware
#   plain    the same script's commands and image bytes from cat, the
#            simplest writer there is
#   s1..s4   a flashing station: four more flashdl, one port each
#   idle     flashdl with its window open and nothing to do, for 10 s
# A transfer's clock runs from the modem's log line "loader waits for the
# flash image" to "image into flash whole", in the modem's own times: what
# the sender has handed to the kernel is not yet on the wire. CPU is
# user+system of the flashdl process over the wall time between the two
# moments the bench saw those lines.
#
# Prints "ROUND KEY VALUE" lines; the three parts share a round so that
# three rounds fit the bench's five minutes.
set -u
build=${1:-build}
rounds=${2:-3}
. "$(dirname "$0")/bench/lib.sh"

start_display || fail "no display server could be started: $(head -n1 "$E2E_TMP/xvfb.log")"
make_image BOOT2M01.S37 20000
make_image --data 262144 VRNR2FW.S37
FW_BYTES=$(stat -c %s "$RUN/VRNR2FW.S37")

TRANSFERS=(one s1 s2 s3 s4)

round() {
    local r=$1 n slot=0 ok=1
    local -A c0 t0 c1 t1
    for n in one plain s1 s2 s3 s4 idle; do
        start_modem "$r$n"
    done
    for n in one s1 s2 s3 s4 idle; do
        start_flashdl "$r$n" $slot
        slot=$((slot + 1))
    done
    plain_writer "${r}plain" >"$E2E_TMP/${r}plain.writer" 2>&1 &
    local writer=$!
    E2E_PIDS+=($writer)
    for n in "${TRANSFERS[@]}"; do
        download "$r$n"
    done
    until_true 30 detected "${r}idle" || fail "idle: the start-up sweep never identified the modem"
    sleep 1  # the sweep's last tick
    c0[idle]=$(cpu_ticks "${r}idle") t0[idle]=$(now_ns)

    # One loop samples every instance at its own two moments.
    local deadline=$(($(now_ns) + 150 * 1000000000)) pending=1
    while [ "$pending" = 1 ] && [ "$(now_ns)" -lt "$deadline" ]; do
        pending=0
        for n in "${TRANSFERS[@]}"; do
            if [ -z "${c0[$n]:-}" ]; then
                pending=1
                in_log "$r$n" "loader waits for the flash image" && c0[$n]=$(cpu_ticks "$r$n") t0[$n]=$(now_ns)
            elif [ -z "${c1[$n]:-}" ]; then
                pending=1
                in_log "$r$n" "image into flash whole" && c1[$n]=$(cpu_ticks "$r$n") t1[$n]=$(now_ns)
            fi
        done
        if [ -z "${c1[idle]:-}" ]; then
            pending=1
            [ $(($(now_ns) - t0[idle])) -ge 10000000000 ] && c1[idle]=$(cpu_ticks "${r}idle") t1[idle]=$(now_ns)
        fi
        sleep 0.05
    done
    [ "$pending" = 0 ] || fail "round $r: the downloads did not end within 150 s"
    wait "$writer" || fail "round $r: the plain writer's download failed: $(cat "$E2E_TMP/${r}plain.writer")"

    # Each modem's own seconds between its two lines.
    local -A rate
    for n in "${TRANSFERS[@]}" plain; do
        local a b
        a=$(log_time "$r$n" "loader waits for the flash image")
        b=$(log_time "$r$n" "image into flash whole")
        rate[$n]=$(awk -v a="$a" -v b="$b" -v f="$FW_BYTES" -v w="$WIRE_RATE" 'BEGIN { printf "%.4f", f / (b - a) / w }')
    done
    # The figures hold only for images that reached the flash whole.
    until_true 20 in_log "${r}plain" "flash programmed; rebooting" || ok=0
    for n in "${TRANSFERS[@]}"; do
        until_true 20 in_log "$r$n" "flash programmed; rebooting" || ok=0
    done
    for n in one plain s1 s2 s3 s4 idle; do
        stop_modem "$r$n"
        case "$n" in idle) ;; *) [[ "$SUMMARY" == *"$WHOLE_FLASH"* ]] || { ok=0; echo "bench-window: $n: $SUMMARY" >&2; } ;; esac
    done
    for n in one s1 s2 s3 s4 idle; do
        kill "${FLASHDL_PID[$r$n]}" 2>/dev/null
        wait "${FLASHDL_PID[$r$n]}" 2>/dev/null
    done
    [ "$ok" = 1 ] || fail "round $r: a download did not reach the flash whole"

    cpu() { ratio "$(((c1[$1] - c0[$1]) * 1000000000 / HZ))" "$((t1[$1] - t0[$1]))"; }
    echo "$r real_wire $(ratio "${rate[one]}" 1)"
    echo "$r real_plain $(ratio "${rate[one]}" "${rate[plain]}")"
    echo "$r plain_wire $(ratio "${rate[plain]}" 1)"
    echo "$r cpu_idle $(cpu idle)"
    echo "$r cpu_transfer $(cpu one)"
    local min=9 sum=0
    for n in s1 s2 s3 s4; do
        min=$(awk -v a="$min" -v b="${rate[$n]}" 'BEGIN { print (b < a ? b : a) }')
        sum=$(awk -v a="$sum" -v b="$(cpu "$n")" 'BEGIN { print a + b }')
    done
    echo "$r station_wire $(ratio "$min" 1)"
    echo "$r station_cpu $(ratio "$sum" 1)"
}

for r in $(seq 1 "$rounds"); do
    round "r$r"
done
