#!/usr/bin/env bash
# lintian, pedantic and with informational tags, has nothing to say about
# the Debian package, and hardening-check finds every protection in the
# packaged binary.
# Usage: package_lint_test.sh PACKAGE_DIR
set -euo pipefail
package_dir=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v lintian >/dev/null || fail "needs lintian (Debian: apt-get install lintian)"
command -v hardening-check >/dev/null || fail "needs hardening-check (Debian: apt-get install devscripts)"

deb=$package_dir/first.deb
# Every tag is a line on standard output; standard error only has notes
# such as running as root.
tags=$(lintian --pedantic --display-info "$deb" 2>"$tmp/lintian.err") || true
[ -z "$tags" ] || fail "lintian:"$'\n'"$tags"
if grep -v '^running with root privileges is not recommended!$' "$tmp/lintian.err"; then
    fail "lintian complained"
fi

# Stack clash and control flow protection are reported too, but depend on
# what the toolchain's own start files were built with.
dpkg-deb --extract "$deb" "$tmp/root"
report=$(hardening-check "$tmp/root/usr/bin/orvdis") || true
for check in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
    "Read-only relocations" "Immediate binding"; do
    grep -qE "^ $check: yes" <<<"$report" || fail "hardening-check:"$'\n'"$report"
done
echo "lintian: no tags; hardening-check: yes to all five"
