#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and checks what a user gets:
# exactly the tool, its compressed man page, its bash completion, the
# copyright file and the changelog, and the library (the shared one with
# its links, the static one, the header, the pkg-config file and the CMake
# package; consumer_test.sh builds against them); a tool that runs from
# there; and a page that renders without a warning and carries the project
# version.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR VERSION LIBDIR
set -euo pipefail
build_dir=$1 source_dir=$2 version=$3 libdir=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$tmp/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null

# The exported targets' file for the build type is named after it.
installed=$(cd "$prefix" && find . ! -type d -printf '%y %p %l\n' | sed 's/orvdisTargets-[a-z]*\.cmake/orvdisTargets-BUILD_TYPE.cmake/' | sort -k 2)
expected=$(printf '%s\n' "f ./bin/orvdis " "f ./include/orvdis/orvdis.h " \
    "f ./$libdir/cmake/orvdis/orvdisConfig.cmake " "f ./$libdir/cmake/orvdis/orvdisConfigVersion.cmake " \
    "f ./$libdir/cmake/orvdis/orvdisTargets-BUILD_TYPE.cmake " "f ./$libdir/cmake/orvdis/orvdisTargets.cmake " \
    "f ./$libdir/liborvdis.a " "l ./$libdir/liborvdis.so liborvdis.so.1" \
    "l ./$libdir/liborvdis.so.1 liborvdis.so.$version" "f ./$libdir/liborvdis.so.$version " \
    "f ./$libdir/pkgconfig/orvdis.pc " \
    "f ./share/bash-completion/completions/orvdis " \
    "f ./share/doc/orvdis/changelog.gz " "f ./share/doc/orvdis/copyright " "f ./share/man/man1/orvdis.1.gz " |
    sort -k 2)
diff -u <(echo "$expected") <(echo "$installed") || fail "installed files differ"
cmp "$prefix/include/orvdis/orvdis.h" "$source_dir/include/orvdis/orvdis.h" || fail "installed header differs"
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
