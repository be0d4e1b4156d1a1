#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and checks what a user gets:
# exactly the tools, their compressed man pages and bash completions, the
# copyright file and the changelog, and the library (the shared one with
# its links, the static one, the header, the pkg-config file and the CMake
# package; consumer_test.sh builds against them); tools that run from
# there; and pages that render without a warning and carry the project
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
expected=$(printf '%s\n' "f ./bin/orvdis " "f ./bin/orvdis-diff " "f ./include/orvdis/orvdis.h " \
    "f ./$libdir/cmake/orvdis/orvdisConfig.cmake " "f ./$libdir/cmake/orvdis/orvdisConfigVersion.cmake " \
    "f ./$libdir/cmake/orvdis/orvdisTargets-BUILD_TYPE.cmake " "f ./$libdir/cmake/orvdis/orvdisTargets.cmake " \
    "f ./$libdir/liborvdis.a " "l ./$libdir/liborvdis.so liborvdis.so.1" \
    "l ./$libdir/liborvdis.so.1 liborvdis.so.$version" "f ./$libdir/liborvdis.so.$version " \
    "f ./$libdir/pkgconfig/orvdis.pc " \
    "f ./share/bash-completion/completions/orvdis " "f ./share/bash-completion/completions/orvdis-diff " \
    "f ./share/doc/orvdis/changelog.gz " "f ./share/doc/orvdis/copyright " "f ./share/man/man1/orvdis.1.gz " \
    "f ./share/man/man1/orvdis-diff.1.gz " |
    sort -k 2)
diff -u <(echo "$expected") <(echo "$installed") || fail "installed files differ"
cmp "$prefix/include/orvdis/orvdis.h" "$source_dir/include/orvdis/orvdis.h" || fail "installed header differs"
for command in orvdis orvdis-diff; do
    cmp "$prefix/share/bash-completion/completions/$command" "$source_dir/completion/$command.bash" ||
        fail "installed completion differs from completion/$command.bash"
done

# The installed tool lists the shipped example: its native records are the
# records of the description the example was built from.
cd "$source_dir/examples"
"$prefix/bin/orvdis" countdown.ovb --native | grep -v '^#' >"$tmp/native.txt"
grep -v '^#' countdown.txt | diff -u - "$tmp/native.txt" || fail "native listing of countdown.ovb"
heading=$("$prefix/bin/orvdis" countdown.ovb | head -n 1)
[ "$heading" = "; disassembly of countdown.ovb (16 instructions)" ] || fail "heading: $heading"

# The installed orvdis-diff finds the shipped example the same as itself,
# and an image of one instruction more different.
"$prefix/bin/orvdis-diff" countdown.ovb countdown.ovb || fail "orvdis-diff: countdown.ovb differs from itself"
status=0
changes=$("$prefix/bin/orvdis-diff" -U 0 demo.ovb countdown.ovb) || status=$?
[ "$status" = 1 ] || fail "orvdis-diff demo.ovb countdown.ovb: status $status"
grep -qxF -- "+++ countdown.ovb (16 instructions)" <<<"$changes" || fail "orvdis-diff shows"$'\n'"$changes"

# Each page renders without a warning, states the version and the usage
# line exactly as its tool writes it.
for command in orvdis orvdis-diff; do
    page=$prefix/share/man/man1/$command.1.gz
    warnings=$(zcat "$page" | groff -ww -man -z 2>&1)
    [ -z "$warnings" ] || fail "groff warns on $command.1:"$'\n'"$warnings"
    if command -v man >/dev/null; then
        warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man warns on $command.1:"$'\n'"$warnings"
    fi
    text=$(zcat "$page" | groff -man -Tascii -P-cbou)
    grep -qF "orvdis $version" <<<"$text" || fail "$command.1 lacks the version $version"
    usage=$("$prefix/bin/$command" 2>&1 >/dev/null) && fail "$command with no arguments gave status 0"
    grep -qxF "       $usage" <<<"$text" || fail "$command.1 lacks the usage line: $usage"
done
echo "installed tree, tools and man pages are as expected"
