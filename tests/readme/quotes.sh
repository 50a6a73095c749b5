#!/bin/bash
# The README's quoted outputs of the scripts and programs outside the
# window: make run without a display, flashdl-bench with no arguments, and
# Wine's line about wine32. Each quote is the README's indented block that
# begins with the quote's first line, compared whole.
#   quotes.sh README RUN_DEMO BUILD_DIR FLASHDL_BENCH
set -u
README=$1 RUN_DEMO=$2 BUILD=$(cd "$3" && pwd) BENCH=$4
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/flashdl-quotes.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# quote FIRST: the README's indented block from the line "    FIRST...",
# without the indent, up to the blank line after it.
quote() {
    awk -v first="    $1" 'index($0, first) == 1 { on = 1 } on && $0 == "" { exit } on { print substr($0, 5) }' "$README"
}
# expect NAME FIRST OUTPUT-FILE: the README quotes OUTPUT-FILE whole.
expect() {
    quote "$2" >"$tmp/quoted"
    [ -s "$tmp/quoted" ] || { fail "$1: the README quotes no block starting '$2'"; return; }
    diff -u "$tmp/quoted" "$3" >"$tmp/diff" || fail "$1: the README's quote differs from the output:
$(cat "$tmp/diff")"
}

# make run without a display: the programs by their full paths, the tree's
# own shown as the README's ~/flashdl.
env -u DISPLAY -u FLASHDL_DEMO "$RUN_DEMO" "$BUILD" 2>"$tmp/run" >/dev/null </dev/null
sed -i "s|$BUILD/|~/flashdl/build/|g" "$tmp/run"
expect "make run without a display" "run-demo: DISPLAY is not set" "$tmp/run"

"$BENCH" >"$tmp/bench" || fail "flashdl-bench with no arguments ended with $?"
expect "flashdl-bench with no arguments" "flashdl-bench: the virtual-time cases" "$tmp/bench"

# Debian's wine says so on a 64-bit system without i386; WINEDEBUG=-all quiets it.
if command -v wine >/dev/null; then
    line=$(quote "it looks like wine32")
    [ -n "$line" ] || fail "the README does not quote Wine's wine32 line"
    if env -u WINEDEBUG wine --version 2>&1 | grep -qF "it looks like wine32"; then
        env -u WINEDEBUG wine --version 2>&1 | grep -qxF "$line" || fail "wine does not print the README's line: $line"
        WINEDEBUG=-all wine --version 2>&1 | grep -qF "$line" && fail "WINEDEBUG=-all does not quiet: $line"
    else
        echo "this wine says nothing of wine32 (wine32 is installed, or another wine): that quote is not checked"
    fi
else
    fail "wine is not installed (Debian: wine; make deps installs it)"
fi

[ "$failures" = 0 ] || exit 1
echo "PASS"
