#!/bin/bash
# The real window after a failure once the modem's loader was started: the
# tooltip of the failure pane says to switch the modem off and on (traced
# as the pane's advice), the pane's own text stays the system's; after a
# failure before the loader's step it says nothing of the kind. The window
# and its trace begin with the run's header.
#   advice.sh FLASHDL FLASHDL_MODEM FLASHDL_IMAGE SCREENSHOT_DIR
set -u
FLASHDL=$1 FLASHDL_MODEM=$2 FLASHDL_IMAGE=$3 SHOTS=$4
. "$(dirname "$0")/lib.sh"

start_display
make_image BOOT2M01.S37 3000
make_image --data 2048 VRNR2FW.S37

for row in "ATI119 0" "AT**0 1"; do
    read -r failing advised <<<"$row"
    echo "--- the modem answers ERROR to $failing"
    start_modem "VRNR2,error=$failing"
    rm -f "$E2E_TMP/trace.txt"  # each window's trace of its own
    start_flashdl
    head -n 1 "$TRACE" | grep -qE '^==== [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z flashdl [^ ]+: ' ||
        fail "the trace does not start with the run's header: $(head -n 1 "$TRACE")"
    wait_trace 20 'pane 0 "COM1 : 2M VRN-R2 Modem"'
    wait_trace 10 'button 15 enabled'
    click 12
    wait_trace 20 'pane 1 "Error result code"'
    wait_since_click 10 'port COM1 closed'
    if [ "$advised" = 1 ]; then
        wait_since_click 10 'pane 1 advice "the modem may be left in its loader: switch it off and on, then detect it again'
        trace_after 'pane 1 advice' | grep -q '^\[[ 0-9.]*\] pane 1 "' && fail "the pane's text changed with the advice"
        screenshot advice
    else
        in_trace 'pane 1 advice' && fail "advice after a failure before the loader's step"
    fi
    click 14
    wait_exit
    stop_modem
done
echo "PASS"
