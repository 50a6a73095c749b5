#!/bin/bash
# STOP clicked while the firmware image is on its way: the run ends at once,
# the window returns to its idle state and the modem never gets the image
# whole.
#   stop.sh FLASHDL FLASHDL_MODEM FLASHDL_IMAGE SCREENSHOT_DIR
set -u
FLASHDL=$1 FLASHDL_MODEM=$2 FLASHDL_IMAGE=$3 SHOTS=$4
. "$(dirname "$0")/lib.sh"

start_display
make_image BOOT2M01.S37 3000
# Long enough to be mid-transfer for several seconds at 115200 baud.
make_image --data 65536 VRNR2FW.S37
start_modem VRNR2
start_flashdl

wait_trace 20 'pane 0 "COM1 : 2M VRN-R2 Modem"'
wait_trace 10 'button 15 enabled'
click 12
wait_trace 30 'pane 1 "Download VRNR2FW.S37..."'
# A chunk of the image has gone out.
sent() { trace_after 'pane 1 "Download VRNR2FW.S37..."' | grep -q 'pane 4 "Tx=0[0-9]*[1-9][0-9]* bytes'; }
until_true 20 sent || fail "no part of the image went out"
click 13

# STOP's idle state: the port closed, DOWNLOAD, EXIT and DETECT enabled,
# STOP disabled.
after_stop() { trace_after 'click 13'; }
idle() {
    local t
    t=$(after_stop)
    for want in 'port COM1 closed' 'button 12 enabled' 'button 13 disabled' 'button 14 enabled' 'button 15 enabled'; do
        grep -qF "$want" <<<"$t" || return 1
    done
}
until_true 10 idle || fail "the window did not return to its idle state after STOP"
screenshot stop
echo "screenshot: $SHOT"
in_trace 'Modem Download Success!!' && fail "the run reported success after STOP"

stop_modem
echo "modem: $SUMMARY"
case "$SUMMARY" in
*"flash intact"*) fail "the modem has the image whole after STOP: $SUMMARY" ;;
esac

click 14
wait_exit
echo "PASS"
