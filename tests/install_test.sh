#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and checks what a user gets:
# exactly the tool, its compressed man page, its bash completion, the
# copyright file and the changelog; a tool that runs from there; and a page
# that renders without a warning and carries the project version.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build_dir=$1 source_dir=$2 version=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$tmp/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null

installed=$(cd "$prefix" && find . ! -type d | sort)
expected=$(printf '%s\n' ./bin/orvdis ./share/bash-completion/completions/orvdis \
    ./share/doc/orvdis/changelog.gz ./share/doc/orvdis/copyright ./share/man/man1/orvdis.1.gz)
[ "$installed" = "$expected" ] || fail "installed files are"$'\n'"$installed"
cmp "$prefix/share/bash-completion/completions/orvdis" "$source_dir/completion/orvdis.bash" ||
    fail "installed completion differs from completion/orvdis.bash"

# The installed tool lists the shipped example: its native records are the
# records of the description the example was built from.
cd "$source_dir/examples"
"$prefix/bin/orvdis" countdown.ovb --native | grep -v '^#' >"$tmp/native.txt"
grep -v '^#' countdown.txt | diff -u - "$tmp/native.txt" || fail "native listing of countdown.ovb"
heading=$("$prefix/bin/orvdis" countdown.ovb | head -n 1)
[ "$heading" = "; disassembly of countdown.ovb (16 instructions)" ] || fail "heading: $heading"

page=$prefix/share/man/man1/orvdis.1.gz
warnings=$(zcat "$page" | groff -ww -man -z 2>&1)
[ -z "$warnings" ] || fail "groff warns:"$'\n'"$warnings"
if command -v man >/dev/null; then
    warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns:"$'\n'"$warnings"
fi

# The page states the version and the usage line exactly as the tool writes it.
text=$(zcat "$page" | groff -man -Tascii -P-cbou)
grep -qF "orvdis $version" <<<"$text" || fail "page lacks the version $version"
usage=$("$prefix/bin/orvdis" 2>&1 >/dev/null) && fail "no arguments gave status 0"
grep -qxF "       $usage" <<<"$text" || fail "page lacks the usage line: $usage"
echo "installed tree, tool and man page are as expected"
