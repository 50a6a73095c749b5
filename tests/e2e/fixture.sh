# fixture.sh - what every shell fixture of ours shares: a folder of its own,
# the processes it starts ended on exit by their ids, bounded waits, a
# private X server, images made in the run folder, and fail. Sourced by the
# end-to-end fixture (tests/e2e/lib.sh) and the real-time bench's
# (devtools/bench/lib.sh), which add their own modems and flashdl
# instances; neither redefines what is here.
#
# Hooks, set before sourcing or after: FIXTURE_WHO (the name a reason gives),
# E2E_SCREEN (the display's size), E2E_KEEP (a folder to keep the logs in).

SKIP=77
# The programs may be named relative to where we were started.
FLASHDL=$(realpath "$FLASHDL") FLASHDL_MODEM=$(realpath "$FLASHDL_MODEM") FLASHDL_IMAGE=$(realpath "$FLASHDL_IMAGE")
E2E_PIDS=()
E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/flashdl-e2e.XXXXXX")
# Each run its own folder of screenshots: runs of one build at once (ctest
# -j, a loop of repeats) never write over each other's.
[ -n "${SHOTS:-}" ] && SHOTS=$SHOTS/$(basename "$0" .sh).$(date +%Y%m%d-%H%M%S).$$

# Whether PID is still a child of this script: one already waited for
# gives its id back, and a run that starts thousands of processes (the
# benches; pid_max may be 32768) sees it given to another, not ours to end.
our_child() { [ "$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f2)" = "$$" ]; }

e2e_cleanup() {
    local p ours=()
    # E2E_KEEP=DIR keeps the trace and the logs, for a look afterwards.
    if [ -n "${E2E_KEEP:-}" ]; then
        mkdir -p "$E2E_KEEP" && cp "$E2E_TMP"/*.txt "$E2E_TMP"/*.log "$E2E_TMP"/*.out "$E2E_TMP"/*.writer "$E2E_KEEP"/ 2>/dev/null
    fi
    for p in "${E2E_PIDS[@]}"; do
        our_child "$p" && ours+=("$p")
    done
    E2E_PIDS=("${ours[@]}")
    for p in "${E2E_PIDS[@]}"; do
        kill "$p" 2>/dev/null
    done
    # Bounded: what has not ended 10 s after SIGTERM gets SIGKILL, and the
    # test fails naming it.
    local end=$(($(date +%s) + 10)) stuck=()
    for p in "${E2E_PIDS[@]}"; do
        while kill -0 "$p" 2>/dev/null && [ "$(date +%s)" -lt "$end" ]; do
            sleep 0.05
        done
        if kill -0 "$p" 2>/dev/null; then
            stuck+=("pid $p ($(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | cut -c1-100))")
            kill -KILL "$p" 2>/dev/null
        fi
        wait "$p" 2>/dev/null
    done
    # What those started and outlived them (a station's flashdl, once the
    # station was killed) names the test's folder: ended too, and named, so
    # that nothing a test started runs on after it.
    local left
    left=$(pgrep -f -- "$E2E_TMP/" | grep -vx "$$")
    if [ -n "$left" ]; then
        local names=""
        for p in $left; do
            names+=" pid $p ($(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | cut -c1-100))"
        done
        # shellcheck disable=SC2086
        kill $left 2>/dev/null
        end=$(($(date +%s) + 5))
        for p in $left; do
            while kill -0 "$p" 2>/dev/null && [ "$(date +%s)" -lt "$end" ]; do
                sleep 0.05
            done
            kill -KILL "$p" 2>/dev/null
        done
        echo "note: ended what the test's programs left running:$names" >&2
    fi
    rm -rf "$E2E_TMP"
    if [ ${#stuck[@]} -gt 0 ]; then
        echo "FAIL: did not end within 10 s of SIGTERM, killed: ${stuck[*]}" >&2
        exit 1
    fi
}
trap e2e_cleanup EXIT

# FIXTURE_WHO: who gives up, as a reason names it ("FAIL" unless set).
fail() {
    echo "${FIXTURE_WHO:-FAIL}: $*" >&2
    if [ -n "${TRACE:-}" ] && [ -f "$TRACE" ]; then
        echo "--- last lines of the trace:" >&2
        tail -n 25 "$TRACE" >&2
    fi
    exit 1
}

# until SECONDS CMD...: runs CMD every 50 ms until it succeeds; false when the
# time is up.
until_true() {
    local limit=$1
    shift
    local end=$(($(date +%s%N) + limit * 1000000000))
    while ! "$@"; do
        [ "$(date +%s%N)" -lt "$end" ] || return 1
        sleep 0.05
    done
}

# wait_for PID SECONDS NAME: PID's exit status in $RC once it has ended by
# itself within SECONDS; if it has not, it gets SIGKILL and the test fails
# naming it.
wait_for() {
    local pid=$1 limit=$2 name=$3
    _ended() { ! kill -0 "$pid" 2>/dev/null; }
    if ! until_true "$limit" _ended; then
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        fail "$name (pid $pid) did not end within $limit s; killed"
    fi
    wait "$pid"
    RC=$?
}

# A display of our own (E2E_SCREEN: its size, 1024x768x24 unless set); skips
# the test when none can be started.
start_display() {
    command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed (Debian: xvfb); no display server" >&2; exit $SKIP; }
    command -v xdotool >/dev/null || fail "xdotool is not installed (Debian: xdotool)"
    local fifo=$E2E_TMP/displayfd
    : >"$fifo"
    # -displayfd: the server takes the first free display number itself.
    Xvfb -displayfd 3 -screen 0 "${E2E_SCREEN:-1024x768x24}" -nolisten tcp -noreset 3>"$fifo" >"$E2E_TMP/xvfb.log" 2>&1 &
    E2E_PIDS+=($!)
    local xpid=$!
    display_known() { [ -s "$fifo" ] && grep -q '^[0-9]' "$fifo"; }
    settled() { display_known || ! kill -0 "$xpid" 2>/dev/null; }
    until_true 20 settled
    if ! display_known; then
        echo "SKIP: no display server could be started:" >&2
        sed 's/^/  /' "$E2E_TMP/xvfb.log" >&2
        exit $SKIP
    fi
    export DISPLAY=":$(head -n1 "$fifo" | tr -dc 0-9)"
}

# make_image FILE ARGS...: an image for the modem in the program's folder
# (the test's own: one made before is replaced).
make_image() {
    mkdir -p "$E2E_TMP/run"
    (cd "$E2E_TMP/run" && "$FLASHDL_IMAGE" --force "$@" >/dev/null) || fail "flashdl-image $*"
}

# make_vrnr2_images FIRMWARE_BYTES: the VRN-R2's two images, a boot loader of
# 3000 bytes and a firmware of FIRMWARE_BYTES data bytes (the size sets how
# long the firmware keeps the line busy).
make_vrnr2_images() {
    make_image BOOT2M01.S37 3000
    make_image --data "$1" VRNR2FW.S37
}

# What flashdl-modem's summary says of a memory that got its image whole;
# every check of a summary reads these.
WHOLE_FLASH="flash written and matches the image"
WHOLE_BOTH="images 2: boot RAM loaded and matches the image, $WHOLE_FLASH"
WHOLE_FIRMWARE_ONLY="images 1: $WHOLE_FLASH"

# The centre of each control, in the window's client pixels.
declare -A BUTTON_AT=([4]="40 75" [12]="60 262" [13]="180 262" [14]="300 262" [15]="81 292")
