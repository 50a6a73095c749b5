#!/bin/bash
# The record tells the truth, above all on failure: each case runs flashdl
# (or flashdl-station) over simulated modems and checks its exit status, its
# record and its stderr; every record it writes is validated against the
# shipped schema (python3-jsonschema).
#   records.sh CASE FLASHDL FLASHDL_MODEM FLASHDL_IMAGE FLASHDL_STATION SCHEMA
set -u
CASE=$1 FLASHDL=$2 FLASHDL_MODEM=$3 FLASHDL_IMAGE=$4 FLASHDL_STATION=$(realpath "$5") SCHEMA=$(realpath "$6")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../e2e/lib.sh"
command -v jq >/dev/null || fail "jq is not installed (Debian: jq)"
python3 -c 'import jsonschema' 2>/dev/null || fail "python3-jsonschema is not installed (make deps)"
unset DISPLAY
RUN=$E2E_TMP/run
mkdir -p "$RUN"
OUT=$E2E_TMP/out.json ERR=$E2E_TMP/err.txt

# Every record in FILE... valid against the schema.
expect_valid() { python3 "$HERE/../support/validate_record.py" "$SCHEMA" "$@" || fail "a record fails the schema"; }

# expect RC FILTER: the last run's status, its record valid and FILTER true of it.
expect() {
    [ "$RC" = "$1" ] || fail "exit status $RC, not $1: $(cat "$OUT")"
    expect_valid "$OUT"
    jq -e "$2" "$OUT" >/dev/null || fail "the record fails $2: $(cat "$OUT")"
}

# flashdl ARGS... in the folder of images; $RC, out.json, err.txt.
cmd() {
    (cd "$RUN" && "$FLASHDL" "$@" >"$OUT" 2>"$ERR")
    RC=$?
    echo "flashdl $* -> $RC"
    sed 's/^/  | /' "$ERR" | tail -n 8
}

# flashdl in the background with its trace; FLASHDL_PID.
start_download() {
    TRACE=$E2E_TMP/trace.txt
    (cd "$RUN" && exec "$FLASHDL" --download --json --log "$TRACE" "$@" >"$OUT" 2>"$ERR") &
    FLASHDL_PID=$!
    E2E_PIDS+=($FLASHDL_PID)
}

wait_download() {
    wait "$FLASHDL_PID"
    RC=$?
    echo "flashdl -> $RC"
    tail -n 5 "$ERR" | sed 's/^/  | /'
}

# record_of DEVICE FILTER: the one record of DEVICE in runs.jsonl holds FILTER.
record_of() {
    jq -c --arg d "$1" 'select(.device == $d)' "$E2E_TMP/runs.jsonl" >"$E2E_TMP/one.json"
    [ "$(wc -l <"$E2E_TMP/one.json")" = 1 ] || fail "not one record of $1: $(cat "$E2E_TMP/runs.jsonl")"
    jq -e "$2" "$E2E_TMP/one.json" >/dev/null || fail "the record of $1 fails $2: $(cat "$E2E_TMP/one.json")"
}

station() {
    (cd "$RUN" && "$FLASHDL_STATION" "$@" >"$E2E_TMP/station.out" 2>"$E2E_TMP/station.err")
    RC=$?
    echo "flashdl-station $* -> $RC"
    sed 's/^/  | /' "$E2E_TMP/station.err" | tail -n 8
}

make_vrnr2_images 2048

# One run of flashdl a row: name @ arguments @ exit status @ what the record
# holds (jq; with --json) @ a text that must not be on stderr nor stdout
# (an extended regular expression; "" for none).
ROWS=(
"lines-off@--download --json --port sim:VRNR2,cts-hold@3@.device == \"sim:VRNR2,cts-hold\" and (.reasons.COM1[0] | test(\"lines are off \\\\(CTS off\")) and (.reasons.COM1[0] | endswith(\"; then run again\")) and (.outcome | test(\"lines are off\"))@No any COM port can be detect$"
"silent-download@--download --json --port sim:VRNR2,silent@3@.device == \"sim:VRNR2,silent\" and .ports == [{\"port\":\"COM1\",\"device\":\"sim:VRNR2,silent\"}] and (.outcome | test(\"COM1 \\\\(sim:VRNR2,silent\\\\): no modem answered\"))@COM2"
"model-refused@--download --json --port sim:VRNR2 --model VRXR2@3@.model == \"VRNR2\" and (has(\"failed_step\") | not) and (has(\"modem_said\") | not) and (.identification | length > 0)@"
"silent-detect@--detect --json --port sim:VRNR2,silent@3@.port == \"COM1\" and .identification[0].command == \"ATI3\\r\\n\" and (.outcome | test(\"COM1\"))@COM2"
"silent-words@--detect --port sim:VRNR2,silent@3@true@nothing sent"
"unknown-words@--download --port sim:QLM2@3@true@\\(sim:QLM2\\): COM1 \\("
"nul-id@--detect --json --port sim:VRNR2,nul-id@1@(.identification | map(.reply) | any(test(\"\\u0000VX_R2\"))) and (.identification_hex | any(test(\"^0d0a00\")))@"
"rejected@--download --json --port sim:VRNR2,drop-at=1000@1@.failed_step == {\"index\":3,\"type\":\"file\",\"description\":\"Download VRNR2FW.S37...\"} and (.modem_said | test(\"LOAD ERROR line [0-9]+: truncated record\")) and (.images[1].reply | test(\"LOAD ERROR\"))@"
"missing-image@--download --json --port sim:VRNR2@3@.image_check == {\"file\":\"VRNR2FW.S37\",\"path\":(.image_check.path),\"line\":null,\"fault\":\"no such file\"} and (has(\"failed_step\") | not) and (.images == []) and .started <= .ended and .host != \"\"@"
"advice-in-loader@--download --json --port sim:VRNR2,error=AT**0@1@.failed_step.index == 1 and (.advice | test(\"switch it off and on, then detect it again\"))@"
"advice-before-loader@--download --json --port sim:VRNR2,error=ATI119@1@.failed_step.index == 0 and (has(\"advice\") | not)@switch it off"
"success@--download --json --port sim:VRNR2@0@.success and (.images | map(.bytes == .bytes_sent) | all) and (.images[1].reply | test(\"programmed\")) and (has(\"failed_step\") | not)@"
)

row() {
    local r name args rc filter never
    for r in "${ROWS[@]}"; do
        IFS='@' read -r name args rc filter never <<<"$r"
        [ "$name" = "$1" ] || continue
        # shellcheck disable=SC2086
        cmd $args
        case " $args " in
        *" --json "*) expect "$rc" "$filter" ;;
        *) [ "$RC" = "$rc" ] || fail "exit status $RC, not $rc: $(cat "$OUT")" ;;
        esac
        if [ -n "$never" ] && grep -qE -- "$never" "$ERR" "$OUT"; then
            fail "'$never' is said: $(grep -hE -- "$never" "$ERR" "$OUT")"
        fi
        return 0
    done
    return 1
}

case $CASE in
missing-image) rm -f "$RUN/VRNR2FW.S37" ;;
esac
if row "$CASE"; then
    echo PASS
    exit 0
fi

case $CASE in
empty-mapping)
    # A port set to nothing maps no device: in no list of devices (the
    # schema holds a device to a name), and why it is no port is told.
    (cd "$RUN" && FLASHDL_COM1= FLASHDL_COM2=none FLASHDL_COM3=none FLASHDL_COM4=none \
        "$FLASHDL" --download --json >"$OUT" 2>"$ERR")
    RC=$?
    expect 3 '.device == null and .ports == [] and (.reasons.COM1[0] | startswith("FLASHDL_COM1=: expected none")) and
              (.outcome == "No any COM port can be detect: " + .reasons.COM1[0])'
    ;;
log-refused)
    # An image's name (any model's, any case, in any folder), an image
    # under another name (a symbolic or a hard link), a folder, a device:
    # refused before anything is sent, the image unchanged.
    cp "$RUN/VRNR2FW.S37" "$E2E_TMP/before"
    mkdir -p "$RUN/sub"
    ln -s VRNR2FW.S37 "$RUN/run.log"
    ln "$RUN/VRNR2FW.S37" "$E2E_TMP/hard.log"
    # An image of another folder, through a link from this one.
    mkdir -p "$E2E_TMP/other" && cp "$RUN/VRNR2FW.S37" "$E2E_TMP/other/VRNR2FW.S37"
    ln -s "$E2E_TMP/other/VRNR2FW.S37" "$RUN/elsewhere.log"
    for log in VRNR2FW.S37 vrnr2fw.s37 sub/Boot2M01.s37 QLM2.S37 run.log "$E2E_TMP/hard.log" elsewhere.log "$RUN" /dev/null; do
        cmd --download --json --port sim:VRNR2 --log "$log"
        [ "$RC" = 2 ] || fail "--log $log: exit status $RC, not 2"
        [ -s "$OUT" ] && fail "--log $log: a record though nothing ran: $(cat "$OUT")"
        grep -qF -- "--log $log: " "$ERR" || fail "--log $log: not named on stderr"
        grep -q "Detect ATI3" "$ERR" && fail "--log $log: the run went on"
    done
    cmp "$RUN/VRNR2FW.S37" "$E2E_TMP/before" || fail "the image was changed"
    cmp "$E2E_TMP/other/VRNR2FW.S37" "$E2E_TMP/before" || fail "the other folder's image was changed"
    [ -e "$RUN/sub/Boot2M01.s37" ] && fail "a file was made under an image's name"
    # A new file and a trace that is there already are appended to.
    echo "kept" >"$E2E_TMP/old.trace"
    cmd --download --json --port sim:VRNR2 --log "$E2E_TMP/old.trace"
    expect 0 '.success'
    [ "$(head -n1 "$E2E_TMP/old.trace")" = kept ] || fail "the trace was truncated"
    # A trace that cannot be written whole (here a file-size limit) stops
    # where it failed, and that is said once; the run goes on.
    (cd "$RUN" && ulimit -f 4 && trap '' XFSZ &&
        exec "$FLASHDL" --download --json --port sim:VRNR2 --log "$E2E_TMP/full.trace" >"$OUT" 2>"$ERR")
    RC=$?
    expect 0 '.success'
    said="flashdl: trace file $E2E_TMP/full.trace: File too large: the trace stops here; the run goes on"
    [ "$(grep -cF "$said" "$ERR")" = 1 ] || fail "the trace's loss is not said once: $(grep -F 'trace file' "$ERR")"
    ;;
station-records)
    # A missing device, a busy one, a program that cannot start and one that
    # dies before its record: one record each, naming its device and why.
    start_modem VRNR2
    # A program that holds the device as a terminal program does: open and locked.
    (exec 9<>"$TTY" && flock 9 && exec sleep 300) >/dev/null 2>&1 &
    HOLDER=$!
    E2E_PIDS+=($HOLDER)
    until_true 10 sh -c "! flock -n '$TTY' true" || fail "the pty was not locked"
    station --results "$E2E_TMP/runs.jsonl" "$E2E_TMP/no-such-tty" "$TTY"
    [ "$RC" = 1 ] || fail "exit status $RC, not 1"
    expect_valid "$E2E_TMP/runs.jsonl"
    [ "$(wc -l <"$E2E_TMP/runs.jsonl")" = 2 ] || fail "not 2 records: $(cat "$E2E_TMP/runs.jsonl")"
    record_of "$E2E_TMP/no-such-tty" '(.reasons.COM1 | any(test("missing: no such device"))) and (.success | not)'
    # Only the holder is named: the modem at the pty's far end is no user of it.
    record_of "$TTY" '(.reasons.COM1 | any(test("busy: in use by sleep \\(pid [0-9]+\\); "))) and (.success | not)'
    # The man page's own query names both.
    [ "$(jq -r 'select(.success | not) | .device' "$E2E_TMP/runs.jsonl" | grep -c null)" = 0 ] || fail "a device is null"
    # Each child's lines on stderr are under its device, its box's line too
    # (which names none itself): every child calls its port COM1.
    for d in "$E2E_TMP/no-such-tty" "$TTY"; do
        grep -qxF "$d: flashdl: box \"Error Message\": No any COM port can be detect -> OK" "$E2E_TMP/station.err" ||
            fail "$d: its box's line is not under its name: $(cat "$E2E_TMP/station.err")"
    done
    grep -v "^$E2E_TMP/no-such-tty: \|^$TTY: " "$E2E_TMP/station.err" | grep "^flashdl: " &&
        fail "a child's line under no device"
    kill "$HOLDER"
    printf '#!/bin/sh\nkill -KILL $$\n' >"$E2E_TMP/dies"
    chmod +x "$E2E_TMP/dies"
    for program in "$E2E_TMP/no-such-program" "$E2E_TMP/dies"; do
        rm -f "$E2E_TMP/runs.jsonl"
        FLASHDL_PROGRAM=$program station --results "$E2E_TMP/runs.jsonl" sim:VRNR2 sim:QLM2
        [ "$RC" = 1 ] || fail "$program: exit status $RC, not 1"
        expect_valid "$E2E_TMP/runs.jsonl"
        [ "$(jq -r .device "$E2E_TMP/runs.jsonl" | sort | tr '\n' ' ')" = "sim:QLM2 sim:VRNR2 " ] ||
            fail "$program: not one record a device: $(cat "$E2E_TMP/runs.jsonl")"
        jq -e 'select(.success) | true' "$E2E_TMP/runs.jsonl" >/dev/null && fail "$program: a record says success"
    done
    ;;
closed-std)
    # Started with stdin and stdout closed (and stderr too): the station's
    # own lines go nowhere, never into the results file.
    rm -f "$E2E_TMP/runs.jsonl"
    (cd "$RUN" && FLASHDL_PROGRAM=$(realpath "$FLASHDL") exec "$FLASHDL_STATION" --results "$E2E_TMP/runs.jsonl" \
        sim:VRNR2 <&- >&- 2>"$E2E_TMP/station.err")
    RC=$?
    (cd "$RUN" && FLASHDL_PROGRAM=$(realpath "$FLASHDL") exec "$FLASHDL_STATION" --results "$E2E_TMP/runs.jsonl" \
        sim:VRNR2 <&- >&- 2>&-)
    RC=$RC,$?
    [ "$RC" = 0,0 ] || fail "exit status $RC, not 0 for both: $(cat "$E2E_TMP/station.err")"
    [ "$(wc -l <"$E2E_TMP/runs.jsonl")" = 2 ] || fail "not the two records alone: $(cat "$E2E_TMP/runs.jsonl")"
    expect_valid "$E2E_TMP/runs.jsonl"
    ;;
stdout-full)
    # Standard output that cannot be written: said on stderr, with where the
    # records are, or how to keep them; exit status 1.
    quick=$E2E_TMP/no-such-tty
    for results in "" "$E2E_TMP/runs.jsonl"; do
        rm -f "$E2E_TMP/runs.jsonl"
        (cd "$RUN" && FLASHDL_PROGRAM=$(realpath "$FLASHDL") "$FLASHDL_STATION" ${results:+--results "$results"} \
            "$quick" >/dev/full 2>"$E2E_TMP/station.err")
        RC=$?
        [ "$RC" = 1 ] || fail "exit status $RC, not 1"
        grep -qF "flashdl-station: standard output: No space left on device: the station's lines and its table are lost" \
            "$E2E_TMP/station.err" || fail "the lost lines are not said: $(cat "$E2E_TMP/station.err")"
        if [ -n "$results" ]; then
            grep -qF "the records are in --results $results" "$E2E_TMP/station.err" || fail "not where the records are"
            expect_valid "$results"
        else
            grep -qF "keep the records with --results FILE" "$E2E_TMP/station.err" || fail "not how to keep the records"
        fi
    done
    ;;
results-full)
    # Every record lost is said, naming the file, after the devices ended.
    FLASHDL_PROGRAM=$(realpath "$FLASHDL") station --results /dev/full sim:VRNR2 sim:VRNR2,silent
    [ "$RC" != 0 ] || fail "exit status 0 though no record was written"
    grep -qF "flashdl-station: --results /dev/full: No space left on device" "$E2E_TMP/station.err" ||
        fail "the lost records are not said"
    grep -qE "^sim:VRNR2 .* ok " "$E2E_TMP/station.out" || fail "the good device did not end as it would"
    # Records are appended: an image (by its name or through a link), a
    # folder or a device other than null's kind is refused before any
    # modem starts, and the image stays as it was.
    cp "$RUN/VRNR2FW.S37" "$E2E_TMP/before"
    ln -s VRNR2FW.S37 "$RUN/runs.jsonl"
    mkdir -p "$E2E_TMP/away" && cp "$RUN/VRNR2FW.S37" "$E2E_TMP/away/VRNR2FW.S37"
    ln -s "$E2E_TMP/away/VRNR2FW.S37" "$RUN/away.jsonl"
    for results in VRNR2FW.S37 runs.jsonl away.jsonl "$RUN" /dev/ptmx; do
        FLASHDL_PROGRAM=$(realpath "$FLASHDL") station --results "$results" sim:VRNR2
        [ "$RC" = 2 ] || fail "--results $results: exit status $RC, not 2"
        grep -qF -- "--results $results: " "$E2E_TMP/station.err" || fail "--results $results: not named on stderr"
        grep -qF "no modem was started" "$E2E_TMP/station.err" || fail "--results $results: not said that nothing started"
        [ -s "$E2E_TMP/station.out" ] && fail "--results $results: the station went on: $(cat "$E2E_TMP/station.out")"
    done
    cmp "$RUN/VRNR2FW.S37" "$E2E_TMP/before" || fail "the image was changed"
    cmp "$E2E_TMP/away/VRNR2FW.S37" "$E2E_TMP/before" || fail "the other folder's image was changed"
    ;;
log-two-runs)
    # Two runs appended to one log: each under a header of its UTC date and
    # time, the version and its command line (escaped), its lines counted
    # from that header.
    log=$E2E_TMP/two.trace
    cmd --detect --json --port sim:VRNR2 --log "$log"
    expect 0 '.success'
    cmd --detect --json --port 'sim:VRNR2,error=AT**0' --log "$log"
    expect 0 '.success'
    version=$(jq -r .flashdl_version "$OUT")
    mapfile -t headers < <(grep -n '^==== ' "$log")
    [ "${#headers[@]}" = 2 ] || fail "not two headers: ${headers[*]}"
    pattern="^[0-9]+:==== [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z flashdl $version: [^ ]*flashdl --detect --json --port"
    for h in "${headers[@]}"; do
        [[ $h =~ $pattern ]] || fail "a header without its date, version or command: $h"
    done
    [[ ${headers[1]} == *'--port "sim:VRNR2,error=AT**0" --log '* ]] || fail "the command line not escaped: ${headers[1]}"
    [ "${headers[0]%%:*}" = 1 ] || fail "the log does not start with a header"
    # The first stamped line after each header is at 0, the stamps grow.
    for h in "${headers[@]}"; do
        n=${h%%:*}
        first=$(sed -n "$((n + 1))p" "$log")
        [[ $first == "[   0.0"* ]] || fail "the run after header $n does not start at 0: $first"
    done
    grep -qx '\[ *[0-9.]*\] exit 0' <(sed -n "${headers[1]%%:*},\$p" "$log") || fail "the second run's end is not under its header"
    grep -q -- "--log FILE *the trace, appended to FILE" <("$FLASHDL" --help | tr '\n' ' ' | tr -s ' ') || fail "--help does not say --log appends"
    ;;
odd-device)
    # A device's name is not ours: on every line it is shown with its
    # control bytes escaped, and the record keeps it as it is.
    start_modem VRNR2
    odd=$(printf '%s/a\033[31mRED\nline2\001' "$E2E_TMP")
    ln -s "$(readlink "$TTY")" "$odd"
    cmd --download --json --port "$odd"
    expect 0 '.success and (.device | test("\u001b\\[31mRED\nline2\u0001$"))'
    grep -q $'\033' "$ERR" && fail "an escape byte reached stderr"
    grep -q '^line2' "$ERR" && fail "the name's line end broke a line of stderr"
    grep -qF 'COM1 ('"$E2E_TMP"'/a\x1B[31mRED\nline2\x01): Download VRNR2FW.S37' "$ERR" || fail "the escaped name is not on stderr"
    cmd --detect --port "$odd"
    [ "$RC" = 0 ] || fail "--detect: exit status $RC, not 0"
    grep -qF 'identified: COM1 ('"$E2E_TMP"'/a\x1B[31mRED\nline2\x01)' "$OUT" || fail "the result line is not escaped: $(cat -v "$OUT")"
    # The success recorded is the modem's: both images whole in it.
    expect_both_images "through the oddly named link"
    ;;
streams-gone)
    # A reader of stderr that goes halfway (a `| head`, a dropped ssh): the
    # download still ends, and its record is whole on stdout.
    (cd "$RUN" && exec "$FLASHDL" --download --json --port sim:VRNR2 2> >(head -c 1 >/dev/null) >"$OUT")
    RC=$?
    expect 0 '.success and (.images | map(.bytes == .bytes_sent) | all)'
    # A reader of stdout that has gone: the record is lost, and that is said.
    (cd "$RUN" && exec "$FLASHDL" --download --json --port sim:VRNR2 2>"$ERR") | true
    RC=${PIPESTATUS[0]}
    [ "$RC" = 1 ] || fail "stdout gone: exit status $RC, not 1"
    grep -qF "flashdl: standard output: Broken pipe: the record is lost" "$ERR" || fail "the lost record is not said: $(tail -n 2 "$ERR")"
    for program in "$FLASHDL" "$FLASHDL_STATION"; do
        for what in --help --version; do
            "$program" $what >/dev/full 2>"$ERR"
            RC=$?
            [ "$RC" = 1 ] || fail "${program##*/} $what into /dev/full: exit status $RC, not 1"
            grep -qF "${program##*/}: standard output: No space left on device: the ${what#--} is not all there" "$ERR" ||
                fail "${program##*/} $what into /dev/full: not said: $(cat "$ERR")"
        done
    done
    ;;
progress-off-tty)
    # Off a terminal, each image's last progress line says it went whole,
    # before the next step's text, and the success comes after both.
    cmd --download --port sim:VRNR2
    [ "$RC" = 0 ] || fail "exit status $RC, not 0"
    for image in BOOT2M01.S37 VRNR2FW.S37; do
        size=$(stat -c %s "$RUN/$image")
        last=$(grep -E "^COM1 \(sim:VRNR2\): $image [0-9]+ of " "$ERR" | tail -n 1)
        case $last in
        *": $image $size of $size bytes (100%), sent in "*"; waiting for the modem's answer (limit in "*" s)") ;;
        *) fail "$image: the last progress line is not the whole image: '$last'" ;;
        esac
    done
    whole=$(grep -n "VRNR2FW.S37 .* (100%)" "$ERR" | cut -d: -f1)
    success=$(grep -n "Modem Download Success!!" "$ERR" | cut -d: -f1)
    [ -n "$whole" ] && [ -n "$success" ] && [ "$whole" -lt "$success" ] || fail "the whole image's line is not before the success"
    grep -q "s left" "$ERR" && grep -qv "about [0-9]* s left" <(grep "s left" "$ERR") && fail "a time left that is not an estimate"
    ;;
advice-station)
    # The children's records carry the advice, and a failure before the
    # loader's step none; without --json the result's line says it too.
    station --results "$E2E_TMP/runs.jsonl" sim:VRNR2,error=AT**0 sim:VRNR2,error=ATI119
    [ "$RC" = 1 ] || fail "exit status $RC, not 1"
    expect_valid "$E2E_TMP/runs.jsonl"
    record_of 'sim:VRNR2,error=AT**0' '.failed_step.index == 1 and (.advice | test("switch it off and on"))'
    record_of 'sim:VRNR2,error=ATI119' '.failed_step.index == 0 and (has("advice") | not)'
    cmd --download --port 'sim:VRNR2,error=AT**0'
    [ "$RC" = 1 ] || fail "exit status $RC, not 1"
    grep -qE '^failed: .*Error result code .*; the modem may be left in its loader: switch it off and on' "$OUT" ||
        fail "the result does not advise: $(cat "$OUT")"
    grep -qF 'flashdl: COM1 (sim:VRNR2,error=AT**0): the modem may be left in its loader' "$ERR" ||
        fail "stderr does not advise"
    ;;
station-made-records)
    # A flashdl killed once the modem's loader has its boot image (the
    # child is in that step or the next, past the loader's start), and one
    # that ends 2 with its reason on stderr: the records made for them keep
    # what the station knew (the model and step from the events, the
    # loader's advice, the last line on stderr), and stay valid.
    start_modem VRNR2
    (cd "$RUN" && FLASHDL_PROGRAM=$(realpath "$FLASHDL") exec "$FLASHDL_STATION" --results "$E2E_TMP/runs.jsonl" \
        "$TTY" >"$E2E_TMP/station.out" 2>"$E2E_TMP/station.err") &
    STATION_PID=$!
    E2E_PIDS+=($STATION_PID)
    until_true 60 grep -qF "loader waits for the flash image" "$E2E_TMP/modem.log" || fail "the firmware did not start"
    CHILD=$(ps -o pid= --ppid "$STATION_PID" | tr -d ' ')
    [ -n "$CHILD" ] || fail "no flashdl under the station"
    kill -KILL "$CHILD"
    wait_for "$STATION_PID" 60 flashdl-station
    [ "$RC" = 1 ] || fail "exit status $RC, not 1"
    expect_valid "$E2E_TMP/runs.jsonl"
    record_of "$TTY" '.model == "VRNR2" and .failed_step.index >= 2 and (.advice | test("switch it off and on"))
                      and (.outcome | test("ended by .* and left no record; it said last: "))'
    printf '#!/bin/sh\necho "flashdl: --log /x/y.log: cannot make it; nothing sent" >&2\nexit 2\n' >"$E2E_TMP/refuses"
    chmod +x "$E2E_TMP/refuses"
    rm -f "$E2E_TMP/runs.jsonl"
    FLASHDL_PROGRAM=$E2E_TMP/refuses station --results "$E2E_TMP/runs.jsonl" sim:VRNR2
    [ "$RC" = 1 ] || fail "exit status $RC, not 1"
    expect_valid "$E2E_TMP/runs.jsonl"
    record_of sim:VRNR2 '.outcome | endswith("status 2 and left no record; it said last: flashdl: --log /x/y.log: cannot make it; nothing sent")'
    ;;
log-dir-gone)
    # The --log-dir goes while the station runs (the first child takes it
    # away): the next modem is not started without the log it was asked
    # for, and that is said as the station's trouble, not the modem's.
    printf '#!/bin/sh\nrm -rf "%s"\nexit 1\n' "$E2E_TMP/logs" >"$E2E_TMP/takes-logs"
    chmod +x "$E2E_TMP/takes-logs"
    mkdir "$E2E_TMP/logs"
    FLASHDL_PROGRAM=$E2E_TMP/takes-logs station --jobs 1 --log-dir "$E2E_TMP/logs" --results "$E2E_TMP/runs.jsonl" \
        sim:VRNR2 sim:VRNR2,silent
    [ "$RC" = 1 ] || fail "exit status $RC, not 1"
    expect_valid "$E2E_TMP/runs.jsonl"
    record_of sim:VRNR2,silent '.success == false and (.outcome | test("^flashdl was not started: --log-dir .*/logs: cannot make its log .*: No such file or directory; make the folder again.*run the station again for this device$"))'
    grep -qE "^sim:VRNR2,silent .* not started " "$E2E_TMP/station.out" || fail "the table does not say not started: $(cat "$E2E_TMP/station.out")"
    grep -qF "0 of 2 devices flashed, 1 not started" "$E2E_TMP/station.out" ||
        fail "the totals do not count it apart: $(cat "$E2E_TMP/station.out")"
    ;;
results-lost-at-once)
    # A record that cannot be written is said when its device ends, while
    # the others still run: each record is flushed then, and a write that
    # fails only at that flush would otherwise be said late or not at all.
    # The missing device ends at once, the silent modem seconds later.
    quick=$E2E_TMP/no-such-tty slow=sim:VRNR2,silent
    # /dev/full: the loss is said between the two devices' outcome lines.
    (cd "$RUN" && FLASHDL_PROGRAM=$(realpath "$FLASHDL") "$FLASHDL_STATION" --results /dev/full "$quick" "$slow" \
        >"$E2E_TMP/station.all" 2>&1)
    RC=$?
    [ "$RC" != 0 ] || fail "exit status 0 though no record was written"
    said=$(grep -nF -- "--results /dev/full: No space left on device" "$E2E_TMP/station.all" | cut -d: -f1)
    slow_ended=$(grep -nE "^$slow: .*FAILED" "$E2E_TMP/station.all" | cut -d: -f1)
    [ -n "$said" ] && [ -n "$slow_ended" ] || fail "no loss said, or no end of $slow: $(cat "$E2E_TMP/station.all")"
    [ "$said" -lt "$slow_ended" ] || fail "the loss was said only after every device ended: $(cat "$E2E_TMP/station.all")"
    # A pipe whose reader leaves after the first record: the second record's
    # write is refused, and said; the first arrived whole.
    rm -f "$E2E_TMP/first.jsonl"
    FLASHDL_PROGRAM=$(realpath "$FLASHDL") station --results >(read -r line && printf '%s\n' "$line" >"$E2E_TMP/first.jsonl") \
        "$quick" "$slow"
    [ "$RC" != 0 ] || fail "exit status 0 though a record was lost"
    grep -qE "^flashdl-station: --results /dev/fd/[0-9]+: Broken pipe" "$E2E_TMP/station.err" ||
        fail "the record lost to the closed pipe is not said"
    expect_valid "$E2E_TMP/first.jsonl"
    [ "$(jq -r .device "$E2E_TMP/first.jsonl")" = "$quick" ] || fail "the first record is not $quick's: $(cat "$E2E_TMP/first.jsonl")"
    ;;
sigint-early)
    # SIGINT once ATI3 has gone to COM1: the record names the port it went to.
    start_download --port sim:VRNR2,latency=3000
    wait_trace 20 'tx COM1 "ATI3\r\n"'
    kill -INT "$FLASHDL_PID"
    wait_download
    expect 130 '.port == "COM1" and .device == "sim:VRNR2,latency=3000" and .signal == "SIGINT"
                and .identification[0].command == "ATI3\r\n" and .failed_step.index == 0'
    ;;
rejected-pty)
    # The case rejected over a modem on a pty: the line drops bytes of the
    # firmware, the modem answers LOAD ERROR, and the record holds that
    # answer as it does in-process. The step waits for its success reply up
    # to its 90 s limit; the operator's STOP (SIGINT) ends it once flashdl
    # has read the answer, which the record must then hold. Each side is
    # told apart: the modem's log says what it answered, the trace what
    # flashdl received.
    start_modem VRNR2,drop-at=1000
    start_download --port "$TTY"
    rejected() { grep -q 'image into flash dropped: .*   < ' "$E2E_TMP/modem.log"; }
    until_true 30 rejected || fail "the modem did not reject the firmware: $(cat "$E2E_TMP/modem.log")"
    answer=$(sed -n 's/^.*image into flash dropped: .*   < //p' "$E2E_TMP/modem.log")
    why=$(sed -n 's/^.*image into flash dropped: \(line [0-9]*: [a-z ]*\)   < .*$/\1/p' "$E2E_TMP/modem.log")
    [ -n "$why" ] || fail "the modem's rejection names no line: $(cat "$E2E_TMP/modem.log")"
    # What the trace shows flashdl read in the firmware's step, its reads
    # put together (escaped byte by byte, as the modem's log is).
    received() { trace_after 'pane 1 "Download VRNR2FW.S37..."' | sed -n 's/^\[[ 0-9.]*\] rx COM1 "\(.*\)"$/\1/p' | tr -d '\n'; }
    heard() { received | grep -qF -- "$answer"; }
    until_true 10 heard || fail "the modem answered $answer, and flashdl did not receive it within 10 s: '$(received)'"
    kill -INT "$FLASHDL_PID"
    wait_for "$FLASHDL_PID" 30 flashdl
    echo "flashdl -> $RC"
    tail -n 5 "$ERR" | sed 's/^/  | /'
    expect 130 ".signal == \"SIGINT\" and .device == \"$TTY\"
                and .failed_step == {\"index\":3,\"type\":\"file\",\"description\":\"Download VRNR2FW.S37...\"}
                and .modem_said == \"\\r\\nLOAD ERROR $why\\r\\n\" and .images[1].reply == .modem_said"
    ;;
image-changed)
    # The firmware changes on disk while it is sent: the digest is of the
    # bytes read and sent, not of the file as it was when its step began.
    make_image --data 80000 VRNR2FW.S37
    mkdir -p "$E2E_TMP/other"
    (cd "$E2E_TMP/other" && "$FLASHDL_IMAGE" --data 80000 --seed 2 VRNR2FW.S37 >/dev/null) || fail "flashdl-image"
    size=$(stat -c %s "$RUN/VRNR2FW.S37")
    [ "$(stat -c %s "$E2E_TMP/other/VRNR2FW.S37")" = "$size" ] || fail "the two images differ in size"
    before=$(sha256sum <"$RUN/VRNR2FW.S37" | cut -d' ' -f1)
    start_download --port sim:VRNR2
    wait_trace 30 'pane 1 "Download VRNR2FW.S37..."'
    # Its last quarter, read long after the first chunk, replaced in place
    # from a record's start.
    at=$(head -n $(($(wc -l <"$RUN/VRNR2FW.S37") * 3 / 4)) "$RUN/VRNR2FW.S37" | wc -c)
    dd if="$E2E_TMP/other/VRNR2FW.S37" of="$RUN/VRNR2FW.S37" bs=1 skip=$at seek=$at conv=notrunc status=none
    after=$(sha256sum <"$RUN/VRNR2FW.S37" | cut -d' ' -f1)
    [ "$before" != "$after" ] || fail "the change changed nothing"
    wait_download
    expect 0 '.success'
    got=$(jq -r '.images[] | select(.name == "VRNR2FW.S37") | .sha256' "$OUT")
    [ "$got" = "$after" ] || fail "sha256 $got: not of the bytes sent ($after; the file at its step's start was $before)"
    ;;
*)
    fail "no case $CASE"
    ;;
esac
echo PASS
