#!/usr/bin/env bash
# lintian, pedantic and with informational tags, has nothing to say about
# the four Debian packages; rpmlint, with the repository's settings,
# nothing but that each of the four RPMs is unsigned; and every line
# hardening-check prints for the tools' binaries in each format is as
# expected.
# Usage: package_lint_test.sh PACKAGE_DIR SOURCE_DIR
set -euo pipefail
package_dir=$1 source_dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v lintian >/dev/null || fail "needs lintian (Debian: apt-get install lintian)"
command -v rpmlint >/dev/null || fail "needs rpmlint (Debian: apt-get install rpmlint)"
command -v hardening-check >/dev/null || fail "needs hardening-check (Debian: apt-get install devscripts)"

arch=$(dpkg --print-architecture) version=$(dpkg-deb --field "$package_dir/first/$(head -n 1 "$package_dir/deb-names")" Version)
deb=$package_dir/first/orvdis_${version}_${arch}.deb rpm=$package_dir/first/orvdis-${version}-1.$(rpm --eval '%{_target_cpu}').rpm
debs=() rpms=()
while read -r name; do debs+=("$package_dir/first/$name"); done <"$package_dir/deb-names"
while read -r name; do rpms+=("$package_dir/first/$name"); done <"$package_dir/rpm-names"
[ ${#debs[@]} = 4 ] && [ ${#rpms[@]} = 4 ] || fail "not four packages of each kind: ${debs[*]} ${rpms[*]}"
# Every tag is a line on standard output; standard error only has notes
# such as running as root.
tags=$(lintian --pedantic --display-info "${debs[@]}" 2>"$tmp/lintian.err") || true
[ -z "$tags" ] || fail "lintian:"$'\n'"$tags"
if grep -v '^running with root privileges is not recommended!$' "$tmp/lintian.err"; then
    fail "lintian complained"
fi

# Signing is the distribution's: an unsigned package is rpmlint's one
# error for each RPM, and there is no warning. rpmlint compares the file's
# name with the package's; they are read under the names they were built
# with.
rpmlint -c "$source_dir/cmake/rpmlint.toml" -r "$source_dir/cmake/orvdis.rpmlintrc" \
    "${rpms[@]}" >"$tmp/rpmlint" 2>&1 || true
findings=$(grep -E '^[^ ]+: [EW]: ' "$tmp/rpmlint" | sort) || true
target=$(rpm --eval '%{_target_cpu}')
expected=$(printf '%s\n' "orvdis-devel.$target: E: no-signature" "orvdis-libs.$target: E: no-signature" \
    "orvdis.$target: E: no-signature" "python3-orvdis.noarch: E: no-signature" | sort)
[ "$findings" = "$expected" ] || fail "rpmlint:"$'\n'"$(cat "$tmp/rpmlint")"
grep -qE ' 4 errors, 0 warnings' "$tmp/rpmlint" || fail "rpmlint:"$'\n'"$(cat "$tmp/rpmlint")"

# Both protections are compiled in wherever the compiler takes them.
for flag in -fstack-clash-protection -fcf-protection; do
    if echo 'int main() { return 0; }' | c++ -Werror "$flag" -x c++ -o /dev/null - 2>/dev/null; then
        grep -qE -- " $flag( |$)" "$package_dir/compile-flags" || fail "compiled without $flag: $(cat "$package_dir/compile-flags")"
    fi
done

# hardening-check finds stack clash protection only as the probes of a
# stack allocation of variable size, which orvdis has none of: it says it
# cannot tell. A binary is marked for control-flow protection only when
# every object linked into it is; the linker's report (from the build)
# names those that are not. It may name nothing but the C library's start
# files, which some C libraries (Debian 12's among them) build unmarked.
start_files=()
for start in Scrt1.o crti.o crtn.o; do
    start_files+=("$(realpath "$(c++ -print-file-name="$start")")")
done
while read -r object; do
    object=$(realpath -m "${object%: warning: missing IBT and SHSTK properties}")
    [[ " ${start_files[*]} " == *" $object "* ]] || fail "not marked for control-flow protection: $object"
done < <(sed -n 's/^[^ ]*ld[^ ]*: \(.*: warning: missing IBT and SHSTK properties\)$/\1/p' "$package_dir/cet-report")
other=$(grep -v 'warning: missing IBT and SHSTK properties$' "$package_dir/cet-report") || true
[ -z "$other" ] || fail "the link said:"$'\n'"$other"
if [ -s "$package_dir/cet-report" ]; then control_flow="no, not found!"; else control_flow=yes; fi
expected=$(printf '%s\n' \
    " Position Independent Executable: yes" \
    " Stack protected: yes" \
    " Fortify Source functions: yes (some protected functions found)" \
    " Read-only relocations: yes" \
    " Immediate binding: yes" \
    " Stack clash protection: unknown, no -fstack-clash-protection instructions found" \
    " Control flow integrity: $control_flow")

dpkg-deb --extract "$deb" "$tmp/deb"
mkdir "$tmp/rpm"
rpm2cpio "$rpm" | (cd "$tmp/rpm" && cpio -idm --quiet)
# orvdis-diff is built from the same objects and flags, and its own.
for kind in deb rpm; do
    for tool in orvdis orvdis-diff; do
        report=$(cd "$tmp/$kind" && hardening-check "usr/bin/$tool") || true
        diff -u <(echo "usr/bin/$tool:"; echo "$expected") <(echo "$report") ||
            fail "hardening-check on the $kind package's $tool"
    done
done
echo "lintian: no tags; rpmlint: no-signature alone; hardening-check: as expected on both," \
    "control flow integrity: $control_flow"
