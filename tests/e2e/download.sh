#!/bin/bash
# A download through the real window: DOWNLOAD clicked where the button is,
# against the simulated VRN-R2 on a pty; the modem must hold both images
# whole, and EXIT ends the program.
#   download.sh FLASHDL FLASHDL_MODEM FLASHDL_IMAGE SCREENSHOT_DIR
set -u
FLASHDL=$1 FLASHDL_MODEM=$2 FLASHDL_IMAGE=$3 SHOTS=$4
. "$(dirname "$0")/lib.sh"

start_display
make_vrnr2_images 2048
start_modem VRNR2
start_flashdl

# The start-up detection finds the modem and leaves the window idle.
wait_trace 20 'pane 0 "COM1 : 2M VRN-R2 Modem"'
wait_trace 10 'button 15 enabled'
screenshot idle

click 12
wait_trace 60 'pane 1 "Modem Download Success!!"'
wait_since_click 5 'button 12 enabled'
screenshot download
echo "screenshot: $SHOT"

expect_both_images

click 14
wait_exit
echo "PASS"
