# lib.sh - ser2net on the loopback in front of a modem's pty, for the
# end-to-end tests and the bench. Sourced after tests/e2e/lib.sh, whose
# until_true, fail, E2E_TMP and E2E_PIDS it uses.
#
#   start_ser2net NAME DEVICE PRELOAD LINES
#
# serves DEVICE as telnet(rfc2217) on a free loopback port, $SER2NET_PORT,
# with its log in $E2E_TMP/NAME.ser2net.log and its id in $SER2NET_PID;
# stop_ser2net PID ends it.
# ser2net runs with the modem-lines library PRELOAD, so the pty has the
# modem lines that the file LINES names (lib/modemlines).

# ser2net may hang on SIGTERM once its device has gone (it waits to drain
# output that no one will take): each one started here ends with SIGKILL,
# before the fixture's own clean-up.
SER2NET_PIDS=()
stop_ser2net() {
    local p
    for p in "$@"; do
        kill -KILL "$p" 2>/dev/null
        wait "$p" 2>/dev/null
    done
}
trap 'stop_ser2net "${SER2NET_PIDS[@]}"; e2e_cleanup' EXIT

ser2net_missing() { ! command -v ser2net >/dev/null; }

# A port nothing listens on now; ser2net may still lose it to another test,
# and then start_ser2net tries the next.
free_port() {
    local p
    for _ in $(seq 1 50); do
        p=$((20000 + RANDOM % 40000))
        ss -Htln "sport = :$p" 2>/dev/null | grep -q . || { echo "$p"; return 0; }
    done
    return 1
}

start_ser2net() {
    local name=$1 device=$2 preload=$3 lines=$4 log port try
    log=$E2E_TMP/$name.ser2net.log
    for try in 1 2 3 4 5; do
        port=$(free_port) || fail "no free loopback port for ser2net"
        cat >"$E2E_TMP/$name.ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &$name
  accepter: telnet(rfc2217),tcp,127.0.0.1,$port
  connector: serialdev,$device,115200n81,local
YAML
        : >"$log"
        LD_PRELOAD=$preload FLASHDL_MODEMLINES=$lines \
            ser2net -n -d -u -P "$E2E_TMP/$name.ser2net.pid" -c "$E2E_TMP/$name.ser2net.yaml" >"$log" 2>&1 &
        SER2NET_PID=$!
        SER2NET_PIDS+=($SER2NET_PID)
        listening() { ss -Htlnp "sport = :$port" 2>/dev/null | grep -q "pid=$SER2NET_PID,"; }
        refused() { grep -q 'Unable to startup' "$log" || ! kill -0 "$SER2NET_PID" 2>/dev/null; }
        settled() { listening || refused; }
        until_true 10 settled
        if listening; then
            SER2NET_PORT=$port
            return 0
        fi
        stop_ser2net "$SER2NET_PID"
    done
    fail "ser2net did not start: $(tail -n 3 "$log")"
}
