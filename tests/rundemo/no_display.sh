#!/bin/bash
# devtools/run-demo.sh (make run) with no DISPLAY: it ends with 1 and says how
# to run the same download without a window, and those commands, pasted
# into a shell one by one, download to the simulated modem.
#   no_display.sh RUN_DEMO BUILD_DIR FLASHDL FLASHDL_IMAGE
set -u
RUN_DEMO=$1 BUILD=$2 FLASHDL=$3 FLASHDL_IMAGE=$4
FLASHDL_MODEM=/dev/null  # no modem on a pty here: the simulated one is in flashdl
. "$(dirname "$0")/../e2e/lib.sh"
unset DISPLAY

for demo in "" VRNT0; do
    echo "--- FLASHDL_DEMO=${demo:-(unset)}"
    FLASHDL_DEMO=$demo "$RUN_DEMO" "$BUILD" >"$E2E_TMP/demo.out" 2>"$E2E_TMP/demo.err" </dev/null
    rc=$?
    sed 's/^/  | /' "$E2E_TMP/demo.err"
    [ "$rc" = 1 ] || fail "run-demo without DISPLAY ended with $rc, not 1"
    grep -qF 'DISPLAY is not set' "$E2E_TMP/demo.err" || fail "run-demo did not say that DISPLAY is not set"
    [ ! -s "$E2E_TMP/demo.out" ] || fail "run-demo wrote on stdout: $(cat "$E2E_TMP/demo.out")"
    mapfile -t lines < <(sed -n 's/^    //p' "$E2E_TMP/demo.err")
    [ "${#lines[@]}" -ge 3 ] || fail "run-demo gave no commands to run"
    last=${lines[${#lines[@]} - 1]}
    case "$last" in
    *" --download --port sim:${demo:-VRNR2}"*) ;;
    *) fail "the last command is not flashdl --download on the simulated modem: $last" ;;
    esac

    # As a user would paste them, in a shell of its own; mktemp's folder is ours.
    (
        export TMPDIR=$E2E_TMP
        for line in "${lines[@]:0:${#lines[@]}-1}"; do
            eval "$line" >/dev/null || exit 1
        done
        eval "exec $last" >"$E2E_TMP/download.out" 2>"$E2E_TMP/download.err"
    ) &
    pid=$!
    E2E_PIDS+=($pid)
    gone() { ! kill -0 "$pid" 2>/dev/null; }
    until_true 90 gone || fail "the pasted download did not end within 90 s"
    wait "$pid"
    rc=$?
    [ "$rc" = 0 ] || fail "the pasted commands ended with $rc: $(tail -n 5 "$E2E_TMP/download.err")"
    grep -qF 'Modem Download Success!!' "$E2E_TMP/download.out" ||
        fail "no success on stdout: $(cat "$E2E_TMP/download.out")"
    echo "  -> $(cat "$E2E_TMP/download.out")"
done
echo PASS
