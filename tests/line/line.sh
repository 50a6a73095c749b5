#!/bin/bash
# flashdl-station --line, --jobs, --model per device, and its records, over
# simulated modems on ptys (flashdl-modem --link) that come and go.
#   line.sh CASE FLASHDL FLASHDL_MODEM FLASHDL_IMAGE FLASHDL_STATION MODEMLINES
# Every wait is bounded and waits for what a modem or the station logs.
set -u
CASE=$1 FLASHDL=$2 FLASHDL_MODEM=$3 FLASHDL_IMAGE=$4 FLASHDL_STATION=$(realpath "$5") MODEMLINES=$(realpath "$6")
. "$(dirname "$0")/../e2e/lib.sh"
command -v jq >/dev/null || fail "jq is not installed (Debian: jq)"
unset DISPLAY
RUN=$E2E_TMP/run
WATCHED=$E2E_TMP/by-id
RESULTS=$E2E_TMP/runs.jsonl
OUT=$E2E_TMP/station.out
mkdir -p "$RUN"
SCHEMA=$(dirname "$0")/../../schema/flashdl-record.schema.json
expect_valid() { python3 "$(dirname "$0")/../support/validate_record.py" "$SCHEMA" "$@" || fail "a record fails the schema"; }

# modem N SETTING LINK: a modem of its own on LINK; its pid in MODEM[N], its log modemN.log.
declare -A MODEM
modem() {
    mkdir -p "$E2E_TMP/run"
    "$FLASHDL_MODEM" --model "$2" --link "$3" --images "$E2E_TMP/run" >"$E2E_TMP/modem$1.out" 2>"$E2E_TMP/modem$1.log" &
    MODEM[$1]=$!
    E2E_PIDS+=($!)
    until_true 10 test -L "$3" || fail "flashdl-modem $1 gave no pty: $(cat "$E2E_TMP/modem$1.log")"
}
# unplug N: the modem ends, and its link goes with it.
unplug() {
    kill -TERM "${MODEM[$1]}"
    wait "${MODEM[$1]}" 2>/dev/null
}
# wait_station: its end by itself; its exit status in RC.
wait_station() {
    wait "$STATION_PID"
    RC=$?
}

# station ARGS...: in the background, in the folder of images; STATION_PID.
station() {
    (cd "$RUN" && FLASHDL_COM1=none FLASHDL_COM2=none FLASHDL_COM3=none FLASHDL_COM4=none \
        FLASHDL_PROGRAM=$(realpath "$FLASHDL") exec "$FLASHDL_STATION" --results "$RESULTS" "$@" \
        >"$OUT" 2>"$E2E_TMP/station.err") &
    STATION_PID=$!
    E2E_PIDS+=($STATION_PID)
}
# stop_station [SIGNAL]: its exit status in RC.
stop_station() {
    kill -"${1:-INT}" "$STATION_PID"
    station_gone() { ! kill -0 "$STATION_PID" 2>/dev/null; }
    until_true 60 station_gone || fail "the station did not end on SIG${1:-INT}"
    wait_station
    echo "station -> $RC"
    sed 's/^/  | /' "$OUT"
}
records() { [ -f "$RESULTS" ] && wc -l <"$RESULTS" || echo 0; }
has_records() { [ "$(records)" -ge "$1" ]; }
wait_records() { until_true "${2:-120}" has_records "$1" || fail "not $1 records: $(cat "$RESULTS" 2>/dev/null; tail -n 20 "$OUT")"; }
said() { grep -qF -- "$1" "$OUT"; }
said_times() { [ "$(grep -cF -- "$1" "$OUT")" -ge "$2" ]; }
wait_said() { until_true "${3:-30}" said_times "$1" "${2:-1}" || fail "the station did not say '$1' (${2:-1} times): $(cat "$OUT")"; }
# loading N: modem N's firmware is on its way (its flashdl runs).
loading() { grep -qF "loader waits for the flash image" "$E2E_TMP/modem$1.log"; }
wait_loading() { until_true 60 loading "$1" || fail "the firmware did not start on modem $1: $(cat "$OUT")"; }
# How many downloads a modem took: its loader's wait for the flash image.
flashed() { grep -c 'loader waits for the flash image' "$E2E_TMP/modem$1.log"; }

# preload_modemlines FILE: the modem lines of every pty for what starts now,
# read from FILE (lib/modemlines); a sanitizer build lets it come first.
preload_modemlines() {
    export LD_PRELOAD=$MODEMLINES FLASHDL_MODEMLINES=$1
    export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
}

vrnr2_images() {
    make_image BOOT2M01.S37 3000
    make_image --data "${1:-2048}" VRNR2FW.S37
}

case $CASE in
folder)
    # Links appear in and go from a watched folder one after another; the
    # folder itself appears only after the station has started.
    vrnr2_images
    station --line "$WATCHED/"
    until_true 10 grep -qF "is not there yet" "$E2E_TMP/station.err" || fail "the missing folder is not said"
    mkdir "$WATCHED"
    modem 1 VRNR2 "$WATCHED/usb-a"
    wait_records 1
    modem 2 VRNR2 "$WATCHED/usb-b"
    wait_records 2
    wait_said "$WATCHED/usb-b: waits for this modem to go"
    # Still plugged in: not flashed again. Gone and back: flashed again.
    [ "$(records)" = 2 ] && [ "$(flashed 1)" = 1 ] || fail "a modem was flashed twice while it stayed"
    unplug 1
    wait_said "$WATCHED/usb-a: the modem went"
    modem 3 VRNR2 "$WATCHED/usb-a"
    wait_records 3
    wait_said "$WATCHED/usb-a: waits for this modem to go" 2
    stop_station INT
    [ "$RC" = 0 ] || fail "exit status $RC after three good modems"
    expect_valid "$RESULTS"
    [ "$(jq -s 'map(select(.success)) | length' "$RESULTS")" = 3 ] || fail "not three successes: $(cat "$RESULTS")"
    [ "$(jq -r .device "$RESULTS" | tr '\n' ' ')" = "$WATCHED/usb-a $WATCHED/usb-b $WATCHED/usb-a " ] ||
        fail "the records are not of usb-a, usb-b, usb-a: $(jq -r .device "$RESULTS")"
    for n in 1 2 3; do [ "$(flashed $n)" = 1 ] || fail "modem $n was flashed $(flashed $n) times, not once"; done
    said "$WATCHED/usb-a: VRNR2: step 4 of 7: Download VRNR2FW.S37..." || fail "no step line from the events"
    said "$WATCHED/usb-a: 2 ok, 0 FAILED" && said "totals: 3 modems: 3 ok, 0 FAILED; yield 100.0 %" ||
        fail "the totals are not printed"
    ;;
replug-while-ending)
    # The modem is pulled and the next plugged into the same socket while
    # the first one's flashdl has not yet ended (held stopped here): the
    # next modem is flashed once that flashdl ends; in a watched folder,
    # and on a device given by name, which no folder's watch tells of.
    vrnr2_images
    mkdir "$WATCHED"
    for where in "$WATCHED/usb-a" "$E2E_TMP/fixture"; do
        rm -f "$RESULTS"
        if [ "$where" = "$WATCHED/usb-a" ]; then station --line "$WATCHED"; else station --line "$where"; fi
        modem 1 VRNR2 "$where"
        until_true 60 grep -qF "loader waits for the flash image" "$E2E_TMP/modem1.log" || fail "the firmware did not start"
        CHILD=$(ps -o pid= --ppid "$STATION_PID" | tr -d ' ')
        [ -n "$CHILD" ] || fail "no flashdl under the station"
        kill -STOP "$CHILD"
        unplug 1
        [ "$where" = "$WATCHED/usb-a" ] && wait_said "$where: the modem went while its flashdl ran"
        modem 2 VRNR2 "$where"
        [ "$where" = "$WATCHED/usb-a" ] && wait_said "$where: appeared: $where; flashed once"
        kill -CONT "$CHILD"
        wait_records 2 60
        stop_station INT
        expect_valid "$RESULTS"
        [ "$(jq -rs 'map(.success) | tostring' "$RESULTS")" = "[false,true]" ] ||
            fail "$where: not a failure then a success: $(cat "$RESULTS")"
        [ "$(flashed 2)" = 1 ] || fail "$where: the next modem took $(flashed 2) downloads, not 1"
        [ "$(grep -c "waits for this modem to go" "$OUT")" = 1 ] || fail "$where: the port waited for a modem that had gone"
        unplug 2
    done
    ;;
dsr)
    # A fixed device: the modem stays on the port, its DSR drops between
    # modems (as a fixture's power does) and rises for the next one.
    vrnr2_images
    LINES=$E2E_TMP/lines
    echo "CTS DSR CD" >"$LINES"
    modem 1 VRNR2 "$E2E_TMP/fixture"
    preload_modemlines "$LINES"
    station --line "$E2E_TMP/fixture"
    wait_records 1
    wait_said "waits for this modem to go"
    echo "CTS CD" >"$LINES"
    wait_said "the modem went (DSR low)"
    # DSR stayed up after the first download until it was dropped: one download.
    [ "$(records)" = 1 ] && [ "$(flashed 1)" = 1 ] || fail "flashed again before DSR dropped: $(cat "$OUT")"
    echo "CTS DSR CD" >"$LINES"
    wait_records 2
    wait_said "waits for this modem to go" 2
    unset LD_PRELOAD
    stop_station TERM
    [ "$RC" = 0 ] || fail "exit status $RC after two good modems"
    expect_valid "$RESULTS"
    [ "$(flashed 1)" = 2 ] || fail "the modem took $(flashed 1) downloads, not 2"
    [ "$(jq -s 'map(select(.success)) | length' "$RESULTS")" = 2 ] || fail "not two successes"
    ;;
answer)
    # A fixed device whose modem lines cannot be read (a pty as it is): a
    # modem is there when it answers "AT"; it has gone when its node has.
    vrnr2_images
    station --line "$E2E_TMP/socket"
    modem 1 VRNR2 "$E2E_TMP/socket"
    wait_records 1
    wait_said "waits for this modem to go"
    [ "$(flashed 1)" = 1 ] || fail "the modem took $(flashed 1) downloads"
    grep -qF '> AT' "$E2E_TMP/modem1.log" || fail "the modem was not asked"
    unplug 1
    wait_said "the modem went; waiting for the next"
    modem 2 VRNR2 "$E2E_TMP/socket"
    wait_records 2
    stop_station TERM
    [ "$RC" = 0 ] || fail "exit status $RC after two good modems"
    expect_valid "$RESULTS"
    [ "$(flashed 2)" = 1 ] || fail "the second modem took $(flashed 2) downloads"
    ;;
streak)
    # A fixture's port whose modem never answers: after three failures in a
    # row the port says to check its cable or fixture.
    vrnr2_images
    LINES=$E2E_TMP/lines
    echo "CTS DSR CD" >"$LINES"
    modem 1 VRNR2,silent "$E2E_TMP/fixture"
    preload_modemlines "$LINES"
    station --line "$E2E_TMP/fixture"
    for n in 1 2 3; do
        wait_records $n
        wait_said "waits for this modem to go" $n
        [ $n = 3 ] && break
        echo "CTS CD" >"$LINES"
        wait_said "the modem went (DSR low)" $n
        echo "CTS DSR CD" >"$LINES"
    done
    wait_said "$E2E_TMP/fixture: 3 failures in a row: check its cable or fixture"
    unset LD_PRELOAD
    stop_station INT
    [ "$RC" = 1 ] || fail "exit status $RC after three failures"
    expect_valid "$RESULTS"
    [ "$(grep -c 'failures in a row' "$OUT")" = 1 ] || fail "the warning came before the third failure"
    ;;
jobs)
    # Five modems, two at a time; a log each in --log-dir.
    vrnr2_images
    devices=()
    for n in 1 2 3 4 5; do
        modem $n VRNR2 "$E2E_TMP/tty$n"
        devices+=("$E2E_TMP/tty$n")
    done
    mkdir "$E2E_TMP/logs"
    station --jobs 2 --log-dir "$E2E_TMP/logs" "${devices[@]}"
    wait_station
    cat "$OUT"
    [ "$RC" = 0 ] || fail "exit status $RC"
    expect_valid "$RESULTS"
    [ "$(records)" = 5 ] || fail "not 5 records"
    # In the order the station told them: never more than two at once.
    most=$(awk '/: a modem: detecting$/ { n++; if (n > m) m = n } /: (ok|FAILED): / { n-- } END { print m }' "$OUT")
    [ "$most" = 2 ] || fail "$most downloads at once, not 2"
    [ "$(grep -c 'waits its turn (--jobs 2)' "$OUT")" = 3 ] || fail "not three modems waited their turn"
    for n in 1 2 3 4 5; do
        log=$(ls "$E2E_TMP/logs/" | grep -E "_tty$n-[0-9]{8}T[0-9.]+Z\.log$")
        [ -n "$log" ] || fail "no log of tty$n: $(ls "$E2E_TMP/logs")"
        grep -q 'ATI3' "$E2E_TMP/logs/$log" || fail "the log of tty$n holds no trace"
    done
    [ "$(ls "$E2E_TMP/logs" | wc -l)" = 5 ] || fail "not one log a device"
    ;;
mixed-tray)
    # Two models in one tray: QLM2 modems the detection cannot identify,
    # named by --model for the devices after it; a VRN-R2 before it, found
    # by its identification.
    vrnr2_images
    make_image --data 2048 QLM2.S37
    modem 1 VRNR2 "$E2E_TMP/tty1"
    modem 2 QLM2 "$E2E_TMP/tty2"
    modem 3 QLM2 "$E2E_TMP/tty3"
    station "$E2E_TMP/tty1" --model QLM2 "$E2E_TMP/tty2" "$E2E_TMP/tty3"
    wait_station
    cat "$OUT"
    [ "$RC" = 0 ] || fail "exit status $RC"
    expect_valid "$RESULTS"
    [ "$(jq -r '.device + " " + .model' "$RESULTS" | sort | tr '\n' ' ')" = \
      "$E2E_TMP/tty1 VRNR2 $E2E_TMP/tty2 QLM2 $E2E_TMP/tty3 QLM2 " ] || fail "the models are not per device: $(cat "$RESULTS")"
    [ "$(jq -s 'map(select(.success)) | length' "$RESULTS")" = 3 ] || fail "not three successes"
    # The same tray with the model before all: the VRN-R2 is not flashed as a QLM2.
    rm -f "$RESULTS"
    station --model QLM2 "$E2E_TMP/tty1" "$E2E_TMP/tty2"
    wait_station
    [ "$RC" = 1 ] || fail "exit status $RC with a VRN-R2 named QLM2"
    [ "$(jq -r 'select(.device == "'"$E2E_TMP/tty1"'") | .exit_status' "$RESULTS")" = 3 ] || fail "the VRN-R2 was not refused"
    ;;
sigterm)
    # SIGTERM with two downloads on their way: each presses its STOP,
    # writes its record, and the totals are printed.
    vrnr2_images 65536
    mkdir "$WATCHED"
    station --line "$WATCHED"
    modem 1 VRNR2 "$WATCHED/usb-a"
    modem 2 VRNR2 "$WATCHED/usb-b"
    on_their_way() { grep -qF "loader waits for the flash image" "$E2E_TMP/modem1.log" &&
        grep -qF "loader waits for the flash image" "$E2E_TMP/modem2.log"; }
    until_true 60 on_their_way || fail "the firmware did not start on both modems: $(cat "$OUT")"
    stop_station TERM
    [ "$RC" = 1 ] || fail "exit status $RC with two downloads stopped"
    expect_valid "$RESULTS"
    [ "$(records)" = 2 ] || fail "not two records"
    [ "$(jq -r .outcome "$RESULTS" | sort -u)" = "stopped by signal SIGTERM" ] || fail "not stopped: $(cat "$RESULTS")"
    said "totals: 2 modems: 0 ok, 2 FAILED; yield 0.0 %" || fail "no totals"
    # and why each failed, which a row of the view only begins to say
    said "the last 2 failures, the latest first:" && said "$WATCHED/usb-a: stopped by signal SIGTERM" &&
        said "$WATCHED/usb-b: stopped by signal SIGTERM" || fail "the failures' reasons are not under the totals: $(cat "$OUT")"
    for n in 1 2; do
        unplug $n
        case "$(tail -n1 "$E2E_TMP/modem$n.out")" in *"$WHOLE_FLASH"*) fail "modem $n has its firmware whole" ;; esac
    done
    ;;
sigterm-queued)
    # SIGTERM with one modem downloading and two waiting their turn: those
    # two were never started, which is no failure of theirs nor their port's.
    vrnr2_images 65536
    for n in 1 2 3; do modem $n VRNR2 "$E2E_TMP/tty$n"; done
    station --line --jobs 1 "$E2E_TMP/tty1" "$E2E_TMP/tty2" "$E2E_TMP/tty3"
    wait_said "a modem waits its turn (--jobs 1)" 2
    until_true 60 grep -qF "loader waits for the flash image" "$E2E_TMP/modem1.log" || fail "the firmware did not start"
    stop_station TERM
    [ "$RC" = 1 ] || fail "exit status $RC with a download stopped"
    expect_valid "$RESULTS"
    [ "$(records)" = 3 ] || fail "not a record for each of 3 modems: $(cat "$RESULTS")"
    [ "$(jq -r 'select(.outcome | startswith("not started: ")) | .device' "$RESULTS" | sort | tr '\n' ' ')" = \
      "$E2E_TMP/tty2 $E2E_TMP/tty3 " ] || fail "the waiting modems' records: $(cat "$RESULTS")"
    said "totals: 1 modems: 0 ok, 1 FAILED, 2 not started; yield 0.0 %" || fail "the totals: $(cat "$OUT")"
    said "$E2E_TMP/tty2: 0 ok, 0 FAILED, 1 not started" || fail "tty2's counts: $(cat "$OUT")"
    said "the last 1 failures, the latest first:" || fail "a modem never started is among the failures"
    ;;
queued-went)
    # A modem pulled while it waits its turn (--jobs 1) is never started:
    # no run, no record, nothing against its port; in a watched folder and
    # on a device given by name.
    vrnr2_images 65536
    for where in folder fixed; do
        rm -f "$RESULTS"
        if [ $where = folder ]; then
            mkdir -p "$WATCHED"
            station --line --jobs 1 "$WATCHED"
            modem 1 VRNR2 "$WATCHED/m1"
            wait_loading 1
            modem 2 VRNR2 "$WATCHED/m2"
            modem 3 VRNR2 "$WATCHED/m3"
            dir=$WATCHED
        else
            for n in 1 2 3; do modem $n VRNR2 "$E2E_TMP/m$n"; done
            station --line --jobs 1 "$E2E_TMP/m1" "$E2E_TMP/m2" "$E2E_TMP/m3"
            wait_loading 1
            dir=$E2E_TMP
        fi
        wait_said "a modem waits its turn (--jobs 1)" 2
        rm "$dir/m2"
        wait_said "$dir/m2: the modem went before its turn; waiting for the next"
        wait_records 2 120
        wait_said "$dir/m3: waits for this modem to go"
        stop_station INT
        [ "$RC" = 0 ] || fail "$where: exit status $RC after two good modems and one pulled before its turn"
        expect_valid "$RESULTS"
        [ "$(jq -r .device "$RESULTS" | tr '\n' ' ')" = "$dir/m1 $dir/m3 " ] || fail "$where: the records: $(cat "$RESULTS")"
        [ "$(flashed 2)" = 0 ] || fail "$where: the modem pulled before its turn was flashed"
        ! said "$dir/m2: a modem: detecting" || fail "$where: the modem pulled before its turn was started"
        said "totals: 2 modems: 2 ok, 0 FAILED; yield 100.0 %" || fail "$where: the totals: $(cat "$OUT")"
        for n in 1 2 3; do unplug $n; done
    done
    ;;
relinked)
    # A watched link made again under its name (a link to a passing name
    # renamed over it, as ln -sfn does): the modem it led to has gone and
    # the one it leads to now is flashed; while the port waits for its
    # modem to go, and while its flashdl runs.
    vrnr2_images 65536
    mkdir "$WATCHED"
    for when in "waits for this modem to go" "loader waits for the flash image"; do
        rm -f "$RESULTS" "$OUT"
        station --line "$WATCHED"
        modem 1 VRNR2 "$WATCHED/m1"
        modem 2 VRNR2 "$E2E_TMP/b"
        if [ "$when" = "waits for this modem to go" ]; then wait_said "$WATCHED/m1: $when"; else wait_loading 1; fi
        ln -s "$(readlink "$E2E_TMP/b")" "$WATCHED/.m1.new"
        mv -T "$WATCHED/.m1.new" "$WATCHED/m1"
        wait_records 2 120
        # Only a modem that stayed to the end of its run is waited for.
        wait_said "$WATCHED/m1: waits for this modem to go" $([ "$when" = "waits for this modem to go" ] && echo 2 || echo 1)
        stop_station INT
        [ "$RC" = 0 ] || fail "$when: exit status $RC after two good modems"
        [ "$(flashed 1)" = 1 ] && [ "$(flashed 2)" = 1 ] || fail "$when: downloads $(flashed 1) and $(flashed 2), not 1 each"
        said "$WATCHED/m1: 2 ok, 0 FAILED" || fail "$when: the port's counts: $(cat "$OUT")"
        unplug 1
        unplug 2
        rm -f "$WATCHED/m1"
    done
    ;;
fixed-replaced)
    # A fixed device's modem replaced between two looks of the station
    # (held stopped here): the port it holds has hung up, or its path leads
    # to another pty now; either way the modem went and the next is asked.
    vrnr2_images
    for swap in "restart" "rename"; do
        rm -f "$RESULTS" "$OUT"
        station --line "$E2E_TMP/socket"
        modem 1 VRNR2 "$E2E_TMP/socket"
        wait_said "waits for this modem to go"
        kill -STOP "$STATION_PID"
        if [ $swap = restart ]; then
            unplug 1
            modem 2 VRNR2 "$E2E_TMP/socket"
        else
            modem 2 VRNR2 "$E2E_TMP/next"
            mv -T "$E2E_TMP/next" "$E2E_TMP/socket"
        fi
        kill -CONT "$STATION_PID"
        wait_records 2 60
        stop_station TERM
        [ "$RC" = 0 ] || fail "$swap: exit status $RC after two good modems"
        [ "$(flashed 2)" = 1 ] || fail "$swap: the next modem took $(flashed 2) downloads"
        [ $swap = restart ] || unplug 1
        unplug 2
    done
    ;;
two-names)
    # One modem under two names of a watched folder (by-id and by-path, a
    # second link, a link renamed) is one modem: flashed once, said once.
    # A modem plugged in after it shows that nothing else was started.
    vrnr2_images 16384
    mkdir "$WATCHED"
    while IFS='|' read -r jobs when how; do
        rm -f "$RESULTS" "$OUT" "$WATCHED"/*
        station --line $jobs "$WATCHED"
        modem 1 VRNR2 "$WATCHED/m1"
        if [ "$when" = going ]; then wait_said "$WATCHED/m1: waits for this modem to go"; else wait_loading 1; fi
        case $how in
        link) ln -s "$(readlink "$WATCHED/m1")" "$WATCHED/m1b" ;;
        rename) mv -T "$WATCHED/m1" "$WATCHED/m1b" ;;
        esac
        wait_said "$WATCHED/m1b"  # seen, whatever was made of it
        modem 2 VRNR2 "$WATCHED/m2"
        wait_records 2 120
        stop_station INT
        [ "$RC" = 0 ] || fail "$jobs $when $how: exit status $RC"
        [ "$(records)" = 2 ] && [ "$(flashed 1)" = 1 ] ||
            fail "$jobs $when $how: modem 1 took $(flashed 1) downloads; the records: $(cat "$RESULTS")"
        [ "$(jq -r .device "$RESULTS" | tr '\n' ' ')" = "$WATCHED/m1 $WATCHED/m2 " ] ||
            fail "$jobs $when $how: the records: $(jq -r .device "$RESULTS")"
        [ "$(grep -c "m1b: the same modem, flashed once" "$OUT")" = 1 ] || fail "$jobs $when $how: not said once: $(cat "$OUT")"
        unplug 1
        unplug 2
    done <<'ROWS'
--jobs 1|loading|link
|loading|link
|going|link
|going|rename
|loading|rename
ROWS
    ;;
dangling)
    # A link in the watched folder made before its device (its target
    # comes later, with no event in the folder): flashed once it leads to
    # a device. Modem 2, plugged in after the link was made, shows that the
    # station has looked at the link while it led nowhere.
    vrnr2_images
    mkdir "$WATCHED"
    station --line "$WATCHED"
    ln -s "$E2E_TMP/later" "$WATCHED/m1"
    modem 2 VRNR2 "$WATCHED/m2"
    wait_said "appeared: $WATCHED/m2"
    modem 1 VRNR2 "$E2E_TMP/later"
    wait_records 2 60
    wait_said "$WATCHED/m1: waits for this modem to go"
    stop_station INT
    [ "$RC" = 0 ] || fail "exit status $RC after two good modems"
    [ "$(flashed 1)" = 1 ] || fail "the modem behind the link took $(flashed 1) downloads"
    ;;
answer-late)
    # A modem that answers "AT" later than a second is found all the same.
    vrnr2_images
    station --line "$E2E_TMP/socket"
    modem 1 VRNR2,latency=1500 "$E2E_TMP/socket"
    wait_said "$E2E_TMP/socket: a modem is there" 1 60
    stop_station TERM
    ;;
queued-dsr-low)
    # A watched folder's modem that keeps DSR low (lines readable, as a USB
    # adapter's are) waits its turn (--jobs 1) longer than DSR may stay low:
    # it was told by its node, and only its node's going ends its wait.
    vrnr2_images 65536
    LINES=$E2E_TMP/lines
    echo "CTS CD" >"$LINES"
    mkdir "$WATCHED"
    preload_modemlines "$LINES"
    station --line --jobs 1 "$WATCHED"
    modem 1 VRNR2 "$WATCHED/m1"
    wait_loading 1
    modem 2 VRNR2 "$WATCHED/m2"
    wait_said "$WATCHED/m2: a modem waits its turn (--jobs 1)"
    wait_records 2 120
    unset LD_PRELOAD
    stop_station INT
    ! said "went before its turn" || fail "a modem that stayed left the queue: $(cat "$OUT")"
    [ "$(flashed 2)" = 1 ] || fail "the modem that waited its turn took $(flashed 2) downloads"
    ;;
no-match)
    # A glob the shell left as it was, a folder with no device in it, and
    # a simulated modem in line mode, which nothing could ever plug in.
    mkdir "$E2E_TMP/empty"
    for args in "$E2E_TMP/by-id/*|no device matches" "--line $E2E_TMP/nothing-[0-9]|no device matches" \
                "$E2E_TMP/empty|a folder with no device in it" "--line sim:VRNR2|a simulated modem cannot be plugged in"; do
        (cd "$RUN" && "$FLASHDL_STATION" ${args%%|*} >"$OUT" 2>"$E2E_TMP/station.err")
        RC=$?
        [ "$RC" = 2 ] || fail "${args%%|*}: exit status $RC, not 2"
        grep -qF "${args#*|}" "$E2E_TMP/station.err" || fail "${args%%|*}: $(cat "$E2E_TMP/station.err")"
        [ ! -s "$OUT" ] || fail "${args%%|*}: stdout: $(cat "$OUT")"
    done
    ;;
bad-image)
    # A bad record in the firmware: no modem touched, a record for every
    # device given, naming the file, the line and the fault.
    vrnr2_images
    make_image --corrupt VRNR2FW.S37 2048
    modem 1 VRNR2 "$E2E_TMP/tty1"
    modem 2 VRNR2 "$E2E_TMP/tty2"
    station "$E2E_TMP/tty1" "$E2E_TMP/tty2" sim:VRNR2
    wait_station
    [ "$RC" = 3 ] || fail "exit status $RC, not 3"
    expect_valid "$RESULTS"
    [ "$(records)" = 3 ] || fail "not a record for each of 3 devices: $(cat "$RESULTS")"
    [ "$(jq -r .device "$RESULTS" | tr '\n' ' ')" = "$E2E_TMP/tty1 $E2E_TMP/tty2 sim:VRNR2 " ] || fail "the devices: $(cat "$RESULTS")"
    jq -e -s 'all(.[]; .success == false and .exit_status == 3 and .images == [] and .image_check.file == "VRNR2FW.S37"
                       and .image_check.line == 1 and (.image_check.fault | test("checksum"))
                       and (.outcome | test("line 1: checksum")))' "$RESULTS" >/dev/null || fail "the records: $(cat "$RESULTS")"
    for n in 1 2; do ! grep -q '> AT' "$E2E_TMP/modem$n.log" || fail "modem $n was touched"; done
    ;;
*)
    fail "no case $CASE"
    ;;
esac
echo "PASS"
