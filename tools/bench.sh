#!/usr/bin/env bash
# make bench: figures, not tests. Each benchmark prints its own ratios.
set -euo pipefail
build=${1:-build}
echo "== download of a full 2M flash image over the simulated line (virtual time)"
"$build/tools/flashdl-bench/flashdl-bench"
if [ -x tools/bench-window.sh ]; then
  echo
  echo "== the real window: idle CPU and CPU during a real-time transfer"
  tools/bench-window.sh "$build"
fi
