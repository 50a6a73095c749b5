#!/bin/bash
# mutants.sh - do the tests catch what they claim to? Each row of
# devtools/mutants.tsv breaks one behaviour by an exact edit of one line. The
# rows are applied one at a time to a scratch copy of the tree, which is
# built and run against every test but the Wine and package ones; for each
# row the tests that failed are printed. The run fails when a mutation
# survives (no test failed), when the tests that claim a mutation let it
# pass, or when a row no longer fits its file.
#
#   mutants.sh [SCRATCH [JOBS [TEST_JOBS]]]
#     SCRATCH    the scratch folder (build-mutants): tree/ the copy, build/
#                its build, kept between runs so that each build is an
#                incremental one, logs/ the build and test output per row
#     MUTANTS=name,...     only these rows
#     MUTANTS_CHECK=1      only check that every row fits its file; no build
#
# Exit 0: every mutation run was caught as claimed; 1: one was not; 2: the
# table does not fit the tree, a mutant does not build, or the tree itself
# fails a test.
set -u
HERE=$(cd "$(dirname "$0")/.." && pwd)
SCRATCH=$(realpath -m "${1:-$HERE/build-mutants}")
JOBS=${2:-4}
TEST_JOBS=${3:-$((JOBS * 2))}
TABLE=$HERE/devtools/mutants.tsv
TREE=$SCRATCH/tree BUILD=$SCRATCH/build LOGS=$SCRATCH/logs
EXCLUDE='^(wine_|package$)'

die() { echo "mutants: $*" >&2; exit 2; }

# ---- the table

NAMES=() FILES=() LINES=() EDITS=() CLAIMS=() WHATS=()
read_table() {
    local n=0 name file line mutant claim what extra
    while IFS= read -r row; do
        n=$((n + 1))
        [[ -z "$row" || "$row" == \#* ]] && continue
        IFS=$'\x1f' read -r name file line mutant claim what extra <<<"${row//$'\t'/$'\x1f'}"
        if [ -z "$name" ] || [ -z "$file" ] || [ -z "$line" ] || [ -z "$mutant" ] || [ -z "$claim" ] ||
            [ -z "$what" ] || [ -n "$extra" ]; then
            die "$TABLE:$n: a row has six fields, none empty"
        fi
        [ "$line" != "$mutant" ] || die "$TABLE:$n: $name changes nothing"
        NAMES+=("$name") FILES+=("$file") LINES+=("$line") EDITS+=("$mutant") CLAIMS+=("$claim") WHATS+=("$what")
    done <"$TABLE"
}

# How many lines of FILE are exactly LINE.
count_line() { LINE=$2 awk '$0 == ENVIRON["LINE"] { n++ } END { print n + 0 }' "$1"; }

# Every row, or those named in $MUTANTS; each must fit the tree as it stands.
choose_rows() {
    local i want
    ROWS=()
    if [ -n "${MUTANTS_ONLY:-}" ]; then
        IFS=, read -r -a want <<<"$MUTANTS_ONLY"
        for w in "${want[@]}"; do
            for i in "${!NAMES[@]}"; do [ "${NAMES[$i]}" = "$w" ] && ROWS+=("$i") && continue 2; done
            die "no mutation named '$w' in $TABLE"
        done
    else
        ROWS=("${!NAMES[@]}")
    fi
    local bad=0 n
    for i in "${ROWS[@]}"; do
        if [ ! -f "$HERE/${FILES[$i]}" ]; then
            echo "mutants: ${NAMES[$i]}: no file ${FILES[$i]}" >&2
            bad=1
            continue
        fi
        n=$(count_line "$HERE/${FILES[$i]}" "${LINES[$i]}")
        if [ "$n" != 1 ]; then
            echo "mutants: ${NAMES[$i]}: its line is $n lines of ${FILES[$i]}, not one: '${LINES[$i]}'" >&2
            bad=1
        fi
    done
    [ "$bad" = 0 ] || die "the table does not fit the tree: mend the rows named above in $TABLE"
}

# ---- the scratch copy

# The tree's files (tracked, and new ones not ignored) into $TREE. A file is
# copied only when its content differs, and then gets a new time, so the
# kept build recompiles exactly what changed, mutants undone included.
sync_tree() {
    mkdir -p "$TREE" "$LOGS"
    (cd "$HERE" && git ls-files -co --exclude-standard) | sort >"$SCRATCH/files" ||
        die "the tree is no git checkout"
    local f
    while IFS= read -r f; do
        [ -f "$HERE/$f" ] || continue
        if ! cmp -s "$HERE/$f" "$TREE/$f"; then
            mkdir -p "$(dirname "$TREE/$f")"
            cp "$HERE/$f" "$TREE/$f"
        fi
    done <"$SCRATCH/files"
    # Files gone from the tree go from the copy (a scenario file would run).
    (cd "$TREE" && find . -type f | sed 's|^\./||' | sort) | comm -23 - "$SCRATCH/files" |
        while IFS= read -r f; do rm -f "$TREE/$f"; done
}

apply_row() {
    local i=$1 tmp
    tmp=$(mktemp "$TREE/${FILES[$i]}.XXXXXX")
    LINE=${LINES[$i]} MUTANT=${EDITS[$i]} awk '$0 == ENVIRON["LINE"] { print ENVIRON["MUTANT"]; next } { print }' \
        "$TREE/${FILES[$i]}" >"$tmp" && chmod --reference="$TREE/${FILES[$i]}" "$tmp" && mv "$tmp" "$TREE/${FILES[$i]}"
}

undo_row() { cp "$HERE/${FILES[$1]}" "$TREE/${FILES[$1]}"; }

build() { cmake --build "$BUILD" -j "$JOBS" >"$1" 2>&1; }

# The tests of a ctest log in its closing list HEADING ("FAILED" or "did not
# run"), without gtest's comment on a parameter.
listed() {
    sed -n "/^The following tests $2:/,/^\$/ s/^[[:space:]]*[0-9]* - \(.*\) ([^)]*)\$/\1/p" "$1" | sed 's/  *#.*//'
}

# Runs the tests; FAILED: the names of those that failed; SKIPPED: those that
# skipped (an end-to-end test without a display server: a busy machine may
# fail to start one), each tried twice more alone before it is given up.
run_tests() {
    (cd "$BUILD" && ctest -j "$TEST_JOBS" -E "$EXCLUDE" --output-on-failure >"$1" 2>&1)
    mapfile -t FAILED < <(listed "$1" FAILED)
    mapfile -t SKIPPED < <(listed "$1" 'did not run')
    local try names
    for try in 1 2; do
        [ "${#SKIPPED[@]}" = 0 ] && break
        names=$(printf '%s\n' "${SKIPPED[@]}" | sed 's/[][\.*^$+?(){}|]/\\&/g' | paste -sd '|')
        (cd "$BUILD" && ctest -R "^($names)(  #.*)?\$" --output-on-failure >"$1.again$try" 2>&1)
        mapfile -t -O "${#FAILED[@]}" FAILED < <(listed "$1.again$try" FAILED)
        mapfile -t SKIPPED < <(listed "$1.again$try" 'did not run')
    done
}

# The claim of row I against FAILED: "" when met, else the patterns no
# failing test matched.
claim_missed() {
    local claim=${CLAIMS[$1]} p t missed="" hit
    [ "$claim" = - ] && return
    IFS=, read -r -a pats <<<"$claim"
    for p in "${pats[@]}"; do
        hit=0
        for t in "${FAILED[@]}"; do
            # shellcheck disable=SC2053
            [[ "$t" == $p ]] && hit=1 && break
        done
        [ "$hit" = 1 ] || missed+="${missed:+, }$p"
    done
    printf '%s' "$missed"
}

# ---- the run

read_table
MUTANTS_ONLY=${MUTANTS:-}
choose_rows
if [ -n "${MUTANTS_CHECK:-}" ]; then
    echo "mutants: all ${#ROWS[@]} rows fit the tree"
    exit 0
fi
if ! command -v cmake >/dev/null || ! command -v ctest >/dev/null; then
    die "cmake and ctest are needed (make deps)"
fi

START=$SECONDS
mkdir -p "$SCRATCH"
REPORT=$SCRATCH/report.txt
: >"$REPORT"
say() { echo "$*" | tee -a "$REPORT"; }

sync_tree
cmake -S "$TREE" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$LOGS/configure.log" 2>&1 ||
    die "the copy does not configure: $LOGS/configure.log"
build "$LOGS/baseline.build.log" || die "the tree does not build: $LOGS/baseline.build.log"
run_tests "$LOGS/baseline.test.log"
[ "${#FAILED[@]}" = 0 ] || die "the tree itself fails ${FAILED[*]}: no mutation can be judged ($LOGS/baseline.test.log)"
[ "${#SKIPPED[@]}" = 0 ] || echo "mutants: skipped on the tree, so they judge nothing: ${SKIPPED[*]}" | tee -a "$REPORT"
say "mutants: the tree passes every test ($((SECONDS - START)) s); ${#ROWS[@]} mutations, tests run $TEST_JOBS at once"

survived=() missed=() unbuilt=() uncatchable=()
# Stopped midway: the mutant goes, so the copy is the tree again.
current=""
trap '[ -n "$current" ] && undo_row "$current"; exit 130' INT TERM
k=0
for i in "${ROWS[@]}"; do
    k=$((k + 1))
    name=${NAMES[$i]} t0=$SECONDS
    head="[$k/${#ROWS[@]}] $name (${FILES[$i]}): ${WHATS[$i]}"
    if [ "${CLAIMS[$i]}" = none ]; then
        say "$head"
        say "    not run: no test can catch it"
        uncatchable+=("$name")
        continue
    fi
    current=$i
    apply_row "$i"
    if ! build "$LOGS/$name.build.log"; then
        undo_row "$i"
        current=""
        say "$head"
        say "    DOES NOT BUILD: see $LOGS/$name.build.log"
        unbuilt+=("$name")
        continue
    fi
    run_tests "$LOGS/$name.test.log"
    undo_row "$i"
    current=""
    say "$head"
    [ "${#SKIPPED[@]}" = 0 ] || say "    skipped, so not judged: ${SKIPPED[*]}"
    if [ "${#FAILED[@]}" = 0 ]; then
        say "    SURVIVED: every test passed ($((SECONDS - t0)) s)"
        survived+=("$name")
        continue
    fi
    say "    caught by ${#FAILED[@]} tests ($((SECONDS - t0)) s): ${FAILED[*]}"
    if [ "${CLAIMS[$i]}" != - ]; then
        m=$(claim_missed "$i")
        if [ -n "$m" ]; then
            say "    NOT caught by the tests that claim it: $m"
            missed+=("$name")
        else
            say "    claimed by ${CLAIMS[$i]}: caught there"
        fi
    fi
done
# The last mutant undone is built again, so the copy is the tree once more.
build "$LOGS/final.build.log" || die "the copy does not build again: $LOGS/final.build.log"

run=$((${#ROWS[@]} - ${#uncatchable[@]}))
say ""
say "mutants: $run run, $((run - ${#survived[@]} - ${#unbuilt[@]})) caught, ${#survived[@]} survived," \
    "${#missed[@]} missed by their claimants, ${#unbuilt[@]} do not build; ${#uncatchable[@]} cannot be caught;" \
    "$((SECONDS - START)) s (report: $REPORT)"
[ "${#survived[@]}" = 0 ] || say "survived: ${survived[*]}"
[ "${#missed[@]}" = 0 ] || say "missed by their claimants: ${missed[*]}"
[ "${#unbuilt[@]}" = 0 ] || { say "do not build (mend their rows): ${unbuilt[*]}"; exit 2; }
[ "${#survived[@]}" = 0 ] && [ "${#missed[@]}" = 0 ]
