#!/usr/bin/env bash
# The real window's cost, as ratios of one core (figures, not a test):
#   idle      flashdl's CPU over 10 s with the window open and nothing to do
#             (goal: at most 0.01)
#   transfer  its CPU while a firmware image goes to the simulated modem on a
#             pty in real time, 115200 baud (goal: at most 0.03)
#
#   tools/bench-window.sh BUILD_DIR
set -u
build=${1:-build}
FLASHDL=$build/tools/flashdl/flashdl
FLASHDL_MODEM=$build/tools/flashdl-modem/flashdl-modem
FLASHDL_IMAGE=$build/tools/flashdl-image/flashdl-image
SHOTS=$build/screenshots
for f in "$FLASHDL" "$FLASHDL_MODEM" "$FLASHDL_IMAGE"; do
  [ -x "$f" ] || { echo "bench-window: $f is missing" >&2; exit 1; }
done
. "$(dirname "$0")/../tests/e2e/lib.sh"

hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$FLASHDL_PID/stat"; }
now_ns() { date +%s%N; }
# ratio TICKS NANOSECONDS
ratio() { awk -v t="$1" -v ns="$2" -v hz="$hz" 'BEGIN { printf "%.4f", (t / hz) / (ns / 1e9) }'; }

start_display
make_image BOOT2M01.S37 16000
make_image --data 65536 VRNR2FW.S37
fw_bytes=$(stat -c %s "$E2E_TMP/run/VRNR2FW.S37")
start_modem VRNR2
start_flashdl
wait_trace 20 'pane 0 "COM1 : 2M VRN-R2 Modem"'
wait_trace 10 'button 15 enabled'

t0=$(now_ns) c0=$(cpu_ticks)
sleep 10
t1=$(now_ns) c1=$(cpu_ticks)
echo "idle:     $(ratio $((c1 - c0)) $((t1 - t0))) of a core over $(awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.1f", ns / 1e9 }') s (goal: at most 0.01)"

click 12
wait_trace 30 'pane 1 "Download VRNR2FW.S37..."'
t0=$(now_ns) c0=$(cpu_ticks)
# Until the progress line counts the whole file sent.
all_sent() { trace_after 'pane 1 "Download VRNR2FW.S37..."' | grep -qF "Tx=$(printf %06d "$fw_bytes") bytes"; }
until_true 120 all_sent || fail "the image was not sent whole"
t1=$(now_ns) c1=$(cpu_ticks)
secs=$(awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.1f", ns / 1e9 }')
echo "transfer: $(ratio $((c1 - c0)) $((t1 - t0))) of a core over $secs s, $fw_bytes bytes of image (goal: at most 0.03)"
wait_trace 60 'Modem Download Success!!'
stop_modem
echo "modem:    $SUMMARY"
click 14
wait_exit
