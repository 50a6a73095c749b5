#!/bin/bash
# leak-check.sh: prints the ASAN_OPTIONS word for the sanitizer runs. The leak
# check stops the process with ptrace at its exit; where a container forbids
# ptrace it fails every program, so it is left out there, with one line that
# says so, and the other sanitizer checks go on.
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
echo 'int main(void) { return 0; }' >"$dir/t.c"
if ${CC:-cc} -fsanitize=address "$dir/t.c" -o "$dir/t" 2>/dev/null && "$dir/t" >/dev/null 2>&1; then
    echo detect_leaks=1
else
    echo "leak-check: LeakSanitizer cannot run here (no ptrace?): the sanitizer runs go on without the leak check" >&2
    echo detect_leaks=0
fi
