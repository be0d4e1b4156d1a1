#!/usr/bin/env bash
# The two Debian packages built from copies in different folders, one with
# SOURCE_DATE_EPOCH set to the last commit's time and one with it left to
# the workflow, are the same bytes, and every member carries that time; so
# are the two RPMs, whose build time and file times are that time too.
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

first_rpm=$package_dir/first.rpm second_rpm=$package_dir/second.rpm
if ! cmp "$first_rpm" "$second_rpm"; then
    diff -u <(rpm -qp --dump "$first_rpm") <(rpm -qp --dump "$second_rpm") || true
    diff -u <(rpm -qpi "$first_rpm") <(rpm -qpi "$second_rpm") || true
    fail "the two RPMs differ"
fi
[ "$(rpm -qp --qf '%{BUILDTIME}' "$first_rpm")" = "$epoch" ] ||
    fail "RPM built at $(rpm -qp --qf '%{BUILDTIME}' "$first_rpm"), not $epoch"
times=$(rpm -qp --qf '[%{FILEMTIMES} %{FILENAMES}\n]' "$first_rpm" | grep -v "^$epoch ") || true
[ -z "$times" ] || fail "RPM files not stamped $epoch:"$'\n'"$times"
echo "both Debian packages are the same $(wc -c <"$first") bytes, stamped $stamp;" \
    "both RPMs the same $(wc -c <"$first_rpm") bytes, sha256 $(sha256sum "$first_rpm" | cut -d ' ' -f 1)"
