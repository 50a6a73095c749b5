#!/bin/bash
# flashdl --download and --detect without a display, and flashdl-station,
# against simulated modems on ptys (flashdl-modem): the exit status, the
# JSON record read by real parsers (jq and Python's json), and the modem's
# own summary of what it received.
#   commands.sh CASE FLASHDL FLASHDL_MODEM FLASHDL_IMAGE FLASHDL_STATION
set -u
CASE=$1 FLASHDL=$2 FLASHDL_MODEM=$3 FLASHDL_IMAGE=$4 FLASHDL_STATION=$(realpath "$5")
. "$(dirname "$0")/../e2e/lib.sh"
command -v jq >/dev/null || fail "jq is not installed (Debian: jq)"
command -v python3 >/dev/null || fail "python3 is not installed"
unset DISPLAY
RUN=$E2E_TMP/run
mkdir -p "$RUN"

# A modem of its own on the link $E2E_TMP/ttyN; its pid in MODEM_PIDS[N].
declare -A MODEM_PIDS
start_modem_n() {
    local n=$1 setting=$2
    "$FLASHDL_MODEM" --model "$setting" --link "$E2E_TMP/tty$n" --images "$RUN" >"$E2E_TMP/modem$n.out" 2>"$E2E_TMP/modem$n.log" &
    MODEM_PIDS[$n]=$!
    E2E_PIDS+=($!)
    until_true 10 test -L "$E2E_TMP/tty$n" || fail "flashdl-modem $n gave no pty: $(cat "$E2E_TMP/modem$n.log")"
}

# cmd ARGS...: flashdl in the folder of images, bounded; $RC, out.json, err.txt.
cmd() {
    (cd "$RUN" && exec "$FLASHDL" "$@" >"$E2E_TMP/out.json" 2>"$E2E_TMP/err.txt") &
    E2E_PIDS+=($!)
    wait_for $! 120 "flashdl $*"
    echo "flashdl $* -> $RC"
    sed 's/^/  | /' "$E2E_TMP/err.txt" | tail -n 12
}

# Every record in FILE... valid against the shipped schema.
SCHEMA=$(dirname "$0")/../../schema/flashdl-record.schema.json
expect_valid() {
    python3 "$(dirname "$0")/../support/validate_record.py" "$SCHEMA" "$@" || fail "a record fails the schema"
}

# A valid JSON object for both parsers, valid against the schema, and jq's
# verdict on FILTER.
expect_json() {
    local filter=$1 file=${2:-$E2E_TMP/out.json}
    python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); assert isinstance(r, dict)' "$file" ||
        fail "not one JSON object: $(cat "$file")"
    expect_valid "$file"
    jq -e "$filter" "$file" >/dev/null || fail "the record fails $filter: $(cat "$file")"
}

expect_rc() { [ "$RC" = "$1" ] || fail "exit status $RC, not $1: $(cat "$E2E_TMP/out.json")"; }

# The digest in the record of each file is that of the file.
expect_digests() {
    local f want got
    for f in "$@"; do
        want=$(cd "$RUN" && sha256sum "$f" | cut -d' ' -f1)
        got=$(jq -r --arg f "$f" '.images[] | select(.name == $f) | .sha256' "$E2E_TMP/out.json")
        [ "$want" = "$got" ] || fail "$f: sha256 $got in the record, $want the file's"
    done
}

# flashdl in the background with its trace; FLASHDL_PID is flashdl itself,
# for the signals of a case, and wait_download bounds it.
start_download() {
    TRACE=$E2E_TMP/trace.txt
    (cd "$RUN" && exec "$FLASHDL" --download --json --log "$TRACE" "$@" \
        >"$E2E_TMP/out.json" 2>"$E2E_TMP/err.txt") &
    FLASHDL_PID=$!
    E2E_PIDS+=($FLASHDL_PID)
}

firmware_on_its_way() {
    wait_trace 30 'pane 1 "Download VRNR2FW.S37..."'
    on_its_way() { trace_after 'pane 1 "Download VRNR2FW.S37..."' | grep -q 'pane 4 "Tx=0[0-9]*[1-9][0-9]* bytes'; }
    until_true 20 on_its_way || fail "no part of the firmware went out"
}

# The sweep's identification and nothing after it reached the modem.
expect_nothing_of_the_script() {
    grep -q '> ATI3' "$E2E_TMP/modem.log" || fail "the modem was not even identified: $(cat "$E2E_TMP/modem.log")"
    ! grep -qE '> AT(I119|\*\*)|loader' "$E2E_TMP/modem.log" || fail "the script was started: $(cat "$E2E_TMP/modem.log")"
}

# break_checksum FILE LINE: one hex digit of that record changed, so that its checksum is wrong.
break_checksum() {
    python3 - "$1" "$2" <<'PY' || fail "cannot change $1"
import sys
path, n = sys.argv[1], int(sys.argv[2]) - 1
lines = open(path, newline='').read().split('\n')
r = lines[n]
lines[n] = r[:12] + ('1' if r[12] != '1' else '2') + r[13:]
open(path, 'w', newline='').write('\n'.join(lines))
PY
}

# The VRN-R2's two images, the boot image's name in lower case.
images_with_lower_case_boot() {
    make_vrnr2_images 2048
    mv "$RUN/BOOT2M01.S37" "$RUN/boot2m01.s37"
}

wait_download() {
    wait_for "$FLASHDL_PID" 120 flashdl
    echo "flashdl -> $RC"
    tail -n 5 "$E2E_TMP/err.txt" | sed 's/^/  | /'
}

case $CASE in
srec)
    make_vrnr2_images 2048
    start_modem VRNR2
    cmd --download --port "$TTY" --json
    expect_rc 0
    expect_json '.success == true and .exit_status == 0 and .outcome == "Modem Download Success!!"
                 and .port == "COM1" and .model == "VRNR2" and .identified == true
                 and (.identification | length) > 0 and (.images | length) == 2'
    expect_digests BOOT2M01.S37 VRNR2FW.S37
    grep -qF "COM1 ($TTY): Modem Download Success!!" "$E2E_TMP/err.txt" || fail "no success line on stderr"
    size=$(stat -c %s "$RUN/VRNR2FW.S37")
    grep -qE "^COM1 \(.*\): VRNR2FW.S37 $size of $size bytes \(100%\), sent in [0-9]+ s; waiting for the modem's answer \(limit in [0-9]+ s\)$" "$E2E_TMP/err.txt" ||
        fail "no progress line of the whole firmware on stderr"
    [ "$(wc -l <"$E2E_TMP/out.json")" = 1 ] || fail "stdout holds more than the record"
    expect_both_images
    ;;
hex)
    make_image VRNT0FW.HEX 6000
    start_modem VRNT0
    cmd --download --port "$TTY" --json
    expect_rc 0
    expect_json '.success == true and .model == "VRNT0" and (.images | map(.name)) == ["VRNT0FW.HEX"]'
    expect_digests VRNT0FW.HEX
    stop_modem
    case "$SUMMARY" in *"$WHOLE_FIRMWARE_ONLY") ;; *) fail "the flash is not intact: $SUMMARY" ;; esac
    ;;
early-srec | early-hex)
    # The loader's success reply (S-record), or its "Boot>" prompt once more
    # (HEX), in the first of the firmware's chunks: the image goes whole all
    # the same, and only the real answer ends the run in success. (A pty
    # takes a whole chunk at once and counts none of it as queued, so a
    # reply within the last chunk cannot be told early there.)
    if [ "$CASE" = early-srec ]; then
        make_image BOOT2M01.S37 3000
        make_image --data 16384 VRNR2FW.S37
        start_modem VRNR2,early=2000
        whole=$WHOLE_BOTH
    else
        make_image VRNT0FW.HEX 50000
        start_modem VRNT0,dup=2000
        whole=$WHOLE_FIRMWARE_ONLY
    fi
    cmd --download --port "$TTY" --json
    expect_rc 0
    expect_json '.success == true and .exit_status == 0'
    grep -qE 'fault: the (success reply early|prompt once more)' "$E2E_TMP/modem.log" ||
        fail "the fault did not strike: $(tail -n 5 "$E2E_TMP/modem.log")"
    stop_modem
    case "$SUMMARY" in *"$whole") ;; *) fail "the modem does not hold the images whole: $SUMMARY" ;; esac
    ;;
modem-killed)
    make_vrnr2_images 65536
    start_modem VRNR2
    start_download --port "$TTY"
    firmware_on_its_way
    kill -KILL "$MODEM_PID"
    wait_download
    expect_rc 1
    expect_json '.success == false and .exit_status == 1 and .outcome != "Modem Download Success!!"'
    # The outcome, a station's table's one column of why, gives the cause.
    expect_json '. as $r | $r.outcome | endswith(": " + $r.reasons.COM1[-1])'
    ;;
missing-image)
    # Found before the script starts: the modem is not left in its loader.
    make_image BOOT2M01.S37 3000
    start_modem VRNR2
    cmd --download --port "$TTY" --json
    expect_rc 3
    expect_json '.success == false and .images == [] and .image_check.file == "VRNR2FW.S37"
                 and .image_check.line == null and .image_check.fault == "no such file"
                 and .image_check.path == "'"$RUN"'/VRNR2FW.S37"'
    grep -qF "image file $RUN/VRNR2FW.S37: no such file: nothing sent" "$E2E_TMP/err.txt" || fail "stderr does not name the file"
    expect_nothing_of_the_script
    ;;
bad-record)
    # One bad record in the firmware: neither flashdl nor a station touches
    # a modem with it, and both name the file, its line and what is wrong.
    make_vrnr2_images 2048
    break_checksum "$RUN/VRNR2FW.S37" 5
    start_modem VRNR2
    cmd --download --port "$TTY" --json
    expect_rc 3
    expect_json '.success == false and .images == [] and .image_check.file == "VRNR2FW.S37"
                 and .image_check.line == 5 and (.image_check.fault | test("^checksum 0x[0-9A-F]{2} is wrong"))'
    grep -qE "image file $RUN/VRNR2FW.S37: line 5: checksum .*: nothing sent" "$E2E_TMP/err.txt" ||
        fail "stderr does not name the file and the line"
    expect_nothing_of_the_script
    for n in 1 2 3 4; do start_modem_n $n VRNR2; done
    (cd "$RUN" && FLASHDL_PROGRAM=$(realpath "$FLASHDL") "$FLASHDL_STATION" --results "$E2E_TMP/runs.jsonl" \
        "$E2E_TMP/tty1" "$E2E_TMP/tty2" "$E2E_TMP/tty3" "$E2E_TMP/tty4" >"$E2E_TMP/station.out" 2>"$E2E_TMP/station.err")
    RC=$?
    cat "$E2E_TMP/station.err"
    expect_rc 3
    grep -qE "^flashdl-station: image file $RUN/VRNR2FW.S37: line 5: checksum .*: no modem was started" \
        "$E2E_TMP/station.err" || fail "the station does not name the file and the line"
    for n in 1 2 3 4; do
        ! grep -q '> AT' "$E2E_TMP/modem$n.log" || fail "modem $n was touched: $(cat "$E2E_TMP/modem$n.log")"
    done
    # A bad file of a model not in the tray stops the batch too: any modem may turn up.
    make_image --data 2048 VRNR2FW.S37
    make_image VRNT0FW.HEX 6000
    break_checksum "$RUN/VRNT0FW.HEX" 3
    (cd "$RUN" && FLASHDL_PROGRAM=$(realpath "$FLASHDL") "$FLASHDL_STATION" "$E2E_TMP/tty1" \
        >"$E2E_TMP/station.out" 2>"$E2E_TMP/station.err")
    RC=$?
    expect_rc 3
    grep -qF "image file $RUN/VRNT0FW.HEX: line 3: checksum" "$E2E_TMP/station.err" ||
        fail "the station does not name the HEX file: $(cat "$E2E_TMP/station.err")"
    ! grep -q '> AT' "$E2E_TMP/modem1.log" || fail "modem 1 was touched: $(cat "$E2E_TMP/modem1.log")"
    ;;
lower-case)
    # Copied from old media: the names in lower case are the files the script names.
    images_with_lower_case_boot
    mv "$RUN/VRNR2FW.S37" "$RUN/vrnr2fw.S37"
    start_modem VRNR2
    cmd --download --port "$TTY" --json
    expect_rc 0
    expect_json '.success == true and (.images | map(.name)) == ["BOOT2M01.S37", "VRNR2FW.S37"]'
    [ "$(jq -r '.images[1].sha256' "$E2E_TMP/out.json")" = "$(sha256sum <"$RUN/vrnr2fw.S37" | cut -d' ' -f1)" ] ||
        fail "the record's digest is not the lower-case file's"
    expect_both_images
    ;;
case-twins)
    # Two names that differ only in letter case: which one is meant cannot be told.
    images_with_lower_case_boot
    cp "$RUN/boot2m01.s37" "$RUN/Boot2M01.S37"
    start_modem VRNR2
    cmd --download --port "$TTY" --json
    expect_rc 3
    expect_json '.success == false and .image_check.file == "BOOT2M01.S37" and .image_check.line == null
                 and (.image_check.fault | test("Boot2M01.S37 and boot2m01.s37"))'
    grep -qF "BOOT2M01.S37: no file of exactly that name, and 2 whose names differ from it only in letter case: Boot2M01.S37 and boot2m01.s37" \
        "$E2E_TMP/err.txt" || fail "stderr does not name both files"
    expect_nothing_of_the_script
    ;;
no-port)
    cmd --download --port "$E2E_TMP/no-such-tty" --json
    expect_rc 3
    expect_json '.success == false and .exit_status == 3 and .images == []'
    cmd --detect --port "$E2E_TMP/no-such-tty"
    expect_rc 3
    ;;
unidentified)
    make_image BOOT2M01.S37 3000
    make_image --data 2048 QLM2.S37
    start_modem QLM2
    cmd --detect --port "$TTY" --json
    expect_rc 1
    expect_json '.identified == false and .port == "COM1"'
    cmd --download --port "$TTY" --json
    expect_rc 3
    expect_json '.success == false and .identified == false and .images == [] and (.outcome | test("--model"))'
    grep -qF 'box "WARNING"' "$E2E_TMP/err.txt" || fail "the WARNING box is not on stderr"
    cmd --download --port "$TTY" --json --model QLM2
    expect_rc 0
    expect_json '.success == true and .model == "QLM2" and .identified == false'
    expect_digests BOOT2M01.S37 QLM2.S37
    expect_both_images
    ;;
mismatch)
    make_image BOOT1M03.S37 3000
    make_image --data 2048 VRXR0FW.S37
    start_modem VRNR2
    cmd --download --port "$TTY" --json --model VRXR0
    expect_rc 3
    expect_json '.success == false and .images == [] and .model == "VRNR2" and (.outcome | test("VRXR0"))'
    cmd --download --port "$TTY" --json --model VRXR0 --force
    [ "$RC" = 0 ] || [ "$RC" = 1 ] || fail "with --force the run did not go on: exit status $RC"
    expect_json '.model == "VRXR0" and (.images | length) > 0'
    ;;
sigterm)
    make_vrnr2_images 65536
    start_modem VRNR2
    start_download --port "$TTY" --verbose
    firmware_on_its_way
    kill -TERM "$FLASHDL_PID"
    wait_download
    expect_rc 143
    expect_json '.success == false and .exit_status == 143 and .signal == "SIGTERM"
                 and .outcome == "stopped by signal SIGTERM"'
    in_trace 'port COM1 closed' || fail "the port was not closed"
    grep -qF 'sends AT**0\r\n' "$E2E_TMP/err.txt" || fail "--verbose did not show the commands sent"
    # Released: the next program opens it at once. Whether the modem is
    # identified then is its loader's business (it may still be taking the
    # cut-off records for commands), so only the open is asked for.
    cmd --detect --port "$TTY" --json
    [ "$RC" = 0 ] || [ "$RC" = 1 ] || fail "the port was not usable again at once: exit status $RC"
    expect_json '.port == "COM1"'
    expect_no_whole_firmware "after SIGTERM"
    ;;
station)
    make_vrnr2_images 2048
    devices=()
    for n in 1 2 3 4 5 6 7 8; do
        start_modem_n $n VRNR2
        devices+=("$E2E_TMP/tty$n")
    done
    (cd "$RUN" && FLASHDL_PROGRAM=$(realpath "$FLASHDL") exec "$FLASHDL_STATION" \
        --results "$E2E_TMP/runs.jsonl" "${devices[@]}" >"$E2E_TMP/station.out" 2>"$E2E_TMP/station.err") &
    E2E_PIDS+=($!)
    wait_for $! 120 flashdl-station
    cat "$E2E_TMP/station.out"
    expect_rc 0
    [ "$(wc -l <"$E2E_TMP/runs.jsonl")" = 8 ] || fail "not 8 records: $(cat "$E2E_TMP/runs.jsonl")"
    expect_valid "$E2E_TMP/runs.jsonl"
    python3 -c 'import json, sys; rs = [json.loads(l) for l in open(sys.argv[1])]; assert all(r["success"] for r in rs), rs' \
        "$E2E_TMP/runs.jsonl" || fail "a record is no success"
    [ "$(jq -r .device "$E2E_TMP/runs.jsonl" | sort -u | wc -l)" = 8 ] || fail "not one record a device"
    for n in 1 2 3 4 5 6 7 8; do
        kill -TERM "${MODEM_PIDS[$n]}"
        wait_for "${MODEM_PIDS[$n]}" 10 "flashdl-modem $n"
        case "$(tail -n1 "$E2E_TMP/modem$n.out")" in
        *"$WHOLE_BOTH") ;;
        *) fail "modem $n: $(tail -n1 "$E2E_TMP/modem$n.out")" ;;
        esac
    done
    # One modem that never answers among good ones: named, and the station fails.
    for n in 1 2 3; do start_modem_n $((n + 10)) VRNR2; done
    start_modem_n 19 VRNR2,silent
    (cd "$RUN" && FLASHDL_PROGRAM=$(realpath "$FLASHDL") exec "$FLASHDL_STATION" \
        "$E2E_TMP/tty11" "$E2E_TMP/tty19" "$E2E_TMP/tty12" "$E2E_TMP/tty13" >"$E2E_TMP/station.out" 2>"$E2E_TMP/station.err") &
    E2E_PIDS+=($!)
    wait_for $! 120 flashdl-station
    cat "$E2E_TMP/station.out"
    expect_rc 1
    grep -qE "^$E2E_TMP/tty19 .*FAILED" "$E2E_TMP/station.out" || fail "the silent modem is not named in the table"
    [ "$(grep -c ' ok ' "$E2E_TMP/station.out")" = 3 ] || fail "the three good modems are not all ok"
    ;;
station-stop)
    # SIGTERM to the station: every flashdl presses its own STOP and still
    # writes its record.
    make_vrnr2_images 65536
    start_modem_n 1 VRNR2
    start_modem_n 2 VRNR2
    # The station itself gets the signal: a timeout in front of it would pass
    # it on to the whole group, SIGCONT too (which can leave a sanitizer's
    # exit-time tracer and its flashdl waiting for each other for ever).
    (cd "$RUN" && FLASHDL_PROGRAM=$(realpath "$FLASHDL") exec "$FLASHDL_STATION" \
        --results "$E2E_TMP/runs.jsonl" "$E2E_TMP/tty1" "$E2E_TMP/tty2" >"$E2E_TMP/station.out" 2>"$E2E_TMP/station.err") &
    STATION_PID=$!
    E2E_PIDS+=($STATION_PID)
    both_on_their_way() { grep -qF "loader waits for the flash image" "$E2E_TMP/modem1.log" &&
        grep -qF "loader waits for the flash image" "$E2E_TMP/modem2.log"; }
    until_true 60 both_on_their_way || fail "the firmware did not start on both modems"
    kill -TERM "$STATION_PID"
    wait_for "$STATION_PID" 60 flashdl-station
    cat "$E2E_TMP/station.out"
    expect_rc 143
    expect_valid "$E2E_TMP/runs.jsonl"
    [ "$(jq -r .outcome "$E2E_TMP/runs.jsonl" | sort -u)" = "stopped by signal SIGTERM" ] ||
        fail "not every record says it was stopped: $(cat "$E2E_TMP/runs.jsonl")"
    ;;
station-nohup)
    # Started with SIGHUP ignored (nohup, a session's hang-up to come): the
    # hang-up, to the station and its flashdl alike, stops no download.
    make_vrnr2_images 65536
    start_modem_n 1 VRNR2
    (trap '' HUP && cd "$RUN" && FLASHDL_PROGRAM=$(realpath "$FLASHDL") exec "$FLASHDL_STATION" \
        --results "$E2E_TMP/runs.jsonl" "$E2E_TMP/tty1" >"$E2E_TMP/station.out" 2>"$E2E_TMP/station.err") &
    STATION_PID=$!
    E2E_PIDS+=($STATION_PID)
    on_its_way() { grep -qF "loader waits for the flash image" "$E2E_TMP/modem1.log"; }
    until_true 60 on_its_way || fail "the firmware did not start: $(cat "$E2E_TMP/station.err")"
    CHILD=$(ps -o pid= --ppid "$STATION_PID" | tr -d ' ')
    [ -n "$CHILD" ] || fail "no flashdl under the station"
    kill -HUP "$STATION_PID" "$CHILD"
    wait_for "$STATION_PID" 120 flashdl-station
    cat "$E2E_TMP/station.out"
    expect_rc 0
    expect_valid "$E2E_TMP/runs.jsonl"
    jq -e .success "$E2E_TMP/runs.jsonl" >/dev/null || fail "SIGHUP stopped it: $(cat "$E2E_TMP/runs.jsonl")"
    ;;
*)
    fail "no case $CASE"
    ;;
esac
echo "PASS"
