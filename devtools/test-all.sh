#!/usr/bin/env bash
# What `make test` runs once the native build is done:
#
#   MAKE=make BUILD=build TEST_JOBS=N FUZZ_SHORT=S devtools/test-all.sh
#
# 1. the Windows build, which the Wine tests run; then the native tests,
#    while the sanitizer build runs beside them;
# 2. the sanitized tests, while the fuzz targets build beside them;
# 3. the fuzz targets, FUZZ_SHORT seconds each.
#
# The tests mostly wait on real time (paced ptys, an X server, Wine) and use
# about half of the CPU. A build beside them runs at the lowest priority
# (nice 19), so a test keeps about the pace it has alone and the machine's
# spare time does the next stage's build. Not SCHED_IDLE: a compiler of that
# class that holds a kernel lock is starved by the busy tests while it does,
# and a test that needs the lock waits with it. A build's output goes to its
# log and is shown only when it fails.
# The first stage that fails ends the run, and what runs beside it is stopped.
set -u
cd "$(dirname "$0")/.."
MAKE=${MAKE:-make}
BUILD=${BUILD:-build}
FUZZ_SHORT=${FUZZ_SHORT:-5}
: "${TEST_JOBS:?TEST_JOBS is not set}"
logs=$BUILD/beside-tests
mkdir -p "$logs"

BESIDE=
BESIDE_LOG=
# beside NAME TARGET...: make TARGETs at the lowest priority in the background.
beside() {
    BESIDE_LOG=$logs/$1.log
    shift
    echo "test-all: building $* beside the tests (log: $BESIDE_LOG)"
    # A group of its own, so that a stop reaches every compiler it started.
    setsid nice -n 19 "$MAKE" --no-print-directory "$@" >"$BESIDE_LOG" 2>&1 &
    BESIDE=$!
}

# stop_beside: a stage failed; what runs beside it is of no use now.
stop_beside() {
    [ -n "$BESIDE" ] || return 0
    kill -TERM -- "-$BESIDE" 2>/dev/null
    wait "$BESIDE" 2>/dev/null
    BESIDE=
}
trap 'stop_beside; exit 130' INT TERM

# join_beside: the build beside the last stage, waited for; its log shown
# if it failed.
join_beside() {
    [ -n "$BESIDE" ] || return 0
    kill -0 "$BESIDE" 2>/dev/null && echo "test-all: waiting for the build beside the tests (at ${SECONDS} s)"
    if ! wait "$BESIDE"; then
        BESIDE=
        echo "test-all: the build beside the tests failed:" >&2
        tail -n 60 "$BESIDE_LOG" >&2
        exit 1
    fi
    BESIDE=
}

# stage NAME COMMAND...: one stage in the foreground; a failure ends the run.
stage() {
    local name=$1
    shift
    echo "test-all: $name (at ${SECONDS} s)"
    if ! "$@"; then
        echo "test-all: $name failed (at ${SECONDS} s)" >&2
        stop_beside
        exit 1
    fi
}

stage "Windows build" "$MAKE" --no-print-directory build-win
beside sanitizer-build asan-build
stage "native tests" bash -c "cd '$BUILD' && ctest --output-on-failure -j '$TEST_JOBS'"
join_beside

beside fuzz-build fuzz-build
stage "sanitized tests" "$MAKE" --no-print-directory asan-test TEST_JOBS="$TEST_JOBS"
join_beside

stage "fuzz targets" "$MAKE" --no-print-directory fuzz-run FUZZ_SECONDS="$FUZZ_SHORT"
echo "test-all: every stage passed in ${SECONDS} s"
