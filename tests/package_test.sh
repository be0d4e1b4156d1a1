#!/usr/bin/env bash
# Reads the Debian package back with dpkg-deb, without installing it: its
# files with their modes and owners, its control fields, a Depends that
# follows ORVDIS_STATIC_RUNTIME, the compressed man page and changelog,
# the copyright file, and the packaged tool at work.
# Usage: package_test.sh PACKAGE_DIR SOURCE_DIR VERSION STATIC_RUNTIME
set -euo pipefail
package_dir=$1 source_dir=$2 version=$3 static_runtime=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

arch=$(dpkg --print-architecture)
deb=$package_dir/first.deb
[ "$(cat "$package_dir/deb-name")" = "orvdis_${version}_${arch}.deb" ] ||
    fail "package is named $(cat "$package_dir/deb-name")"

# The tool, its man page, its completion and the two files every Debian
# package carries; nothing of the tests. Files 0644 or 0755, owned by root.
files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}')
expected=$(printf '%s\n' \
    "-rwxr-xr-x root/root ./usr/bin/orvdis" \
    "-rw-r--r-- root/root ./usr/share/bash-completion/completions/orvdis" \
    "-rw-r--r-- root/root ./usr/share/doc/orvdis/changelog.gz" \
    "-rw-r--r-- root/root ./usr/share/doc/orvdis/copyright" \
    "-rw-r--r-- root/root ./usr/share/man/man1/orvdis.1.gz")
[ "$files" = "$expected" ] || fail "package files are"$'\n'"$files"
dirs=$(dpkg-deb --contents "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")')
[ -z "$dirs" ] || fail "folders with other modes or owners:"$'\n'"$dirs"

info=$(dpkg-deb --info "$deb")
for field in "Package: orvdis" "Version: $version" "Architecture: $arch" \
    "Maintainer: The orvdis maintainers <maintainers@orvdis.example>" "Section: devel" \
    "Description: Lister for Orvane bytecode images" "Homepage: https://orvdis.example/"; do
    grep -qxF " $field" <<<"$info" || fail "control lacks '$field':"$'\n'"$info"
done
# Depends comes from the shared libraries the binary links: the C library,
# and the C++ runtime only when it is not linked in.
depends=$(grep '^ Depends: ' <<<"$info") || fail "no Depends:"$'\n'"$info"
grep -qE "[ ,]libc6 \(>= [^)]+\)" <<<"$depends" || fail "Depends lacks libc6: $depends"
case $static_runtime in
    ON) ! grep -q 'libstdc' <<<"$depends" || fail "Depends names the C++ runtime linked in statically: $depends" ;;
    OFF) grep -qE "[ ,]libstdc\+\+6 \(>= [^)]+\)" <<<"$depends" || fail "Depends lacks libstdc++6: $depends" ;;
    *) fail "STATIC_RUNTIME is ON or OFF, not $static_runtime" ;;
esac

dpkg-deb --extract "$deb" "$tmp/root"
doc=$tmp/root/usr/share/doc/orvdis

# Compressed at the highest level, with no file name or time in the header.
for gz in "$tmp/root/usr/share/man/man1/orvdis.1.gz" "$doc/changelog.gz"; do
    header=$(file -b "$gz")
    [ "$header" = "${header%%,*}, max compression, from Unix, original size modulo 2^32 $(zcat "$gz" | wc -c)" ] ||
        fail "$(basename "$gz"): $header"
done
zcat "$doc/changelog.gz" | cmp -s - "$source_dir/CHANGELOG" || fail "changelog.gz is not CHANGELOG"
top=$(head -n 1 "$source_dir/CHANGELOG")
[ "$top" = "orvdis ($version) unstable; urgency=medium" ] || fail "CHANGELOG's latest entry is not $version: $top"
zcat "$tmp/root/usr/share/man/man1/orvdis.1.gz" | grep -qF "\"orvdis $version\"" || fail "man page lacks the version"

# The copyright file carries LICENSE's terms word for word.
grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$doc/copyright" ||
    fail "copyright is not in the machine-readable format"
grep -qxF "Copyright: 2026 the orvdis authors" "$doc/copyright" || fail "copyright lacks the holders"
terms() { sed -n '/^ *Permission is hereby granted/,$p' "$1" | sed 's/^ //; s/^\.$//'; }
diff -u <(terms "$source_dir/LICENSE") <(terms "$doc/copyright") || fail "copyright terms differ from LICENSE"

# The packaged tool runs: unpacked, not installed.
"$tmp/root/usr/bin/orvdis" "$source_dir/examples/demo.ovb" --native >"$tmp/demo.txt"
grep -v '^#' "$source_dir/examples/demo.txt" | diff -u - <(grep -v '^#' "$tmp/demo.txt") ||
    fail "packaged tool lists demo.ovb differently"
echo "package $(cat "$package_dir/deb-name") is as expected"
