#!/usr/bin/env bash
# make bench: one table of ratios (figures, not tests). Every figure is
# measured side by side within one run, because these machines are shared
# and noisy and no absolute time means anything; each is run three times
# and shown as min / median / max, with a verdict against its goal.
#
#   devtools/bench.sh [BUILD_DIR [JOBS]]
#
# What it cannot measure (a package it cannot install, no X server) it says
# in one line, and goes on with the rest.
set -u
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${2:-4}
RUNS=3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/flashdl-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
results=$tmp/results  # lines "RUN KEY VALUE"
: >"$results"

# ---- what it needs
if ! make --no-print-directory deps >"$tmp/deps.log" 2>&1; then
    mkdir -p "$build" && cp "$tmp/deps.log" "$build/bench-deps.log"
    if grep -qiE 'could not get lock|lock-frontend|is another process using it' "$tmp/deps.log"; then
        echo "bench: the package manager is busy (its lock is held by another process): going on with the packages installed now"
    else
        echo "bench: the missing packages could not be installed (see $build/bench-deps.log): going on with the packages installed now"
    fi
fi
programs="flashdl flashdl-modem flashdl-image flashdl-bench flashdl-scenario flashdl-catalogue flashdl-station"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$tmp/build.log" 2>&1 &&
    cmake --build "$build" -j "$jobs" --target $programs >>"$tmp/build.log" 2>&1; }; then
    tail -n 20 "$tmp/build.log" >&2
    echo "bench: the programs it measures do not build; nothing to measure" >&2
    exit 1
fi
BENCH=$build/devtools/flashdl-bench/flashdl-bench
SCENARIO=$build/devtools/flashdl-scenario/flashdl-scenario
MODELS=$("$build/devtools/flashdl-catalogue/flashdl-catalogue" | awk '{ print $1 }')

# value FILE KEY: the value of a "KEY VALUE" line.
value() { awk -v k="$2" '$1 == k { print $2; exit }' "$1"; }
now_ns() { date +%s%N; }

# ---- the virtual-time figures
# Images for the scale and memory cases: 64 KB, 1 MB and 16 MB of records.
sizes="65536 1048576 16777216"
for s in $sizes; do
    "$BENCH" image "$tmp/fw$s.S37" "$s" >/dev/null || exit 1
done
# About 4 MB or more of each, interleaved in one process.
declare -A repeat=([65536]=64 [1048576]=4 [16777216]=1)

# scenario MODEL OUT: a whole download of that model, its firmware filling
# the flash as in the throughput case whose output is OUT (which names the
# model's button and image files, from the catalogue). The Quilmo modems are never identified, so
# the model button is clicked once the start-up sweep is over (for the others
# it changes nothing).
scenario() {
    local model=$1 out=$2 button boot fw
    button=$(value "$out" model_button) boot=$(value "$out" boot_file) fw=$(value "$out" firmware_file)
    echo "com 1 sim:$model"
    [ "$boot" != - ] && echo "image $boot 20000"
    echo "image $fw $(value "$out" firmware_bytes)"
    echo "wait 5"
    echo "click $button"
    echo "click DOWNLOAD"
    echo "until pane 1 \"Modem Download Success!!\" within 300"
    echo "expect image 1 $fw"
    echo "click EXIT"
    echo "expect exited"
}

virtual_run() {
    local run=$1 m s out=$tmp/out low=9 virt=0 wall=0
    for m in $MODELS; do
        "$BENCH" throughput "$m" >"$out" || { echo "bench: the $m download failed in virtual time" >&2; return 1; }
        low=$(awk -v a="$low" -v b="$(value "$out" throughput_ratio)" 'BEGIN { print (b < a ? b : a) }')
        scenario "$m" "$out" >"$tmp/$m.scn"
        local t0 t1 last
        t0=$(now_ns)
        "$SCENARIO" "$tmp/$m.scn" >"$tmp/$m.trace" || { echo "bench: the $m scenario failed: $(tail -n1 "$tmp/$m.trace")" >&2; return 1; }
        t1=$(now_ns)
        last=$(tail -n1 "$tmp/$m.trace")
        virt=$(awk -v a="$virt" -v l="$last" 'BEGIN { sub(/^\[ */, "", l); sub(/\].*/, "", l); print a + l }')
        wall=$((wall + t1 - t0))
    done
    echo "$run sim_wire $low" >>"$results"
    echo "$run scenario_speed $(awk -v v="$virt" -v w="$wall" 'BEGIN { printf "%.0f", v / (w / 1e9) }')" >>"$results"
    local cases=()
    for s in $sizes; do
        cases+=("$tmp/fw$s.S37" "${repeat[$s]}")
    done
    "$BENCH" scale "${cases[@]}" >"$out" || return 1
    paste -d ' ' <(echo $sizes | tr ' ' '\n') "$out" | awk -v r="$run" '{ print r, "ns_per_byte_" $1, $3 }' >>"$results"
    for s in $sizes; do
        for side in send receive; do
            "$BENCH" $side "$tmp/fw$s.S37" >"$out" || return 1
            echo "$run rss_${side}_$s $(value "$out" peak_rss_kb)" >>"$results"
        done
    done
}

# A first process pays for cold caches and a slow clock: not a figure.
"$BENCH" scale "$tmp/fw65536.S37" 16 >/dev/null || exit 1
for run in $(seq 1 $RUNS); do
    virtual_run "r$run" || exit 1
done

# ---- the Windows program under Wine, in the background beside the real-time
# rounds (it has a display, a prefix and a modem of its own), so that the
# bench takes no longer for it.
wine_pid=
wine_skip() { echo "bench: $*; the Windows (Wine) rows are left out"; }
if ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
    wine_skip "no Wine (Debian packages wine, wine64)"
elif ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
    wine_skip "no Xvfb or xdotool (Debian packages xvfb, xdotool)"
elif ! { cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
    >"$tmp/build-win.log" 2>&1 && cmake --build build-win -j "$jobs" >>"$tmp/build-win.log" 2>&1 &&
    cmake --build "$build" -j "$jobs" --target flashdl-modemlines >>"$tmp/build-win.log" 2>&1; }; then
    wine_skip "flashdl.exe or the modem-lines library does not build ($(tail -n1 "$tmp/build-win.log"))"
else
    BENCH_WINE_READY=$tmp/wine.ready devtools/bench-wine.sh "$build" build-win/flashdl.exe $RUNS \
        >"$tmp/wine.results" 2>"$tmp/wine.log" &
    wine_pid=$!
    # Its X server first, then the real-time rounds' own.
    for _ in $(seq 1 600); do
        [ -e "$tmp/wine.ready" ] || ! kill -0 "$wine_pid" 2>/dev/null && break
        sleep 0.1
    done
fi

# ---- the line: modem after modem on one port, in the background beside the
# rest (one modem: it loads the machine little, and takes minutes)
devtools/bench-line.sh "$build" $RUNS >"$tmp/line.results" 2>"$tmp/line.log" &
line_pid=$!

# ---- the real-time figures
if ! command -v Xvfb >/dev/null; then
    echo "bench: no Xvfb (Debian package xvfb): the real-pty, CPU and station figures are left out"
elif ! command -v xdotool >/dev/null; then
    echo "bench: no xdotool (Debian package xdotool): the real-pty, CPU and station figures are left out"
elif ! devtools/bench-window.sh "$build" $RUNS >>"$results" 2>"$tmp/window.log"; then
    echo "bench: the real-time rounds failed: $(tail -n1 "$tmp/window.log"); their figures are left out"
fi

if [ -n "$wine_pid" ]; then
    wait "$wine_pid" || echo "bench: the Wine rounds failed: $(tail -n1 "$tmp/wine.log"); their figures are left out"
    cat "$tmp/wine.results" >>"$results"
fi

# ---- the command-line station: sixteen flashdl --download at once, no window;
# then 256 beside as many plain writers
if ! devtools/bench-station.sh "$build" $RUNS >>"$results" 2>"$tmp/station.log"; then
    echo "bench: the command-line station rounds failed: $(tail -n1 "$tmp/station.log"); their figures are left out"
fi
# A modem that failed is a figure, and which one and why goes with it: the
# round's count, and each FAILED line under it.
grep -E ' failed: |: FAILED: ' "$tmp/station.log" | sed 's/^/bench: /'

if ! wait "$line_pid"; then
    echo "bench: the line rounds failed: $(tail -n1 "$tmp/line.log"); their figure is left out"
fi
cat "$tmp/line.results" >>"$results"

# ---- the figure through a serial device server (RFC 2217)
if ! command -v ser2net >/dev/null; then
    echo "bench: no ser2net (Debian package ser2net): the rfc2217 figure is left out"
elif ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
    echo "bench: no Xvfb or xdotool: the rfc2217 figure is left out"
elif ! devtools/bench-rfc2217.sh "$build" $RUNS >>"$results" 2>"$tmp/rfc2217.log"; then
    echo "bench: the rfc2217 runs failed: $(tail -n1 "$tmp/rfc2217.log"); their figure is left out"
fi

# ---- the table
# figure RUN KEY: that run's value of a figure, computed from the raw lines.
figure() {
    local run=$1 key=$2
    get() { awk -v r="$run" -v k="$1" '$1 == r && $2 == k { print $3; exit }' "$results"; }
    case $key in
    scale) awk -v a="$(get ns_per_byte_16777216)" -v b="$(get ns_per_byte_65536)" \
        'BEGIN { if (a != "" && b > 0) printf "%.3f", a / b }' ;;
    rss_send | rss_receive) awk -v a="$(get ${key}_16777216)" -v b="$(get ${key}_65536)" \
        'BEGIN { if (a != "" && b > 0) printf "%.3f", a / b }' ;;
    *) get "$key" ;;
    esac
}

# row KEY FIGURE HOW OP GOAL
row() {
    local key=$1 name=$2 how=$3 op=$4 goal=$5 vals="" r v
    for r in $(seq 1 $RUNS); do
        v=$(figure "r$r" "$key")
        [ -n "$v" ] && vals="$vals $v"
    done
    awk -v name="$name" -v how="$how" -v op="$op" -v goal="$goal" -v vals="$vals" 'BEGIN {
        n = split(vals, v, " ")
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
        if (n == 0) { printf "%-47s %-52s %-8s %8s %8s %8s  %s\n", name, how, op " " goal, "-", "-", "-", "not measured"; exit }
        met = 0
        for (i = 1; i <= n; i++) met += (op == ">=" ? v[i] + 0 >= goal : v[i] + 0 <= goal)
        med = v[int((n + 1) / 2)]
        verdict = met == n ? "met" : (op == ">=" ? med + 0 >= goal : med + 0 <= goal) ? "met in " met " of " n : "MISSED"
        printf "%-47s %-52s %-8s %8s %8s %8s  %s\n", name, how, op " " goal, v[1], med, v[n], verdict
    }'
}

echo
printf "%-47s %-52s %-8s %8s %8s %8s  %s\n" figure "how it is measured" goal min median max verdict
row real_wire "pty: flashdl / wire" "650 KB VRN-R2 firmware at 115200, modem's own clock" ">=" 0.99
row real_plain "pty: flashdl / cat" "the same, next to cat into a second modem" ">=" 0.99
row plain_wire "pty: cat / wire" "the plain writer itself (what the pty wire allows)" ">=" 0.99
row rfc2217_wire "rfc2217 via ser2net: flashdl / wire" "the same through ser2net on the loopback, 3 at once" ">=" 0.99
row sim_wire "simulated line / wire" "full-flash firmware of every model, the lowest" ">=" 0.90
row cpu_idle "CPU idle" "flashdl CPU s / wall s, window open 10 s, Xvfb" "<=" 0.01
row cpu_transfer "CPU transfer" "flashdl CPU s / wall s during the pty transfer" "<=" 0.03
row rss_send "memory: flashdl" "peak RSS sending 16 MB / sending 64 KB" "<=" 1.05
row rss_receive "memory: modem simulator" "peak RSS receiving 16 MB / receiving 64 KB" "<=" 2
row scale "scale: time per byte" "firmware step wall ns/byte, 16 MB / 64 KB (virtual)" "<=" 1.2
row scenario_speed "scenario runner speed" "virtual s / wall s, whole download of every model" ">=" 200
row station_wire "station: each / wire" "4 flashdl, own pty each, at once: the lowest" ">=" 0.99
row station_cpu "station: CPU" "the 4 flashdl's CPU s / wall s, summed" "<=" 0.05
# The pump reads the next chunk only on the tick that sees the last write
# done, so the line may wait up to a tick per chunk: the design's bound is a
# chunk's wire time over that time plus one tick.
# Both numbers are the system's own, read from its header.
chunk=$(sed -n 's/^#define CHUNK_SIZE \([0-9]*\)u.*/\1/p' src/DL.h)
tick=$(sed -n 's/^#define TICK_MS \([0-9]*\).*/\1/p' src/DL.h)
if [ -n "$chunk" ] && [ -n "$tick" ]; then
    wine_bound=$(awk -v chunk="$chunk" -v tick="$tick" \
        'BEGIN { t = chunk / 11520; printf "%.3f", int(t / (t + tick / 1000) * 1000) / 1000 }')
else
    echo "bench: CHUNK_SIZE or TICK_MS is no longer in src/DL.h: the Wine wire row has no goal"
    wine_bound=1
fi
row wine_wire "Windows (Wine): flashdl.exe / wire" "VRN-R2 320 KB, modem clock; goal chunk/(chunk+tick)" ">=" "$wine_bound"
row wine_cpu_idle "Windows (Wine): CPU idle" "exe + wineserver CPU s / wall s, window open 10 s" "<=" 0.02
row station_cli_wire "station (command line): 16 at once, each / wire" "flashdl-station, 16 ptys, no window: the lowest" ">=" 0.99
row station_cli_cpu "station (command line): CPU" "station + 16 flashdl CPU s / wall s, summed" "<=" 0.05
row station_many_ratio "station: 256 at once, each / wire" "the lowest, over 256 plain writers' lowest" ">=" 0.99
row station_many_cpu "station: 256 at once, CPU" "station + 256 flashdl CPU s / wall s, summed" "<=" 0.25
row station_many_failed "station: 256 at once, modems failed" "a step's time limit met under the run's load" "<=" 0
row line_rate "line: modems per hour per port / bound" "VRN-R2 256 KiB, --line, one after another; bound: catalogue" ">=" 0.95
row line_rate_beside_modem "line: the same, the modem's own time beside the bound" "bound + the modem's flash programming, from its log" ">=" 0.95
echo
awk '$2 ~ /^ns_per_byte_/ { s[$2] = s[$2] " " $3 } END {
    printf "scale, wall ns per image byte (runs):"
    n = split("65536 1048576 16777216", k, " ")
    for (i = 1; i <= n; i++) printf "  %s B:%s", k[i], s["ns_per_byte_" k[i]]
    printf "\n" }' "$results"
awk '$2 == "station_many_wire" { a = a " " $3 } $2 == "station_many_plain" { b = b " " $3 } END {
    printf "station, 256 at once, the lowest / wire (runs): flashdl:%s  plain writers (shell, cat):%s\n", a, b }' "$results"
awk '$2 == "station_many_cpu" { a = a " " $3 } $2 == "station_many_tick_floor" { b = b " " $3 } $2 == "station_many_plain_cpu" { c = c " " $3 } END {
    printf "station, 256 at once, CPU / wall (runs): station and flashdl:%s  as many processes that only wake at the system'"'"'s tick:%s  the plain writers (shell, cat):%s\n", a, b, c }' "$results"
awk '$2 ~ /^rss_/ { s[$2] = s[$2] " " $3 } END {
    printf "peak RSS, kB (runs):"
    n = split("send_65536 send_16777216 receive_65536 receive_16777216", k, " ")
    for (i = 1; i <= n; i++) printf "  %s:%s", k[i], s["rss_" k[i]]
    printf "\n" }' "$results"
