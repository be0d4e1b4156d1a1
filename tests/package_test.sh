#!/usr/bin/env bash
# Builds the Debian package as the "package" preset configures it, in a tree
# of its own, and reads it back with dpkg-deb without installing it.
# Usage: package_test.sh SOURCE_DIR VERSION
set -euo pipefail
source_dir=$1 version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -S "$source_dir" --preset package -B "$tmp/build" >/dev/null
cmake --build "$tmp/build" --parallel 2 >/dev/null
(cd "$tmp/build" && cpack -B "$tmp/out" >/dev/null 2>&1) || fail "cpack failed"

arch=$(dpkg --print-architecture)
deb=$tmp/out/orvdis_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $(basename "$deb") among: $(ls "$tmp/out")"

# Only the tool and its man page, no test helpers.
files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}')
expected=$(printf '%s\n' ./usr/bin/orvdis ./usr/share/man/man1/orvdis.1)
[ "$files" = "$expected" ] || fail "package files are"$'\n'"$files"

info=$(dpkg-deb --info "$deb")
for field in "Package: orvdis" "Version: $version" "Architecture: $arch" \
    "Maintainer: orvdis maintainers <maintainers@orvdis.example>" "Section: devel" \
    "Description: Lister for Orvane bytecode images"; do
    grep -qxF " $field" <<<"$info" || fail "control lacks '$field':"$'\n'"$info"
done
# Depends comes from the shared libraries the binary links: the C library
# alone, since the C++ runtime is linked in statically.
depends=$(grep '^ Depends: ' <<<"$info") || fail "no Depends:"$'\n'"$info"
grep -qE "[ ,]libc6 \(>= [^)]+\)" <<<"$depends" || fail "Depends lacks libc6: $depends"
if grep -q 'libstdc' <<<"$depends"; then fail "Depends names the C++ runtime linked in statically: $depends"; fi

# The packaged tool runs: unpacked, not installed.
dpkg-deb --extract "$deb" "$tmp/root"
"$tmp/root/usr/bin/orvdis" "$source_dir/examples/demo.ovb" --native >"$tmp/demo.txt"
grep -v '^#' "$source_dir/examples/demo.txt" | diff -u - <(grep -v '^#' "$tmp/demo.txt") ||
    fail "packaged tool lists demo.ovb differently"
echo "package $(basename "$deb") is as expected"
