#!/bin/bash
# The images' folder: `flashdl FOLDER` reads the images from FOLDER
# whatever the current folder is; the desktop entry's launch
# (--choose-folder) asks for the folder in the desktop's chooser, keeps the
# choice in $XDG_CONFIG_HOME/flashdl, and opens the chooser there next time;
# a cancelled chooser starts nothing; an image missing from FOLDER is told
# with FOLDER. The window's title stays the system's throughout (every
# window is found by it).
#   folder.sh FLASHDL FLASHDL_MODEM FLASHDL_IMAGE SCREENSHOT_DIR
set -u
FLASHDL=$1 FLASHDL_MODEM=$2 FLASHDL_IMAGE=$3 SHOTS=$4
. "$(dirname "$0")/lib.sh"

start_display
make_vrnr2_images 2048
mkdir -p "$E2E_TMP/elsewhere" "$E2E_TMP/empty" "$E2E_TMP/home"
# The chooser's own files (GTK's recent folders) and ours stay in the test.
export HOME=$E2E_TMP/home XDG_CONFIG_HOME=$E2E_TMP/config XDG_DATA_HOME=$E2E_TMP/data
# The images in the home folder, so that the path typed into the chooser is
# "~/run/": the chooser lists and watches every folder of a typed path to
# complete it, and a /tmp of thousands of entries that compilers beside the
# tests keep changing held it busy past the test's bound, keys untaken.
mv "$E2E_TMP/run" "$HOME/run"
IMAGES=$HOME/run
MODEM_IMAGES=$IMAGES
KEPT=$XDG_CONFIG_HOME/flashdl/last-folder

# run_flashdl ARGS...: flashdl started in $E2E_TMP/elsewhere (no images)
# with ARGS, COM1 the pty; its stdout and stderr in flashdl.log.
run_flashdl() {
    TRACE=$E2E_TMP/trace.txt
    rm -f "$TRACE"
    (cd "$E2E_TMP/elsewhere" && exec >"$E2E_TMP/flashdl.log" 2>&1 &&
        FLASHDL_COM1=$TTY FLASHDL_COM2=none FLASHDL_COM3=none FLASHDL_COM4=none FLASHDL_TRACE=$TRACE \
            exec "$FLASHDL" "$@") &
    FLASHDL_PID=$!
    E2E_PIDS+=($FLASHDL_PID)
}
find_window() {
    WIN=$(timeout -k 5 20 xdotool search --sync --onlyvisible --name '^Zorv Quilmo 56K Flash Download Utility' 2>/dev/null | head -n1)
    [ -n "$WIN" ] || fail "no window appeared: $(cat "$E2E_TMP/flashdl.log")"
}
# The chooser's dialog, focused for keys.
find_chooser() {
    CHOOSER=$(timeout -k 5 20 xdotool search --sync --onlyvisible --name '^flashdl: the folder of the image files$' 2>/dev/null | head -n1)
    [ -n "$CHOOSER" ] || fail "no folder chooser appeared: $(cat "$E2E_TMP/flashdl.log")"
    xdotool windowfocus --sync "$CHOOSER" || fail "the chooser cannot be focused"
}
# The folder the running program works in.
in_folder() { [ "$(readlink "/proc/$FLASHDL_PID/cwd")" = "$1" ]; }
download_whole() {
    wait_trace 20 'pane 0 "COM1 : 2M VRN-R2 Modem"'
    wait_trace 10 'button 15 enabled'
    click 12
    wait_trace 60 'pane 1 "Modem Download Success!!"'
    expect_both_images "$1"
    click 14
    wait_exit
}

echo "--- flashdl FOLDER, started in another folder"
start_modem VRNR2
run_flashdl "$IMAGES"
find_window
in_folder "$IMAGES" || fail "flashdl works in $(readlink "/proc/$FLASHDL_PID/cwd"), not $IMAGES"
download_whole "from the folder named"
[ ! -e "$KEPT" ] || fail "a folder named on the command line was kept as the chooser's"

echo "--- flashdl FOLDER without the images: the folder is told"
start_modem VRNR2
run_flashdl "$E2E_TMP/empty"
find_window
wait_trace 20 'button 15 enabled'
click 12
wait_trace 30 'pane 1 "Can'"'"'t open file BOOT2M01.S37"'
grep -qF "image file $E2E_TMP/empty/BOOT2M01.S37: no such file (looked for in $E2E_TMP/empty," "$E2E_TMP/flashdl.log" ||
    fail "the reason does not name the folder: $(cat "$E2E_TMP/flashdl.log")"
click 14
wait_exit
stop_modem

echo "--- the desktop's launch: the folder chosen"
start_modem VRNR2
run_flashdl --choose-folder
find_chooser
WIN=$CHOOSER screenshot chooser
xdotool key --window "$CHOOSER" ctrl+l
xdotool type --window "$CHOOSER" --delay 10 "~/run/"
xdotool key --window "$CHOOSER" Return
find_window
in_folder "$IMAGES" || fail "flashdl works in $(readlink "/proc/$FLASHDL_PID/cwd"), not the folder chosen"
[ "$(cat "$KEPT" 2>/dev/null)" = "$IMAGES" ] || fail "$KEPT holds '$(cat "$KEPT" 2>/dev/null)', not $IMAGES"
download_whole "from the folder chosen"

echo "--- the next launch opens the chooser at the folder chosen last"
start_modem VRNR2
run_flashdl --choose-folder
find_chooser
xdotool key --window "$CHOOSER" Return  # Open: the folder the chooser is in
find_window
in_folder "$IMAGES" || fail "the chooser did not open at $IMAGES: flashdl works in $(readlink "/proc/$FLASHDL_PID/cwd")"
# EXIT is taken once the start-up detection has ended and the window is idle.
wait_trace 20 'button 15 enabled'
click 14
wait_exit
stop_modem

echo "--- a cancelled chooser starts nothing"
start_modem VRNR2
run_flashdl --choose-folder
find_chooser
xdotool key Escape  # to the focused chooser: it is gone before a key-up sent to it
gone() { ! kill -0 "$FLASHDL_PID" 2>/dev/null; }
until_true 10 gone || fail "flashdl did not end after the chooser was cancelled"
wait "$FLASHDL_PID"
rc=$?
[ "$rc" = 1 ] || fail "a cancelled chooser ended with $rc, not 1"
grep -qF 'no folder of image files chosen: nothing done' "$E2E_TMP/flashdl.log" ||
    fail "the cancel is not told: $(cat "$E2E_TMP/flashdl.log")"
[ ! -s "$TRACE" ] || ! grep -q 'window ' "$TRACE" || fail "a window was made after the cancel"
stop_modem
echo "PASS"
