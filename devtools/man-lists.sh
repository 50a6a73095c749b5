#!/usr/bin/env bash
# The lists in the manual pages (models, image files, simulator options) are
# made from the tables by flashdl-catalogue --man; this puts them in place
# between their markers, or with --check says which is out of date.
#
#   devtools/man-lists.sh [--check] [BUILD_DIR]
#
# A list in a page stands between the lines
#   .\" BEGIN NAME (devtools/man-lists.sh makes it from the tables)
#   .\" END NAME
set -euo pipefail
cd "$(dirname "$0")/.."
check=
[ "${1:-}" = --check ] && { check=1; shift; }
build=${1:-build}
catalogue=$build/devtools/flashdl-catalogue/flashdl-catalogue
[ -x "$catalogue" ] || { echo "man-lists: $catalogue is missing; build first (make build-native)" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/flashdl-man.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

status=0
for page in docs/*.1; do
  out=$tmp/page
  : >"$out"
  name=
  while IFS= read -r line; do
    if [ -z "$name" ]; then
      printf '%s\n' "$line" >>"$out"
      if [[ $line =~ ^\.\\\"\ BEGIN\ ([a-z-]+) ]]; then
        name=${BASH_REMATCH[1]}
        "$catalogue" --man "$name" >>"$out" || { echo "man-lists: $page: no list $name" >&2; exit 1; }
      fi
    elif [[ $line == ".\\\" END $name" ]]; then
      printf '%s\n' "$line" >>"$out"
      name=
    fi
  done <"$page"
  [ -z "$name" ] || { echo "man-lists: $page: list $name has no END line" >&2; exit 1; }
  if ! cmp -s "$page" "$out"; then
    if [ -n "$check" ]; then
      echo "man-lists: $page: a list is not what the tables say (run devtools/man-lists.sh):" >&2
      diff "$page" "$out" >&2 || true
      status=1
    else
      cp "$out" "$page"
      echo "man-lists: $page brought up to date"
    fi
  fi
done
exit $status
