#!/usr/bin/env bash
# Each Debian package built from copies in different folders, one with
# SOURCE_DATE_EPOCH set to the last commit's time and one with it left to
# the workflow, is the same bytes both times, and every member carries
# that time; so is each RPM, whose build time and file times are that
# time too.
# Usage: package_reproducible_test.sh PACKAGE_DIR
set -euo pipefail
package_dir=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
epoch=$(cat "$package_dir/epoch")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
summary=()
mapfile -t debs <"$package_dir/deb-names"
mapfile -t rpms <"$package_dir/rpm-names"

for name in "${debs[@]}"; do
    first=$package_dir/first/$name second=$package_dir/second/$name
    if ! cmp "$first" "$second"; then
        diff -u <(dpkg-deb --contents "$first") <(dpkg-deb --contents "$second") || true
        diff -u <(dpkg-deb --info "$first") <(dpkg-deb --info "$second") || true
        fail "$name: the two builds differ"
    fi

    # ar members, and the files of the control and data archives.
    stamp=$(date -u -d "@$epoch" '+%b %e %H:%M %Y')
    while read -r line; do
        [[ $line == *" $stamp "* ]] || fail "$name: ar member not stamped $stamp: $line"
    done < <(TZ=UTC ar tv "$first")
    stamp=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
    rm -rf "$tmp" && mkdir "$tmp"
    (cd "$tmp" && ar x "$first")
    for archive in "$tmp"/control.tar.* "$tmp"/data.tar.*; do
        while read -r line; do
            [[ $line == *" $stamp "* ]] || fail "$name: $(basename "$archive") member not stamped $stamp: $line"
        done < <(TZ=UTC tar -tvf "$archive" --full-time)
    done
    summary+=("$name: $(wc -c <"$first") bytes")
done

for name in "${rpms[@]}"; do
    first_rpm=$package_dir/first/$name second_rpm=$package_dir/second/$name
    if ! cmp "$first_rpm" "$second_rpm"; then
        diff -u <(rpm -qp --dump "$first_rpm") <(rpm -qp --dump "$second_rpm") || true
        diff -u <(rpm -qpi "$first_rpm") <(rpm -qpi "$second_rpm") || true
        fail "$name: the two builds differ"
    fi
    [ "$(rpm -qp --qf '%{BUILDTIME}' "$first_rpm")" = "$epoch" ] ||
        fail "$name built at $(rpm -qp --qf '%{BUILDTIME}' "$first_rpm"), not $epoch"
    times=$(rpm -qp --qf '[%{FILEMTIMES} %{FILENAMES}\n]' "$first_rpm" | grep -v "^$epoch ") || true
    [ -z "$times" ] || fail "$name: files not stamped $epoch:"$'\n'"$times"
    summary+=("$name: $(wc -c <"$first_rpm") bytes")
done
echo "each package built twice is the same bytes, stamped $(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S'):"
printf '  %s\n' "${summary[@]}"
