#!/usr/bin/env bash
# The two packages built from copies in different folders, one with
# SOURCE_DATE_EPOCH set to the last commit's time and one with it left to
# the workflow, are the same bytes, and every member carries that time.
# Usage: package_reproducible_test.sh PACKAGE_DIR
set -euo pipefail
package_dir=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
first=$package_dir/first.deb second=$package_dir/second.deb
epoch=$(cat "$package_dir/epoch")

if ! cmp "$first" "$second"; then
    diff -u <(dpkg-deb --contents "$first") <(dpkg-deb --contents "$second") || true
    diff -u <(dpkg-deb --info "$first") <(dpkg-deb --info "$second") || true
    fail "the two packages differ"
fi

# ar members, and the files of the control and data archives.
stamp=$(date -u -d "@$epoch" '+%b %e %H:%M %Y')
while read -r line; do
    [[ $line == *" $stamp "* ]] || fail "ar member not stamped $stamp: $line"
done < <(TZ=UTC ar tv "$first")
stamp=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && ar x "$first")
for archive in "$tmp"/control.tar.* "$tmp"/data.tar.*; do
    while read -r line; do
        [[ $line == *" $stamp "* ]] || fail "$(basename "$archive") member not stamped $stamp: $line"
    done < <(TZ=UTC tar -tvf "$archive" --full-time)
done
echo "both packages are the same $(wc -c <"$first") bytes, stamped $stamp"
