#!/bin/bash
# flashdl-cli.exe under Wine: one case of the table below a run, as a script
# or a flashing station runs it: no terminal (a session of its own, stdin
# from /dev/null), stdout and stderr to files, and the exit status read.
#   cli.sh CASE WINE_DIR FLASHDL_CLI FLASHDL_MODEM FLASHDL_IMAGE MODEMLINES [FLASHDL]
# Cases:
#   download  VRN-R2 on COM12, --port COM12: exit 0, a JSON record of
#             success whose images' digests are the files', and a modem that
#             holds both images whole. Then the Linux program's download on
#             a modem of its own: its record is the same, field by field, but
#             for the times, the host, the device names, the reasons and the
#             simulator's verdict.
#   missing   the firmware image is not in the folder: exit 1, the record's
#             outcome the system's failure, the file named on stderr.
#   noport    every port none: exit 3, "No any COM port can be detect".
#   badarg    --port COM0: exit 2, nothing on stdout, the option on stderr.
#   gone      COM1 is the prefix's COM1, which opens (it leads to /dev/null)
#             but is no serial port, as an adapter pulled out after its
#             mapping: exit 3 and its reason on stderr, once.
#   sigint    SIGINT mid-image, sent to the process itself (started without
#             a terminal, as CI starts it): Wine hands it to the console
#             handler as Ctrl-C, which presses STOP: exit 130, the record
#             written, no success, the advice to switch the modem off and
#             on. Then the modem switched off and on (a new
#             modem on the same link): the next run has the port and succeeds.
#   sigbreak  the same with Ctrl-Break: exit 149, the signal SIGBREAK. Wine
#             raises no Ctrl-Break of its own (its GenerateConsoleCtrlEvent
#             does Ctrl-C only, and a program started without a terminal
#             has no console): ctrl-break.exe starts the program and hands
#             it the event as Windows does, on a thread at CtrlRoutine, when
#             it is itself sent SIGINT.
#   readme    the .cmd of README.txt (beside flashdl-cli.exe, on COM12 for
#             its COM7) under Wine's cmd.exe: cmd waits for the program and
#             reads its %ERRORLEVEL%: a success said, then, with the port
#             gone, "Nothing was sent" and the reason in flashdl-ports.txt.
# Windows needs no display for the hidden window; Wine does (without one its
# button class cannot be created), so the cases run under the fixture's own.
set -u
CASE=$1 WINE_DIR=$2 FLASHDL_CLI=$3 FLASHDL_MODEM=$4 FLASHDL_IMAGE=$5 MODEMLINES=$6 LINUX_FLASHDL=${7:-}
FLASHDL=$FLASHDL_CLI
HERE=$(dirname "$0")
. "$HERE/../e2e/lib.sh"
. "$HERE/lib.sh"
FLASHDL_CLI=$(realpath "$FLASHDL_CLI") MODEMLINES=$(realpath "$MODEMLINES")

need_wine
[ -f "$FLASHDL_CLI" ] || fail "no $FLASHDL_CLI: make build-win makes it"
[ -f "$WINEPREFIX/.flashdl-prefix" ] || fail "no prefix in $WINE_DIR: the wine_prefix test makes it"
command -v jq >/dev/null || fail "jq is not installed (Debian: jq)"
start_display
check_ports

# The server in this session's foreground, as lib.sh explains.
wineserver -f -p >"$E2E_TMP/wineserver.log" 2>&1 &
WINESERVER_PID=$!
E2E_PIDS+=($WINESERVER_PID)

# start_cli COM1 COM2 COM3 COM4 ARGS...: flashdl-cli.exe in the folder of
# images with FLASHDL_COM1..4 (- leaves one unset), in the background:
# $CLI_PID, its stdout in $OUT, its stderr in $ERR. With $CLI_VIA, that
# program starts it.
CLI_VIA=
start_cli() {
    local mapping=(env) n v
    for n in 1 2 3 4; do
        v=$1
        shift
        if [ "$v" = - ]; then mapping+=(-u FLASHDL_COM$n); else mapping+=(FLASHDL_COM$n="$v"); fi
    done
    OUT=$E2E_TMP/out.json ERR=$E2E_TMP/err.txt TRACE=$ERR
    mkdir -p "$E2E_TMP/run"
    (cd "$E2E_TMP/run" && FLASHDL_MODEMLINES=$E2E_TMP/lines LD_PRELOAD=$MODEMLINES \
        exec setsid "${mapping[@]}" wine ${CLI_VIA:+"$CLI_VIA"} "$FLASHDL_CLI" "$@" </dev/null >"$OUT" 2>"$ERR") &
    CLI_PID=$!
    E2E_PIDS+=($CLI_PID)
}

# wait_cli SECONDS: the program's end; $STATUS its exit status.
wait_cli() {
    gone() { ! kill -0 "$CLI_PID" 2>/dev/null; }
    until_true "$1" gone || fail "flashdl-cli.exe did not end within $1 s"
    wait "$CLI_PID"
    STATUS=$?
    echo "exit $STATUS; stderr:"
    tr -d '\r' <"$ERR"
}

# run_cli SECONDS COM1 COM2 COM3 COM4 ARGS...
run_cli() {
    local limit=$1
    shift
    start_cli "$@"
    wait_cli "$limit"
}

# The record as the schema the package ships says it must be.
SCHEMA=$HERE/../../schema/flashdl-record.schema.json
expect_schema() {
    python3 "$HERE/../support/validate_record.py" "$SCHEMA" "$OUT" || fail "the record fails the schema: $(cat "$OUT")"
}
expect_status() {
    [ "$STATUS" = "$1" ] || fail "exit status $STATUS, not $1: $(cat "$OUT")"
    [ "$1" = 2 ] || ! grep -q '^{' "$OUT" || expect_schema
}
# field JQ: a field of the record.
field() { jq -r "$1" "$OUT" 2>/dev/null || fail "stdout is not one JSON object: $(cat "$OUT")"; }
expect_field() {
    local got
    got=$(field "$1")
    [ "$got" = "$2" ] || fail "$1 is '$got', not '$2' in $(cat "$OUT")"
}
# The record's digest of each image is the file's own.
expect_digests() {
    local name
    for name in "$@"; do
        expect_field ".images[] | select(.name == \"$name\") | .sha256" \
            "$(sha256sum "$E2E_TMP/run/$name" | cut -d' ' -f1)"
    done
}
told_once() {
    local n
    n=$(tr -d '\r' <"$ERR" | grep -cF -- "$1")
    [ "$n" = 1 ] || fail "stderr has '$1' $n times, not once"
}

case $CASE in
download)
    make_image BOOT2M01.S37 3000
    make_image VRNR2FW.S37 3000
    start_modem VRNR2
    ln -sfn "$TTY" "$WINE_COM12"
    ln -sfn /dev/null "$WINE_COM1"
    run_cli 120 - - - - --download --port COM12 --json
    expect_status 0
    expect_field .success true
    expect_field .port COM1
    expect_field .device COM12
    expect_field .model VRNR2
    expect_field .outcome 'Modem Download Success!!'
    expect_field '.images | length' 2
    expect_digests BOOT2M01.S37 VRNR2FW.S37
    tr -d '\r' <"$ERR" | grep -qE ': VRNR2FW.S37 3000 of 3000 bytes \(100%\), sent in [0-9]+ s; waiting for the modem' ||
        fail "no whole-image progress line of the firmware"
    expect_both_images
    [ -n "$LINUX_FLASHDL" ] || fail "no Linux flashdl to compare the record with"
    cp "$OUT" "$E2E_TMP/windows.json"
    start_modem VRNR2
    (cd "$E2E_TMP/run" && "$LINUX_FLASHDL" --download --port "$TTY" --json >"$E2E_TMP/linux.json" 2>"$E2E_TMP/linux.err") ||
        fail "the Linux download: $(cat "$E2E_TMP/linux.err")"
    expect_both_images "from the Linux program"
    # An image's step ends on the text it waits for ("programmed"); the
    # line's end after it comes in that read or the next, as the paced
    # modem and the tick fall, on either system.
    same='del(.seconds, .started, .ended, .host, .device, .reasons, .simulator_verdict)
          | if .ports then .ports |= map(del(.device)) else . end
          | if .images then .images |= map(.reply |= sub("[\r\n]+$"; "")) else . end'
    diff <(jq -S "$same" "$E2E_TMP/linux.json") <(jq -S "$same" "$E2E_TMP/windows.json") >"$E2E_TMP/records.diff" ||
        fail "the Windows record differs from the Linux one (< Linux, > Windows): $(cat "$E2E_TMP/records.diff")"
    ;;
missing)
    make_image BOOT2M01.S37 3000
    start_modem VRNR2
    ln -sfn "$TTY" "$WINE_COM12"
    run_cli 120 - - - - --download --port COM12 --json
    expect_status 1
    expect_field .success false
    expect_field .outcome "Can't open file VRNR2FW.S37"
    tr -d '\r' <"$ERR" | grep -q '^flashdl: image file .*VRNR2FW.S37: no such file (looked for in ' ||
        fail "stderr does not name the missing image"
    ;;
noport)
    run_cli 60 none none none none --download --json
    expect_status 3
    expect_field .success false
    expect_field .outcome 'No any COM port can be detect'
    ;;
badarg)
    run_cli 60 none none none none --download --port COM0
    expect_status 2
    [ ! -s "$OUT" ] || fail "stdout holds '$(cat "$OUT")' after a wrong argument"
    tr -d '\r' <"$ERR" | grep -qF -- "flashdl-cli: --port COM0: expected a COM port by its number" ||
        fail "stderr does not say what --port takes"
    ;;
gone)
    ln -sfn /dev/null "$WINE_COM1"
    run_cli 60 - none none none --detect --json
    expect_status 3
    told_once 'flashdl: COM1 (COM1): gone: it opened, but '
    ;;
sigint | sigbreak)
    want_status=130 want_signal=SIGINT
    if [ "$CASE" = sigbreak ]; then
        want_status=149 want_signal=SIGBREAK CLI_VIA=$(dirname "$FLASHDL_CLI")/ctrl-break.exe
        [ -f "$CLI_VIA" ] || fail "no $CLI_VIA: make build-win makes it"
    fi
    make_image BOOT2M01.S37 3000
    make_image --data 16384 VRNR2FW.S37  # 41014 bytes: several seconds on the line
    start_modem VRNR2
    ln -sfn "$TTY" "$WINE_COM12"
    start_cli - - - - --download --port COM12 --json
    on_its_way() { tr -d '\r' <"$ERR" | grep -q 'VRNR2FW.S37 [1-9][0-9]* of 41014 bytes'; }
    until_true 60 on_its_way || fail "no part of the firmware went out: $(tr -d '\r' <"$ERR")"
    kill -INT "$CLI_PID"  # for sigbreak, ctrl-break.exe's: it hands the program a Ctrl-Break
    wait_cli 30
    expect_status $want_status
    expect_field .success false
    expect_field .signal $want_signal
    expect_field .port COM1
    expect_field '.images[] | select(.name == "VRNR2FW.S37") | .bytes' 41014
    # Stopped after the loader's step: switch the modem off and on, says it.
    expect_field '.advice | test("switch it off and on, then detect it again")' true
    tr -d '\r' <"$ERR" | grep -qF 'flashdl-cli: COM1 (COM12): the modem may be left in its loader' ||
        fail "stderr does not advise"
    expect_no_whole_firmware "after STOP"
    # Switched off and on: a modem of its own on the same link.
    CLI_VIA=
    make_image VRNR2FW.S37 3000
    start_modem VRNR2
    ln -sfn "$TTY" "$WINE_COM12"
    run_cli 120 - - - - --download --port COM12 --json
    expect_status 0
    tr -d '\r' <"$ERR" | grep -q busy && fail "the port was still held after the stopped run"
    expect_both_images "after the stopped run"
    ;;
readme)
    readme=$(dirname "$FLASHDL_CLI")/README.txt
    [ -f "$readme" ] || fail "no $readme: make build-win makes it"
    mkdir -p "$E2E_TMP/run"
    # The example's lines, as README.txt indents them, up to the end.
    tr -d '\r' <"$readme" | sed -n '/^A .cmd beside flashdl-cli.exe/,$p' | tail -n +3 | sed 's/^    //; s/COM7/COM12/' |
        sed 's/$/\r/' >"$E2E_TMP/run/flash.cmd"
    grep -q 'ERRORLEVEL' "$E2E_TMP/run/flash.cmd" || fail "README.txt has no .cmd that reads %ERRORLEVEL%"
    cp "$FLASHDL_CLI" "$E2E_TMP/run/"
    make_image BOOT2M01.S37 3000
    make_image VRNR2FW.S37 3000
    start_modem VRNR2
    ln -sfn "$TTY" "$WINE_COM12"
    cmd_run() {
        (cd "$E2E_TMP/run" && FLASHDL_MODEMLINES=$E2E_TMP/lines LD_PRELOAD=$MODEMLINES \
            exec setsid wine cmd /c flash.cmd </dev/null >"$E2E_TMP/cmd.out" 2>&1) &
        CLI_PID=$! OUT=$E2E_TMP/run/result.json ERR=$E2E_TMP/run/flashdl-ports.txt
        E2E_PIDS+=($CLI_PID)
        wait_cli 120
        tr -d '\r' <"$E2E_TMP/cmd.out"
    }
    cmd_run
    expect_status 0
    grep -q 'The modem has its new firmware.' "$E2E_TMP/cmd.out" || fail "the .cmd did not say the success"
    expect_field .success true
    expect_both_images
    ln -sfn /dev/null "$WINE_COM12"
    cmd_run
    expect_status 3
    grep -q 'Nothing was sent: see flashdl-ports.txt' "$E2E_TMP/cmd.out" || fail "the .cmd did not say nothing was sent"
    told_once 'flashdl: COM1 (\\.\COM12): gone: it opened, but '
    ;;
*) fail "no case $CASE" ;;
esac
kill "$WINESERVER_PID" 2>/dev/null
WINEDEBUG=-all wineserver -k 2>/dev/null
wait "$WINESERVER_PID" 2>/dev/null
echo PASS
