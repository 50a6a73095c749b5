#!/usr/bin/env bash
# The rfc2217 figure of make bench (a ratio, not a test):
#
#   devtools/bench-rfc2217.sh BUILD_DIR [RUNS]
#
# RUNS flashdl at once, each downloading the 2M VRN-R2 firmware through a
# ser2net of its own on the loopback (telnet(rfc2217)) in front of a paced
# VRN-R2 modem pty of its own. As for the pty rows, a transfer's clock runs
# from the modem's log line "loader waits for the flash image" to "image
# into flash whole", in the modem's own times, and the figure is that rate
# over the wire's. The pty has modem lines (all on) from the modem-lines
# library preloaded into ser2net, as a modem on a device server has.
#
# Prints "rN rfc2217_wire VALUE" for each run.
set -u
build=${1:-build}
runs=${2:-3}
cmake --build "$build" --target flashdl-modemlines >/dev/null 2>&1 || { echo "bench-rfc2217: the modem-lines library does not build" >&2; exit 1; }
. "$(dirname "$0")/bench/lib.sh"
MODEMLINES=$(realpath "$build/lib/modemlines/libflashdl-modemlines.so")
[ -e "$MODEMLINES" ] || fail "$MODEMLINES is missing"
. "$(dirname "$0")/../tests/rfc2217/lib.sh"
ser2net_missing && fail "no ser2net (Debian package ser2net)"

start_display || fail "no display server could be started: $(head -n1 "$E2E_TMP/xvfb.log")"
make_image BOOT2M01.S37 20000
make_image --data 262144 VRNR2FW.S37
FW_BYTES=$(stat -c %s "$RUN/VRNR2FW.S37")

names=()
for r in $(seq 1 "$runs"); do
    n=r${r}net
    names+=("$n")
    start_modem "$n"
    start_ser2net "$n" "$E2E_TMP/$n.tty" "$MODEMLINES" "$E2E_TMP/no-lines-file"
    start_flashdl "$n" $((r - 1)) "rfc2217://127.0.0.1:$SER2NET_PORT"
done
for n in "${names[@]}"; do
    download "$n"
done
done_all() {
    local n
    for n in "${names[@]}"; do
        in_log "$n" "flash programmed; rebooting" || return 1
    done
}
until_true 180 done_all || fail "the downloads through ser2net did not end within 180 s"
for n in "${names[@]}"; do
    a=$(log_time "$n" "loader waits for the flash image")
    b=$(log_time "$n" "image into flash whole")
    stop_modem "$n"
    [[ "$SUMMARY" == *"$WHOLE_FLASH"* ]] || fail "$n: $SUMMARY"
    echo "${n%net} rfc2217_wire $(awk -v a="$a" -v b="$b" -v f="$FW_BYTES" -v w="$WIRE_RATE" 'BEGIN { printf "%.4f", f / (b - a) / w }')"
done
