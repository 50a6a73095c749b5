#!/bin/bash
# The README's quoted outputs of the scripts and programs outside the
# window: make run without a display, flashdl-bench with no arguments,
# Wine's line about wine32, and flashdl's progress, trace header and advice. Each quote is the README's indented block that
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

# The figures that differ from run to run (seconds, the date, the version,
# a trace line's time):
# the same word in the quote and the output.
mask() {
    sed -E -e 's/(sent in|limit in) [0-9]+ s/\1 N s/g' -e 's/ \([0-9]+\.[0-9] s\)/ (N s)/' \
        -e 's/^==== [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z flashdl [^:]+:/==== DATE flashdl VERSION:/' \
        -e 's/^\[ *[0-9]+\.[0-9]{3}\]/[   T]/' "$@"
}
# expect_masked NAME FIRST OUTPUT-FILE: expect, with those figures masked.
expect_masked() {
    mask "$3" >"$3.masked"
    quote "$2" >"$tmp/quoted"
    [ -s "$tmp/quoted" ] || { fail "$1: the README quotes no block starting '$2'"; return; }
    mask "$tmp/quoted" >"$tmp/quoted.masked"
    diff -u "$tmp/quoted.masked" "$3.masked" >"$tmp/diff" || fail "$1: the README's quote differs from the output:
$(cat "$tmp/diff")"
}

# The command line's progress, trace header and advice, in a folder of the
# rehearsal's images, with flashdl found as the README's commands find it.
mkdir -p "$tmp/images"
(
    cd "$tmp/images" || exit 1
    export PATH=$BUILD/programs/flashdl:$BUILD/programs/flashdl-image:$PATH
    unset DISPLAY
    flashdl-image BOOT2M01.S37 3000 >/dev/null && flashdl-image --data 2048 VRNR2FW.S37 >/dev/null || exit 1
    flashdl --download --port sim:VRNR2 --log run.trace >/dev/null 2>"$tmp/progress.err" </dev/null
    grep -F ": VRNR2FW.S37 " "$tmp/progress.err" | tail -n 1 >"$tmp/progress"
    head -n 2 run.trace >"$tmp/header"
    flashdl --download --port 'sim:VRNR2,error=AT**0' >"$tmp/advice" 2>/dev/null </dev/null
    exit 0
) || fail "the images or the runs of flashdl could not be made"
expect_masked "the progress's last line" "COM1 (sim:VRNR2): VRNR2FW.S37 5174 of" "$tmp/progress"
expect_masked "a trace's header" "==== " "$tmp/header"
expect_masked "the advice after a failure in the loader" "failed: COM1 (sim:VRNR2,error=AT**0)" "$tmp/advice"
grep -qF "flashdl --download --port 'sim:VRNR2,error=AT**0'" "$README" || fail "the README does not show the advice's command"

# make run without a display: the programs by their full paths, the tree's
# own shown as the README's ~/flashdl.
env -u DISPLAY -u FLASHDL_DEMO "$RUN_DEMO" "$BUILD" 2>"$tmp/run" >/dev/null </dev/null
sed -i "s|$BUILD/|~/flashdl/build/|g" "$tmp/run"
expect "make run without a display" "run-demo: DISPLAY is not set" "$tmp/run"

"$BENCH" >"$tmp/bench" || fail "flashdl-bench with no arguments ended with $?"
expect "flashdl-bench with no arguments" "flashdl-bench: the cases of make bench" "$tmp/bench"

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
