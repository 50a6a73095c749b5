#!/usr/bin/env bash
# The live view on a real terminal: tmux (160x40) runs it, capture-pane reads
# the screen back.
#  - over a board fed a change at a time (view_player): a row a port, redrawn
#    in place, a bar that moves, done and FAILED, the streak's warning, the
#    totals and the yield, a device name that cannot retitle the terminal,
#    and the terminal given back at the end;
#  - over a station flashing simulated modems: its rows, an ok and a FAILED
#    row, the totals; SIGTERM gives the terminal back and prints the table;
#  - over a station's own words on stderr: in the view, and again after it;
#  - on a terminal that cannot move its cursor (TERM=dumb): the lines.
#
#   live_view.sh VIEW_PLAYER FLASHDL_STATION FLASHDL FLASHDL_MODEM FLASHDL_IMAGE
set -u
PLAYER=$(realpath "$1") STATION=$(realpath "$2") FLASHDL=$3 FLASHDL_MODEM=$4 FLASHDL_IMAGE=$5
FIXTURE_WHO=liveview
. "$(dirname "$0")/../e2e/fixture.sh"
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed (Debian: tmux; make deps)" >&2; exit $SKIP; }

SOCK=$E2E_TMP/tmux.sock
tmx() { tmux -S "$SOCK" "$@"; }
# A server of our own, ended by its id with the rest.
tmx -f /dev/null new-session -d -x 160 -y 40 -s view "sleep 600" || fail "tmux would not start"
E2E_PIDS+=("$(tmx display-message -p '#{pid}')")
export TERM=tmux-256color

screen() { tmx capture-pane -p -t "view:$1"; }
shows() { screen "$1" | grep -qF -- "$2"; }
# see WINDOW SECONDS TEXT...: every TEXT on the screen within SECONDS.
see() {
    local w=$1 s=$2 t
    shift 2
    for t in "$@"; do
        until_true "$s" shows "$w" "$t" || { screen "$w" >&2; fail "$w: \"$t\" not on the screen within $s s"; }
    done
}
# line_of WINDOW TEXT: the screen's line number with TEXT; how many hold it.
line_of() { screen "$1" | grep -nF -- "$2" | cut -d: -f1 | tr '\n' ' '; }

# ---- over a board fed by hand
fifo=$E2E_TMP/feed
mkfifo "$fifo"
exec 3<>"$fifo"  # read-write: opening it never waits for the player
tmx new-window -d -t view -n player "$PLAYER <$fifo 2>$E2E_TMP/player.log; echo PLAYER-ENDED; sleep 600"
feed() { printf '%s\n' "$@" >&3; }
feed "add p1 /dev/ttyUSB0" "add p2 /dev/ttyUSB1" "detecting p1" "step p1 4 5 Download VRNR2FW.S37" \
    "progress p1 65536 262144"
see player 10 "p1 /dev/ttyUSB0" "p2 /dev/ttyUSB1" "waiting" "step 4 of 5: Download VRNR2FW.S37" \
    "[####------------]   25%  65536/262144 B"
at=$(line_of player "p1 /dev/ttyUSB0")
feed "progress p1 196608 262144"
see player 10 "[############----]   75%  196608/262144 B"
[ "$(line_of player "p1 /dev/ttyUSB0")" = "$at" ] || fail "the row moved or was drawn twice: lines $at, then $(line_of player "p1 /dev/ttyUSB0")"
shows player "25%" && fail "the bar's last figures are still on the screen"
feed "ok p1" "failed p2 no reply to ATI119"
see player 10 "done" "FAILED: no reply to ATI119" "ports 2  busy 0  ok 1  failed 1  yield 50.0 %"
feed "failed p2 no reply" "failed p2 no reply"
see player 10 "FAILED: 3 failures in a row: check its cable or fixture" "ok 0 failed 3" "yield 25.0 %"
# A title sequence in a device's name is shown, not obeyed.
feed "add p3 /x"$'\e]2;owned\a'
see player 10 'p3 /x\x1B]2;owned\x07'
[ "$(tmx display-message -p -t view:player '#{pane_title}')" != owned ] || fail "a device name retitled the terminal"
[ "$(screen player | wc -l)" -le 40 ] || fail "the view scrolled"
feed quit
see player 10 "view_player: the terminal is back" PLAYER-ENDED
shows player "p1 /dev/ttyUSB0" && fail "the view was left on the screen after stop()"

# ---- over a station: one modem flashed, one silent, one held in its
# programming until SIGTERM
make_image BOOT2M01.S37 20000
make_image --data 4096 VRNR2FW.S37
good=sim:VRNR2 silent=sim:VRNR2,silent held=sim:VRNR2,flash-ms=600000
tmx new-window -d -t view -n station "cd $E2E_TMP/run && FLASHDL_PROGRAM=$(realpath "$FLASHDL") $STATION $good $silent $held \
    2>$E2E_TMP/station.log; echo STATION-ENDED \$?; sleep 600"
# The held modem: the step its events tell, the firmware on its way.
see station 20 "flashdl-station  started" "$silent" "sim:VRNR2,flash-ms=" "step 4 of 7: Download VRNR2FW.S37..."
see station 60 "FAILED: no usable port: COM1 ($silent" "done" "ok 1 failed 0" "ports 3  busy 1  ok 1  failed 1  yield 50.0 %"
pid=$(pgrep -P "$(tmx display-message -p -t view:station '#{pane_pid}')" -x flashdl-station)
[ -n "$pid" ] || fail "no station process"
kill -TERM "$pid"
see station 60 "STATION-ENDED 143" "DEVICE" "1 of 3 devices flashed"
shows station "ports 3" && fail "the view was left on the screen after SIGTERM"

# ---- over a station whose own stderr is this terminal: what it says (a
# folder not there yet) stays in the view above the totals, redraw after
# redraw, and is said again once the view is gone; where its status page is
# (said before the view began, any free port) stays in the view throughout
tmx new-window -d -t view -n own "cd $E2E_TMP/run && FLASHDL_PROGRAM=$(realpath "$FLASHDL") $STATION --line --http 127.0.0.1:0 \
    $E2E_TMP/not-yet/; echo OWN-ENDED \$?; sleep 600"
said="flashdl-station: $E2E_TMP/not-yet/ is not there yet: waiting for it"
see own 20 "flashdl-station  started" "up 2 s" "$said" "flashdl-station: the status page is at http://127.0.0.1:"
totals=$(line_of own "ports 0  busy 0")
[ "$(line_of own "$said")" = "$((totals - 1)) " ] || { screen own >&2; fail "the station's words are not just above the totals"; }
pid=$(pgrep -P "$(tmx display-message -p -t view:own '#{pane_pid}')" -x flashdl-station)
[ -n "$pid" ] || fail "no line-mode station process"
kill -TERM "$pid"
see own 60 "OWN-ENDED 0" "$said"
shows own "ports 0" && fail "the view was left on the screen after SIGTERM"

# ---- on a terminal that cannot move its cursor a view would show nothing:
# the station's lines instead, each event as it comes
tmx new-window -d -t view -n dumb "cd $E2E_TMP/run && TERM=dumb FLASHDL_PROGRAM=$(realpath "$FLASHDL") $STATION $good \
    2>$E2E_TMP/dumb.log; echo DUMB-ENDED \$?; sleep 600"
see dumb 60 "$good: VRNR2: step 1 of 7" "DUMB-ENDED 0"
exit 0
