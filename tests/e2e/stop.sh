#!/bin/bash
# STOP clicked while the firmware image is on its way: the run ends at once,
# the window returns to its idle state and the modem never gets the image
# whole.
#   stop.sh FLASHDL FLASHDL_MODEM FLASHDL_IMAGE SCREENSHOT_DIR
set -u
FLASHDL=$1 FLASHDL_MODEM=$2 FLASHDL_IMAGE=$3 SHOTS=$4
. "$(dirname "$0")/lib.sh"

start_with_long_firmware
download_until_firmware_on_its_way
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

expect_no_whole_firmware "after STOP"

click 14
wait_exit
echo "PASS"
