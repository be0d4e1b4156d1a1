#!/usr/bin/env bash
# Line and branch coverage of src/ from the counts the tests left, printed
# per file; fails unless every line and branch there was run or is marked
# unreachable in the code. Branches the compiler adds for exceptions, and
# those it knows can never be taken, are not the code's own and are left
# out.
# The tables are kept in BUILD_DIR/coverage.txt too, since ctest shows a
# passing test's output only when asked (ctest -V).
# Usage: coverage_report.sh GCOVR SOURCE_DIR BUILD_DIR
set -euo pipefail
gcovr=$1 source=$2 build=$3

# One pass of gcov into a tracefile, then the line and the branch tables
# from it.
data=$(mktemp)
trap 'rm -f "$data"' EXIT
"$gcovr" --root "$source" --filter "$source/src/" --object-directory "$build" \
  --exclude-throw-branches --exclude-unreachable-branches --json "$data" "$build"
{
  "$gcovr" --root "$source" --add-tracefile "$data"
  "$gcovr" --root "$source" --add-tracefile "$data" --branches --print-summary \
    --fail-under-line 100 --fail-under-branch 100 2>&1
} | tee "$build/coverage.txt"
