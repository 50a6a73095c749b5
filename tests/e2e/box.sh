#!/bin/bash
# A modal box in the real window: DOWNLOAD with a modem of unknown model asks
# "WARNING" Yes/No; while it is up the main window takes no clicks, and the
# No button, clicked where it is drawn, answers it and no run starts. Then
# Escape does not close the main window, and its close box does.
#   box.sh FLASHDL FLASHDL_MODEM FLASHDL_IMAGE SCREENSHOT_DIR
set -u
FLASHDL=$1 FLASHDL_MODEM=$2 FLASHDL_IMAGE=$3 SHOTS=$4
. "$(dirname "$0")/lib.sh"

start_display
start_modem QLM  # answers no identification query
start_flashdl
wait_trace 20 'pane 0 "COM1 : UNKNOW MODEM"'
wait_trace 10 'button 15 enabled'

click 12
BOX=$(timeout -k 5 10 xdotool search --sync --onlyvisible --name '^WARNING$' 2>/dev/null | head -n1)
[ -n "$BOX" ] || fail "no WARNING box appeared"
eval "$(xdotool getwindowgeometry --shell "$BOX")"  # WIDTH, HEIGHT

# The main window is blocked while the box is up.
xdotool mousemove --window "$WIN" ${BUTTON_AT[4]} click 1
mkdir -p "$SHOTS"
import -window "$BOX" "$SHOTS/box.png" 2>/dev/null
in_trace 'click 4' && fail "the main window took a click while the box was up"

# Yes and No, 75x23 with 6 between them, centred 11 pixels above the bottom.
xdotool mousemove --window "$BOX" $((WIDTH / 2 + 3 + 37)) $((HEIGHT - 11 - 12)) click 1
wait_trace 10 'box "WARNING" "Current modem model type is UNKNOW\r\nyou must choose a correct modem model type first\r\ndownload now?\r\n" -> NO'
in_trace 'port COM1 open' && trace_after '-> NO' | grep -q 'port COM1 open' && fail "a run started after No"
stop_modem

# Escape, then a click: had Escape closed the window, the click would find none.
xdotool mousemove --window "$WIN" ${BUTTON_AT[4]} key Escape
click 4
in_trace 'close "Modem"' && fail "Escape closed the window"
"$X_CLOSE" "$WIN" || fail "x-close"
wait_trace 10 'close "Modem"'
wait_exit
echo "PASS"
