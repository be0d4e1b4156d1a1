#!/usr/bin/env bash
# Builds programs against liborvdis as a user does, from an installed tree
# that was moved after installing (the pkg-config file and the CMake
# package find everything relative to themselves): tests/consumer/list.c
# through pkg-config, linked with the shared library and, with --static,
# into a fully static program; and through find_package(orvdis), with
# orvdis::orvdis and orvdis::orvdis_static. Each one lists the examples and
# a rejected image exactly as the installed tool does: the same bytes on
# standard output and standard error, the same status.
# With a ROOT, the tree is not installed but taken from ROOT/usr (the
# unpacked Debian packages) and the tool is ROOT/usr/bin/orvdis.
# Warnings are errors when ORVDIS_WARNINGS_AS_ERRORS is ON, as the suite
# sets it in builds that make them so (CI's).
# Usage: consumer_test.sh SOURCE_DIR VERSION (BUILD_DIR | --root ROOT)
set -euo pipefail
source_dir=$1 version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v pkg-config >/dev/null || fail "needs pkg-config (Debian: apt-get install pkg-config)"

prefix=$tmp/moved/prefix
mkdir -p "$tmp/moved"
if [ "$3" = --root ]; then
    cp -a "$4/usr" "$prefix"
else
    DESTDIR=$tmp/destdir cmake --install "$3" --prefix /opt/orvdis >/dev/null
    mv "$tmp/destdir/opt/orvdis" "$prefix"
fi
pc=$(find "$prefix" -name orvdis.pc)
[ -n "$pc" ] || fail "no orvdis.pc under the prefix"
libdir=$(dirname "$(dirname "$pc")")
export PKG_CONFIG_PATH=${pc%/orvdis.pc} PKG_CONFIG_LIBDIR=/nonexistent
[ "$(pkg-config --modversion orvdis)" = "$version" ] || fail "pkg-config gives version $(pkg-config --modversion orvdis)"

warnings_as_errors=${ORVDIS_WARNINGS_AS_ERRORS:-OFF}
warnings=(-std=c99 -Wall -Wextra -Wpedantic)
[ "$warnings_as_errors" = ON ] && warnings+=(-Werror)
mkdir "$tmp/bin"
# shellcheck disable=SC2046 # pkg-config's words are separate arguments
cc "${warnings[@]}" $(pkg-config --cflags orvdis) "$source_dir/tests/consumer/list.c" -o "$tmp/bin/pc_shared" \
    $(pkg-config --libs orvdis) -Wl,-rpath,"$libdir" || fail "building through pkg-config"
# shellcheck disable=SC2046
cc -static "${warnings[@]}" $(pkg-config --static --cflags orvdis) "$source_dir/tests/consumer/list.c" \
    -o "$tmp/bin/pc_static" $(pkg-config --static --libs orvdis) || fail "building through pkg-config --static"
cmake -S "$source_dir/tests/consumer" -B "$tmp/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_COMPILE_WARNING_AS_ERROR="$warnings_as_errors" \
    >"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log"; fail "configuring the find_package consumer"; }
cmake --build "$tmp/cmake" >>"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log"; fail "building the find_package consumer"; }
cp "$tmp/cmake/list_shared" "$tmp/bin/cmake_shared"
cp "$tmp/cmake/list_static" "$tmp/bin/cmake_static"

# The shared ones load the moved library, the static ones load none of it.
for program in pc_shared cmake_shared; do
    loaded=$(ldd "$tmp/bin/$program" | awk '$1 == "liborvdis.so.1" {print $3}')
    [ "$loaded" = "$libdir/liborvdis.so.1" ] || fail "$program loads liborvdis.so.1 from '$loaded'"
done
readelf -d "$tmp/bin/pc_static" | grep -q NEEDED && fail "pc_static links shared libraries: $(readelf -d "$tmp/bin/pc_static")"
! readelf -d "$tmp/bin/cmake_static" | grep -q 'liborvdis' || fail "cmake_static needs the shared library"

# A rejected image: a header of the wrong magic.
printf 'ORV2\001\000\000\000\000\000\000\000\000\000\000\000' >"$tmp/rejected.ovb"
tool=$prefix/bin/orvdis
# shellcheck disable=SC2086 # the version's three numbers
number=$(printf '%d%02d%02d' ${version//./ })
cd "$source_dir/examples"
checked=0
for program in pc_shared pc_static cmake_shared cmake_static; do
    [ "$("$tmp/bin/$program" --version)" = "library $version ($number), header $version ($number)" ] ||
        fail "$program: $("$tmp/bin/$program" --version)"
    for image in countdown.ovb demo.ovb "$tmp/rejected.ovb" "$tmp/missing.ovb"; do
        for mode in "" --native; do
            want_status=0 got_status=0
            "$tool" "$image" $mode >"$tmp/want.out" 2>"$tmp/want.err" || want_status=$?
            "$tmp/bin/$program" "$image" $mode >"$tmp/got.out" 2>"$tmp/got.err" || got_status=$?
            for stream in out err; do
                if ! cmp -s "$tmp/want.$stream" "$tmp/got.$stream"; then
                    first=$(diff "$tmp/want.$stream" "$tmp/got.$stream" | grep -m 2 '^[<>]') || true
                    fail "$program $image $mode: std$stream differs from the tool's, first: $first"
                fi
            done
            [ "$want_status" = "$got_status" ] || fail "$program $image $mode: status $got_status, the tool's $want_status"
            checked=$((checked + 1))
        done
    done
done
echo "$checked listings by four programs (pkg-config and find_package, shared and static) match the tool's"
