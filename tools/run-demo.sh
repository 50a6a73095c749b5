#!/usr/bin/env bash
# make run: flashdl in a fresh folder of demo images, with a simulated modem
# on COM1 unless FLASHDL_COM1..4 say otherwise.
#
#   tools/run-demo.sh BUILD_DIR
#   FLASHDL_DEMO=TOKEN   the simulated model: VRNR2 (default), VRXR2, VRNR0,
#                        VRXR0, QLM2, QLM, VRNT0, VRXT0
set -euo pipefail
build=${1:-build}
flashdl=$build/tools/flashdl/flashdl
image=$build/tools/flashdl-image/flashdl-image
for f in "$flashdl" "$image"; do
  [ -x "$f" ] || { echo "run-demo: $f is missing; build first (make build-native)" >&2; exit 1; }
done
flashdl=$(cd "$(dirname "$flashdl")" && pwd)/flashdl
image=$(cd "$(dirname "$image")" && pwd)/flashdl-image
if [ -z "${DISPLAY:-}" ]; then
  echo "run-demo: DISPLAY is not set: the window needs a desktop (an X server, or XWayland)" >&2
  exit 1
fi

model=${FLASHDL_DEMO:-VRNR2}
case "$model" in
VRNR2 | VRXR2 | VRNR0 | VRXR0 | QLM2 | QLM | VRNT0 | VRXT0) ;;
*) echo "run-demo: FLASHDL_DEMO=$model is none of VRNR2 VRXR2 VRNR0 VRXR0 QLM2 QLM VRNT0 VRXT0" >&2; exit 2 ;;
esac

dir=$(mktemp -d "${TMPDIR:-/tmp}/flashdl-demo.XXXXXX")
trap 'rm -rf "$dir"' EXIT

# Every model's files: boot images well inside their 3 s step, firmware of
# 32 KiB, some seconds of transfer at 115200 baud.
(
  cd "$dir"
  for f in BOOT2M01.S37 BOOT1M03.S37; do "$image" "$f" 16000 >/dev/null; done
  for f in VRNR2FW.S37 VRXR2FW.S37 VRNR0FW.S37 VRXR0FW.S37 QLM2.S37 QLM.S37 VRNT0FW.HEX VRXT0FW.HEX; do
    "$image" --data 32768 "$f" >/dev/null
  done
)

if [ -z "${FLASHDL_COM1:-}${FLASHDL_COM2:-}${FLASHDL_COM3:-}${FLASHDL_COM4:-}" ]; then
  export FLASHDL_COM1=sim:$model FLASHDL_COM2=none FLASHDL_COM3=none FLASHDL_COM4=none
  echo "flashdl: a simulated $model modem on COM1, demo images in $dir"
else
  echo "flashdl: ports as FLASHDL_COMn say, demo images in $dir"
fi
cd "$dir"
status=0
"$flashdl" || status=$?
exit $status
