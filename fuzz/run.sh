#!/bin/bash
# run.sh BUILD SECONDS: every fuzz target in BUILD/fuzz for SECONDS, from the
# committed corpus; what it adds to the corpus stays in BUILD. A finding is
# kept as BUILD/fuzz/findings/TARGET-crash-..., with the run's log shown.
set -u
build=$1 seconds=$2
seeds=$(cd "$(dirname "$0")" && pwd)/corpus
out=$(cd "$build" && pwd)/fuzz  # absolute: a target may change its directory
mkdir -p "$out/findings"
status=0
for dir in "$seeds"/*/; do
    name=$(basename "$dir")
    work=$out/corpus/$name
    mkdir -p "$work"
    log=$out/$name.log
    if "$out/fuzz_$name" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
        -artifact_prefix="$out/findings/$name-" "$work" "$dir" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n1)
        echo "fuzz_$name: ${runs:-?} runs in $seconds s, $cov"
    else
        echo "fuzz_$name: FAILED (log: $log)"
        grep -v '^#' "$log" | tail -n 40
        status=1
    fi
done
exit $status
