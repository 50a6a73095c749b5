#!/bin/bash
# flashdl.exe under Wine against the simulated modem on a pty: one case of
# the table below a run, DOWNLOAD clicked where the button is.
#   run.sh CASE WINE_DIR FLASHDL_EXE FLASHDL_MODEM FLASHDL_IMAGE MODEMLINES LAYOUT SCREENSHOT_DIR
# Cases:
#   srec  VRN-R2: a boot image and a firmware image of three chunks, both
#         S-records; the modem must hold both whole and have seen the
#         factory and modem resets that end the script.
#   hex   VRN-T0: one Intel HEX firmware image of three chunks, then the
#         restart in the boot monitor and the factory settings.
#   gone  VRN-R2 whose lines all drop (a pulled cable) while the firmware
#         is on its way: "MODEM OFFLINE", no success, no image in flash.
#   com12 VRN-R2 on an adapter's kind of COM number: the modem is COM12,
#         FLASHDL_COM1=COM12 makes it the program's COM1 (COM1 itself is no
#         serial port); COM2 is none, COM3 names a COM200 that the prefix
#         lacks and COM4 holds a value that is not a Windows port, the last
#         two told once each on stderr.
set -u
# COM1 unset is the prefix's COM1 itself; COM2..COM4 are never opened (Wine
# may give a COMn that the prefix maps to nothing some device of its own).
ports=(- none none none) want_told=()
CASE=$1 WINE_DIR=$2 FLASHDL_EXE=$3 FLASHDL_MODEM=$4 FLASHDL_IMAGE=$5 MODEMLINES=$6 LAYOUT=$7 SHOTS=$8
FLASHDL=$FLASHDL_EXE
HERE=$(dirname "$0")
. "$HERE/../e2e/lib.sh"
. "$HERE/lib.sh"
FLASHDL_EXE=$(realpath "$FLASHDL_EXE") MODEMLINES=$(realpath "$MODEMLINES") LAYOUT=$(realpath "$LAYOUT")

need_wine
[ -f "$FLASHDL_EXE" ] || fail "no $FLASHDL_EXE: make build-win makes it"
[ -f "$WINEPREFIX/.flashdl-prefix" ] || fail "no prefix in $WINE_DIR: the wine_prefix test makes it"
start_display
read_layout

case $CASE in
srec)
    model=VRNR2 id='COM1 : 2M VRN-R2 Modem'
    make_image BOOT2M01.S37 3000
    make_image --data 16384 VRNR2FW.S37  # 41014 bytes: 20000, 20000, 1014
    want_summary=$WHOLE_BOTH
    want_commands=('AT&F&W&W1' 'ATZ')
    ;;
hex)
    model=VRNT0 id='COM1 : T5 VRN-T0 Modem'
    make_image VRNT0FW.HEX 45000
    want_summary=$WHOLE_FIRMWARE_ONLY
    want_commands=('ATGM' 'AT&F&W&W1' 'ATZ')
    ;;
gone)
    model=VRNR2 id='COM1 : 2M VRN-R2 Modem'
    make_image BOOT2M01.S37 3000
    make_image --data 16384 VRNR2FW.S37
    ;;
com12)
    model=VRNR2 id='COM1 : 2M VRN-R2 Modem'
    make_image BOOT2M01.S37 3000
    make_image VRNR2FW.S37 3000
    want_summary=$WHOLE_BOTH
    want_commands=('AT&F&W&W1' 'ATZ')
    ports=(COM12 none COM200 /dev/ttyUSB0)
    want_told=('flashdl: COM3 (\\.\COM200): missing: no such port on this machine (Device Manager, Ports, lists them)'
        'flashdl: FLASHDL_COM4=/dev/ttyUSB0: expected none or a COM port by its number, such as COM7')
    ;;
*) fail "no case $CASE" ;;
esac

start_modem "$model"
start_wine_flashdl "${ports[@]}"
wait_pane 60 "pane 0 \"$id\""
measure_loop 2
screenshot "wine-idle-$CASE"
wine_click DOWNLOAD

if [ "$CASE" = gone ]; then
    wait_pane 30 'pane 1 "Download VRNR2FW.S37..."'
    going() { refresh_panes; trace_after 'pane 1 "Download VRNR2FW.S37..."' | grep -q 'pane 4 "Tx=0[0-9]*[1-9][0-9]* bytes'; }
    until_true 20 going || fail "no part of the firmware went out"
    : >"$LINES_FILE"
    wait_pane 20 'pane 1 "MODEM OFFLINE"'
    in_panes 'Modem Download Success!!' && fail "the run reported success after the modem went"
    screenshot wine-gone
    stop_wine
    expect_no_whole_firmware "after the modem went"
    echo PASS
    exit 0
fi

wait_pane 120 'pane 1 "Modem Download Success!!"'
screenshot "wine-download-$CASE"
stop_wine
stop_modem
echo "modem: $SUMMARY"
case "$SUMMARY" in
*"$want_summary") ;;
*) fail "the modem did not get every image whole: $SUMMARY" ;;
esac
# Each port's reason, once, however often the sweep and the run opened it.
for line in "${want_told[@]}"; do
    told=$(tr -d '\r' <"$RELAY" | grep -cxF -- "$line")
    [ "$told" = 1 ] || fail "stderr has '$line' $told times, not once: $(tr -d '\r' <"$RELAY" | grep '^flashdl:')"
done
# The script's last commands reached the modem, in order, after the images.
seen=$(sed -n 's/^\[ *[0-9.]*\] > \([^ ]*\) .*/\1/p' "$E2E_TMP/modem.log" | tail -n ${#want_commands[@]})
[ "$seen" = "$(printf '%s\n' "${want_commands[@]}")" ] ||
    fail "the modem's last commands were $(echo $seen), not ${want_commands[*]}"
echo PASS
