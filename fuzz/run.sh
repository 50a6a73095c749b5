#!/bin/bash
# run.sh BUILD SECONDS [JOBS]: every fuzz target in BUILD/fuzz for SECONDS,
# JOBS of them at a time (1 unless given), from the committed corpus; what
# it adds to the corpus stays in BUILD. A finding is kept as
# BUILD/fuzz/findings/TARGET-crash-..., with the run's log shown.
set -u
build=$1 seconds=$2 jobs=${3:-1}
seeds=$(cd "$(dirname "$0")" && pwd)/corpus
out=$(cd "$build" && pwd)/fuzz  # absolute: a target may change its directory
mkdir -p "$out/findings"

# one NAME: one target's run; its lines are printed when it has ended, so
# that targets run at once do not mix theirs.
one() {
    local name=$1 work=$out/corpus/$1 log=$out/$1.log
    mkdir -p "$work"
    if "$out/fuzz_$name" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
        -artifact_prefix="$out/findings/$name-" "$work" "$seeds/$name" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n1)
        echo "fuzz_$name: ${runs:-?} runs in $seconds s, $cov"
    else
        echo "fuzz_$name: FAILED (log: $log)"
        grep -v '^#' "$log" | tail -n 40
        return 1
    fi
}

status=0
running=0
for dir in "$seeds"/*/; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || status=1
        running=$((running - 1))
    fi
    one "$(basename "$dir")" &
    running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
done
exit $status
