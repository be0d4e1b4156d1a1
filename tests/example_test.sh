#!/usr/bin/env bash
# The library example, built against the build tree's library, lists each
# example image as the tool's disassembly does, heading left out, and then
# its count; a missing file gets the tool's message and status.
# usage: example_test.sh list_image orvdis source-dir
set -euo pipefail
example=$1 tool=$2 source=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for image in "$source"/examples/*.ovb; do
  "$tool" "$image" | tail -n +2 >"$work/expected"
  count=$("$tool" "$image" --native | sed -n 's/^image //p')
  "$example" "$image" >"$work/got"
  head -n -1 "$work/got" >"$work/lines"
  diff -u "$work/expected" "$work/lines"
  tail -n 1 "$work/got" | grep -q "^$count instructions (liborvdis [0-9.]*)$"
done
status=0
"$example" "$work/missing.ovb" 2>"$work/err" || status=$?
"$tool" "$work/missing.ovb" 2>"$work/tool-err" || true
[ "$status" -eq 1 ]
diff -u "$work/tool-err" "$work/err"
# doc/library.md shows the example whole.
sed -n '/^```c$/,/^```$/p' "$source/doc/library.md" | sed '1d;$d' >"$work/shown"
sed -n '/^#include <orvdis/,$p' "$source/examples/library/list_image.c" | diff -u - "$work/shown"
