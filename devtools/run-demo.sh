#!/usr/bin/env bash
# make run: flashdl in a fresh folder of demo images, with a simulated modem
# on COM1 unless FLASHDL_COM1..4 say otherwise.
#
#   devtools/run-demo.sh BUILD_DIR
#   FLASHDL_DEMO=TOKEN   the simulated model: any token that
#                        flashdl-catalogue lists (the first one by default)
set -euo pipefail
build=${1:-build}
flashdl=$build/programs/flashdl/flashdl
image=$build/programs/flashdl-image/flashdl-image
catalogue=$build/devtools/flashdl-catalogue/flashdl-catalogue
for f in "$flashdl" "$image" "$catalogue"; do
  [ -x "$f" ] || { echo "run-demo: $f is missing; build first (make build-native)" >&2; exit 1; }
done
flashdl=$(cd "$(dirname "$flashdl")" && pwd)/flashdl
image=$(cd "$(dirname "$image")" && pwd)/flashdl-image

# The models, "TOKEN INDEX BUTTON IMAGE-FILE..." a line, from the catalogue.
models=$("$catalogue")
model=${FLASHDL_DEMO:-$(awk 'NR == 1 { print $1 }' <<<"$models")}
if ! awk -v t="$model" 'toupper($1) == toupper(t) { found = 1 } END { exit !found }' <<<"$models"; then
  echo "run-demo: FLASHDL_DEMO=$model is none of" $(awk '{ print $1 }' <<<"$models") >&2
  exit 2
fi
# A script's last image is its firmware, of 32 KiB, some seconds of transfer
# at 115200 baud; one before it is a boot image, made well inside its 3 s step.
boot_size=16000 firmware_data=32768

if [ -z "${DISPLAY:-}" ]; then
  # The same rehearsal without the window: the commands, whole, to paste.
  # A model chosen by FLASHDL_DEMO may be one the detection never
  # identifies (a Quilmo): --model names it.
  files=$(awk -v t="$model" 'toupper($1) == toupper(t) { for (i = 4; i <= NF; i++) print $i }' <<<"$models")
  {
    echo "run-demo: DISPLAY is not set: the window needs a desktop (an X server, or XWayland)."
    echo "Without one, the same download runs from the command line, in a folder with the images:"
    echo '    cd "$(mktemp -d)"'
    for f in $files; do
      if [ "$f" = "$(tail -n1 <<<"$files")" ]; then
        echo "    $(printf %q "$image") --data $firmware_data $f"
      else
        echo "    $(printf %q "$image") $f $boot_size"
      fi
    done
    echo "    $(printf %q "$flashdl") --download --port sim:$model${FLASHDL_DEMO:+ --model $model}"
  } >&2
  exit 1
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/flashdl-demo.XXXXXX")
trap 'rm -rf "$dir"' EXIT

# Every model's files.
(
  cd "$dir"
  for f in $(awk 'NF > 4 { for (i = 4; i < NF; i++) print $i }' <<<"$models" | sort -u); do
    "$image" "$f" "$boot_size" >/dev/null
  done
  for f in $(awk '{ print $NF }' <<<"$models"); do
    "$image" --data "$firmware_data" "$f" >/dev/null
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
