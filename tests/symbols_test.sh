#!/usr/bin/env bash
# The libraries define the C interface and nothing a program could clash
# with. The shared library exports the C interface alone: every defined
# dynamic symbol is orvdis_* in the version node ORVDIS_1, or the node
# itself. The static archive, linked into other people's programs, defines
# global names only for the C interface (orvdis_*, the handles' own
# members among them) and in namespace orvdis, beside the reference to the
# C++ runtime's personality routine that any C++ object file with
# exceptions tables carries. The C99 test calls every exported function,
# so that the header is seen to compile and link for each.
# usage: symbols_test.sh liborvdis.so liborvdis.a api_c99_test.c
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

uncalled=$(sed -n 's/@@ORVDIS_1$//p' <<<"$symbols" | while read -r name; do
  grep -q "\\b$name(" "$3" || echo "$name"
done)
if [ -n "$uncalled" ]; then
  echo "exported but never called in $3:" >&2
  echo "$uncalled" >&2
  exit 1
fi

# Global symbols: every defined one but the local kinds (lower case, bar
# "u", GNU's unique global), as "TYPE NAME". A demangled template function
# starts with its return type. Unoptimised builds also keep weak copies of
# the standard library's templates (std::move, std::min) and of its inline
# placement new, which every program that uses them defines alike.
names=$(nm -C --defined-only "$2" |
  awk 'NF >= 3 && ($2 ~ /^[A-Z]$/ || $2 == "u") { type = $2; $1 = ""; $2 = ""; sub(/^  /, ""); print type " " $0 }' | sort -u)
echo "$names"
strays=$(grep -v -E '^([A-Za-z] (orvdis_[a-z_]+|orvdis_(image|sources|diff)::.*|DW\.ref\..*|__.*)|[A-Za-z] (.*[ &*])?orvdis::.*|W (.*[ &*])?std::.*|W operator new\(unsigned( long| int)?, void\*\))$' <<<"$names" || true)
if [ -n "$strays" ]; then
  echo "the archive defines names outside the C interface and namespace orvdis:" >&2
  echo "$strays" >&2
  exit 1
fi
grep -q '^T orvdis::load_image' <<<"$names"
