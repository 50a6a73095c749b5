#!/bin/bash
# A rehearsal through the real window: the images in the program's folder
# against the simulated VRN-R2 on COM1 (sim:), DOWNLOAD, EXIT; the verdict
# on stdout says the flash would hold them, and for a boot image with one
# bad record, which record it is.
#   rehearsal.sh FLASHDL FLASHDL_MODEM FLASHDL_IMAGE SCREENSHOT_DIR
set -u
FLASHDL=$1 FLASHDL_MODEM=$2 FLASHDL_IMAGE=$3 SHOTS=$4
. "$(dirname "$0")/lib.sh"

# rehearse OUTCOME: one run of flashdl on the simulated modem, DOWNLOAD until
# OUTCOME is in pane 1, then EXIT; $VERDICT is what it wrote on stdout.
rehearse() {
    rm -f "$E2E_TMP/trace.txt"
    start_flashdl sim:VRNR2,flash-ms=200 "$E2E_TMP/rehearsal.out"
    wait_trace 20 'pane 0 "COM1 : 2M VRN-R2 Modem"'
    wait_trace 10 'button 12 enabled'
    click 12
    wait_trace 30 "pane 1 \"$1\""
    wait_since_click 5 'button 14 enabled'
    click 14
    wait_exit
    VERDICT=$(cat "$E2E_TMP/rehearsal.out")
    echo "verdict: $VERDICT"
}

start_display
make_vrnr2_images 2048

rehearse "Modem Download Success!!"
case "$VERDICT" in
"flashdl: COM1 (sim:VRNR2,flash-ms=200): the flash would hold the images: BOOT2M01.S37 went whole into boot RAM ("*"the flash matches VRNR2FW.S37 byte for byte") ;;
*) fail "no verdict that the flash would hold the images: $VERDICT" ;;
esac

# One hex digit of the boot image's fifth line changed: its checksum fails.
bad=$(sed -n 5p "$E2E_TMP/run/BOOT2M01.S37" | tr -d '\r')
awk 'NR == 5 { c = substr($0, 15, 1); $0 = substr($0, 1, 14) (c == "0" ? "1" : "0") substr($0, 16) } { print }' \
    "$E2E_TMP/run/BOOT2M01.S37" >"$E2E_TMP/boot" && mv "$E2E_TMP/boot" "$E2E_TMP/run/BOOT2M01.S37"
spoilt=$(sed -n 5p "$E2E_TMP/run/BOOT2M01.S37" | tr -d '\r')
[ "$bad" != "$spoilt" ] || fail "the boot image was not changed"
rehearse "Time Out Error!!"
case "$VERDICT" in
*"the flash would NOT hold the images: BOOT2M01.S37 has a bad record at line 5 (bad checksum): \"$spoilt\"; the flash was not touched") ;;
*) fail "the verdict does not name line 5 of BOOT2M01.S37 ($spoilt): $VERDICT" ;;
esac
echo "PASS"
