#!/usr/bin/env bash
# The shared library exports the C interface alone: every defined dynamic
# symbol is orvdis_* in the version node ORVDIS_1, or the node itself.
# usage: symbols_test.sh liborvdis.so
set -euo pipefail
symbols=$(nm -D --defined-only "$1" | awk '{print $3}')
echo "$symbols"
strays=$(grep -v -E '^(orvdis_[a-z_]+@@ORVDIS_1|ORVDIS_1)$' <<<"$symbols" || true)
if [ -n "$strays" ]; then
  echo "exported beside the C interface:" >&2
  echo "$strays" >&2
  exit 1
fi
grep -q '^orvdis_load@@ORVDIS_1$' <<<"$symbols"
