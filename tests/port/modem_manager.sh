#!/bin/bash
# A process named ModemManager (here sleep under that name) makes flashdl
# warn at start and in --help about the device mapped; without it, or with
# only simulated ports, nothing is said. flashdl runs without a display, so
# it ends before any port is opened.
#   modem_manager.sh FLASHDL
set -u
FLASHDL=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/flashdl-mm.XXXXXX")
mm=
cleanup() {
    # sleep ends at once on SIGTERM; SIGKILL if it has not within 5 s.
    if [ -n "$mm" ] && kill "$mm" 2>/dev/null; then
        local i
        for i in $(seq 100); do kill -0 "$mm" 2>/dev/null || break; sleep 0.05; done
        kill -0 "$mm" 2>/dev/null && { kill -KILL "$mm"; echo "FAIL: the stand-in ModemManager (pid $mm) did not end on SIGTERM; killed" >&2; }
        wait "$mm" 2>/dev/null
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# /dev/null stands for a serial device: a character device that is not a pty.
start() { env -u DISPLAY FLASHDL_COM1=${COM1:-/dev/null} FLASHDL_COM2=none FLASHDL_COM3=none FLASHDL_COM4=none "$FLASHDL" "$@"; }
line='flashdl: ModemManager is running: it probes modems and may take the replies of COM1 (/dev/null); stop it for the download (sudo systemctl stop ModemManager), or keep it away from this device with the udev rule KERNEL=="null", ENV{ID_MM_DEVICE_IGNORE}="1"'
running() { grep -qx ModemManager /proc/[0-9]*/comm 2>/dev/null; }

if running; then
    echo "a ModemManager runs on this machine: its absence is not checked"
else
    start 2>"$tmp/err" >/dev/null
    grep -q ModemManager "$tmp/err" && fail "a warning without ModemManager: $(cat "$tmp/err")"
    start --help 2>&1 | grep -q ModemManager && fail "--help warns without ModemManager"
fi

ln -s "$(command -v sleep)" "$tmp/ModemManager"
"$tmp/ModemManager" 60 &
mm=$!
for _ in $(seq 100); do
    [ "$(cat /proc/$mm/comm 2>/dev/null)" = ModemManager ] && break
    sleep 0.05
done
running || fail "no process named ModemManager could be started"

start 2>"$tmp/err" >/dev/null
grep -qF -- "$line" "$tmp/err" || fail "no warning at start: $(cat "$tmp/err")"
[ "$(grep -c ModemManager "$tmp/err")" = 1 ] || fail "more than one line: $(cat "$tmp/err")"
start --help >"$tmp/help" 2>&1
grep -qxF '    sudo systemctl stop ModemManager' "$tmp/help" || fail "--help does not say how to stop it"
grep -qxF '    KERNEL=="null", ENV{ID_MM_DEVICE_IGNORE}="1"' "$tmp/help" || fail "--help does not write out the rule"
COM1=sim:VRNR2 start 2>"$tmp/err" >/dev/null
grep -q ModemManager "$tmp/err" && fail "a warning for a simulated port: $(cat "$tmp/err")"
echo PASS
