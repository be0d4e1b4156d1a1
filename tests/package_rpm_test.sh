#!/usr/bin/env bash
# Reads the RPM back with rpm, without installing it: its header fields,
# its files with their modes and owners, the licence marked %license, a
# changelog made from CHANGELOG, requirements that follow
# ORVDIS_STATIC_RUNTIME, the same files as the Debian package, and the
# unpacked tool at work.
# Usage: package_rpm_test.sh PACKAGE_DIR SOURCE_DIR VERSION STATIC_RUNTIME
set -euo pipefail
package_dir=$1 source_dir=$2 version=$3 static_runtime=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v rpm >/dev/null && command -v rpm2cpio >/dev/null || fail "needs rpm (Debian: apt-get install rpm)"
command -v cpio >/dev/null || fail "needs cpio (Debian: apt-get install cpio)"

arch=$(rpm --eval '%{_target_cpu}')
rpm=$package_dir/first.rpm
[ "$(cat "$package_dir/rpm-name")" = "orvdis-${version}-1.${arch}.rpm" ] ||
    fail "package is named $(cat "$package_dir/rpm-name")"
export LC_ALL=C TZ=UTC

# Header fields: those of the Debian package, the licence LICENSE names,
# the time of the last commit, a fixed build host, and no relocations.
info=$(rpm -qip "$rpm")
licence=$(head -n 1 "$source_dir/LICENSE")
epoch=$(cat "$package_dir/epoch")
while IFS='|' read -r field value; do
    line=$(grep -E "^$field *: " <<<"$info") || fail "rpm -qip has no $field:"$'\n'"$info"
    [ "${line#*: }" = "$value" ] || fail "$field is '${line#*: }', not '$value'"
done <<EOF
Name|orvdis
Version|$version
Release|1
Architecture|$arch
Group|Development/Tools
License|${licence% License}
Signature|(none)
Build Date|$(date -d "@$epoch" '+%a %b %e %H:%M:%S %Y')
Build Host|reproducible
Packager|The orvdis maintainers <maintainers@orvdis.example>
Vendor|the orvdis authors
URL|https://orvdis.example/
Summary|Lister for Orvane bytecode images
EOF
! grep -q '^Relocations' <<<"$info" || fail "the package is relocatable:"$'\n'"$info"
# The description is the Debian package's, paragraphs and all.
deb_description=$(dpkg-deb --field "$package_dir/first.deb" Description | tail -n +2 | sed 's/^ //; s/^\.$//')
diff -u <(echo "$deb_description") <(rpm -qp --qf '%{DESCRIPTION}\n' "$rpm") ||
    fail "description differs from the Debian package's"

# Files with modes and owners: those of the Debian package and rpmbuild's
# link from the binary's build ID. The package owns its own folders alone.
rpm2cpio "$rpm" | (cd "$tmp" && mkdir root && cd root && cpio -idm --quiet)
build_id=$(readelf -n "$tmp/root/usr/bin/orvdis" | sed -n 's/^ *Build ID: //p')
[ -n "$build_id" ] || fail "the binary has no build ID"
files=$(rpm -qplv "$rpm" | awk '{$2 = $5 = $6 = $7 = $8 = ""; print}' | tr -s ' ')
expected=$(printf '%s\n' \
    "-rwxr-xr-x root root /usr/bin/orvdis" \
    "drwxr-xr-x root root /usr/lib/.build-id" \
    "drwxr-xr-x root root /usr/lib/.build-id/${build_id:0:2}" \
    "lrwxrwxrwx root root /usr/lib/.build-id/${build_id:0:2}/${build_id:2} -> ../../../../usr/bin/orvdis" \
    "-rw-r--r-- root root /usr/share/bash-completion/completions/orvdis" \
    "drwxr-xr-x root root /usr/share/doc/orvdis" \
    "-rw-r--r-- root root /usr/share/doc/orvdis/changelog.gz" \
    "-rw-r--r-- root root /usr/share/doc/orvdis/copyright" \
    "-rw-r--r-- root root /usr/share/man/man1/orvdis.1.gz")
diff -u <(echo "$expected") <(echo "$files") || fail "package files differ"
[ "$(rpm -qp --licensefiles "$rpm")" = /usr/share/doc/orvdis/copyright ] ||
    fail "licence files: $(rpm -qp --licensefiles "$rpm")"

# Past the build ID's link, the same files, byte for byte, as the Debian
# package.
dpkg-deb --extract "$package_dir/first.deb" "$tmp/deb"
rm -r "$tmp/root/usr/lib/.build-id"
rmdir "$tmp/root/usr/lib"
diff -r --no-dereference "$tmp/deb" "$tmp/root" || fail "the RPM's files differ from the Debian package's"

# The changelog: CHANGELOG's entries, dated as there and versioned
# version-release, each "* " item a "- " item.
changelog=$(rpm -qp --changelog "$rpm")
headings=$(sed -nE 's/^ -- (.+>)  ([A-Z][a-z]{2}), +([0-9]+) ([A-Z][a-z]{2}) ([0-9]+) .*/\2 \4 \3 \5 \1/p' "$source_dir/CHANGELOG" |
    awk '{ $3 = sprintf("%02d", $3); print }')
versions=$(sed -nE 's/^[a-z0-9][a-z0-9.+-]* \(([^)]+)\) .*/\1/p' "$source_dir/CHANGELOG")
diff -u <(paste -d ' ' <(sed 's/^/* /' <<<"$headings") <(sed 's/^/- /; s/$/-1/' <<<"$versions")) \
    <(grep '^\* ' <<<"$changelog") || fail "changelog headings differ from CHANGELOG's"
diff -u <(grep '^  ' "$source_dir/CHANGELOG" | sed 's/^  \* /- /; s/^    /  /') \
    <(grep -v '^\* ' <<<"$changelog" | grep -v '^$') || fail "changelog items differ from CHANGELOG's"
[ "$(head -n 1 <<<"$versions")" = "$version" ] || fail "CHANGELOG's latest entry is not $version"

# Requirements come from the shared libraries the binary links.
requires=$(rpm -qpR "$rpm")
grep -qxF 'libc.so.6()(64bit)' <<<"$requires" || grep -qxF 'libc.so.6' <<<"$requires" ||
    fail "requires no C library:"$'\n'"$requires"
case $static_runtime in
    ON) ! grep -q 'libstdc' <<<"$requires" || fail "requires the C++ runtime linked in statically:"$'\n'"$requires" ;;
    OFF) grep -q '^libstdc++\.so\.6' <<<"$requires" || fail "does not require libstdc++:"$'\n'"$requires" ;;
    *) fail "STATIC_RUNTIME is ON or OFF, not $static_runtime" ;;
esac

# The unpacked tool runs.
"$tmp/root/usr/bin/orvdis" "$source_dir/examples/demo.ovb" --native >"$tmp/demo.txt"
grep -v '^#' "$source_dir/examples/demo.txt" | diff -u - <(grep -v '^#' "$tmp/demo.txt") ||
    fail "unpacked tool lists demo.ovb differently"
echo "package $(cat "$package_dir/rpm-name") is as expected"
