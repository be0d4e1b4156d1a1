#!/usr/bin/env bash
# Reads the four Debian packages back with dpkg-deb, without installing
# them: each one's files with their modes and owners, control fields and
# Depends (the program's following ORVDIS_STATIC_RUNTIME and not naming
# the library it links in; the development files' the shared library of
# the same version; the Python binding's the library from this version on
# and any python3), the shared library's control files (shlibs, the
# ldconfig trigger, and symbols listing exactly what it exports), the
# Python binding's maintainer scripts, the compressed man page and
# changelog, the copyright file; then unpacks all four into one scratch
# root and runs the tool, programs built against the library and the
# Python module there.
# Usage: package_test.sh PACKAGE_DIR SOURCE_DIR VERSION STATIC_RUNTIME
set -euo pipefail
package_dir=$1 source_dir=$2 version=$3 static_runtime=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$multiarch
# The Python binding is pure Python, for every architecture.
package_arch() { if [ "$1" = python3-orvdis ]; then echo all; else echo "$arch"; fi; }
deb() { echo "$package_dir/first/${1}_${version}_$(package_arch "$1").deb"; }
site=usr/lib/python3/dist-packages
diff -u <(printf '%s\n' "liborvdis-dev_${version}_${arch}.deb" "liborvdis1_${version}_${arch}.deb" \
    "orvdis_${version}_${arch}.deb" "python3-orvdis_${version}_all.deb") "$package_dir/deb-names" ||
    fail "the packages' names differ"

# Each package's files, 0644 or 0755 and owned by root, and the two files
# every Debian package carries; nothing of the tests.
expect_files() { # expect_files PACKAGE LINE...
    local package=$1
    shift
    files=$(dpkg-deb --contents "$(deb "$package")" | awk '$1 !~ /^d/ {print $1, $2, $6, $7, $8}' | sed 's/ *$//')
    diff -u <(printf '%s\n' "$@") <(echo "$files") || fail "$package's files differ"
    dirs=$(dpkg-deb --contents "$(deb "$package")" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")')
    [ -z "$dirs" ] || fail "$package: folders with other modes or owners:"$'\n'"$dirs"
}
expect_files orvdis \
    "-rwxr-xr-x root/root ./usr/bin/orvdis" \
    "-rwxr-xr-x root/root ./usr/bin/orvdis-diff" \
    "-rw-r--r-- root/root ./usr/share/bash-completion/completions/orvdis" \
    "-rw-r--r-- root/root ./usr/share/bash-completion/completions/orvdis-diff" \
    "-rw-r--r-- root/root ./usr/share/doc/orvdis/changelog.gz" \
    "-rw-r--r-- root/root ./usr/share/doc/orvdis/copyright" \
    "-rw-r--r-- root/root ./usr/share/man/man1/orvdis-diff.1.gz" \
    "-rw-r--r-- root/root ./usr/share/man/man1/orvdis.1.gz"
expect_files liborvdis1 \
    "lrwxrwxrwx root/root ./$lib/liborvdis.so.1 -> liborvdis.so.$version" \
    "-rw-r--r-- root/root ./$lib/liborvdis.so.$version" \
    "-rw-r--r-- root/root ./usr/share/doc/liborvdis1/changelog.gz" \
    "-rw-r--r-- root/root ./usr/share/doc/liborvdis1/copyright"
expect_files liborvdis-dev \
    "-rw-r--r-- root/root ./usr/include/orvdis/orvdis.h" \
    "-rw-r--r-- root/root ./$lib/cmake/orvdis/orvdisConfig.cmake" \
    "-rw-r--r-- root/root ./$lib/cmake/orvdis/orvdisConfigVersion.cmake" \
    "-rw-r--r-- root/root ./$lib/cmake/orvdis/orvdisTargets-release.cmake" \
    "-rw-r--r-- root/root ./$lib/cmake/orvdis/orvdisTargets.cmake" \
    "-rw-r--r-- root/root ./$lib/liborvdis.a" \
    "lrwxrwxrwx root/root ./$lib/liborvdis.so -> liborvdis.so.1" \
    "-rw-r--r-- root/root ./$lib/pkgconfig/orvdis.pc" \
    "-rw-r--r-- root/root ./usr/share/doc/liborvdis-dev/changelog.gz" \
    "-rw-r--r-- root/root ./usr/share/doc/liborvdis-dev/copyright"
expect_files python3-orvdis \
    "-rw-r--r-- root/root ./$site/orvdis-$version.dist-info/METADATA" \
    "-rw-r--r-- root/root ./$site/orvdis/__init__.py" \
    "-rw-r--r-- root/root ./$site/orvdis/_diff.py" \
    "-rw-r--r-- root/root ./$site/orvdis/_faults.py" \
    "-rw-r--r-- root/root ./$site/orvdis/_fields.py" \
    "-rw-r--r-- root/root ./$site/orvdis/_format.py" \
    "-rw-r--r-- root/root ./$site/orvdis/_image.py" \
    "-rw-r--r-- root/root ./$site/orvdis/_library.py" \
    "-rw-r--r-- root/root ./$site/orvdis/_listing.py" \
    "-rw-r--r-- root/root ./$site/orvdis/_views.py" \
    "-rw-r--r-- root/root ./$site/orvdis/_walk.py" \
    "-rw-r--r-- root/root ./$site/orvdis/py.typed" \
    "-rw-r--r-- root/root ./usr/share/doc/python3-orvdis/changelog.gz" \
    "-rw-r--r-- root/root ./usr/share/doc/python3-orvdis/copyright"
# The module's files are the checkout's, and its metadata names this
# version.
dpkg-deb --extract "$(deb python3-orvdis)" "$tmp/python3-orvdis"
diff -r -x __pycache__ "$source_dir/python/orvdis" "$tmp/python3-orvdis/$site/orvdis" || fail "the packaged module differs from python/orvdis"
grep -qxF "Version: $version" "$tmp/python3-orvdis/$site/orvdis-$version.dist-info/METADATA" ||
    fail "the module's metadata lacks Version: $version"

# Control fields.
for row in "orvdis|devel|Lister for Orvane bytecode images" \
    "liborvdis1|libs|Library that loads and lists Orvane bytecode images" \
    "liborvdis-dev|libdevel|Development files of liborvdis, the Orvane image library" \
    "python3-orvdis|python|Python 3 binding of liborvdis, the Orvane image library"; do
    IFS='|' read -r package section synopsis <<<"$row"
    info=$(dpkg-deb --info "$(deb "$package")")
    for field in "Package: $package" "Version: $version" "Architecture: $(package_arch "$package")" \
        "Maintainer: The orvdis maintainers <maintainers@orvdis.example>" "Section: $section" \
        "Description: $synopsis" "Homepage: https://orvdis.example/"; do
        grep -qxF " $field" <<<"$info" || fail "$package's control lacks '$field':"$'\n'"$info"
    done
done

# Depends. The program's comes from the shared libraries its binary links:
# the C library, the C++ runtime only when it is not linked in, and never
# liborvdis1, whose code it links in.
depends=$(dpkg-deb --field "$(deb orvdis)" Depends)
grep -qE "(^|, )libc6 \(>= [^)]+\)" <<<"$depends" || fail "orvdis Depends lacks libc6: $depends"
! grep -q 'liborvdis' <<<"$depends" || fail "orvdis depends on the library it links in: $depends"
case $static_runtime in
    ON) ! grep -q 'libstdc' <<<"$depends" || fail "Depends names the C++ runtime linked in statically: $depends" ;;
    OFF) grep -qE "(^|, )libstdc\+\+6 \(>= [^)]+\)" <<<"$depends" || fail "Depends lacks libstdc++6: $depends" ;;
    *) fail "STATIC_RUNTIME is ON or OFF, not $static_runtime" ;;
esac
# The shared library's: the C library and the C++ runtime it loads.
depends=$(dpkg-deb --field "$(deb liborvdis1)" Depends)
for needed in libc6 libstdc++6; do
    grep -qE "(^|, )${needed//+/\\+} \(>= [^)]+\)" <<<"$depends" || fail "liborvdis1 Depends lacks $needed: $depends"
done
depends=$(dpkg-deb --field "$(deb liborvdis-dev)" Depends)
[ "$depends" = "liborvdis1 (= $version)" ] || fail "liborvdis-dev Depends: $depends"
# The Python binding loads the library with ctypes, which dpkg-shlibdeps
# cannot see: the package names it, as its shlibs file asks of programs.
depends=$(dpkg-deb --field "$(deb python3-orvdis)" Depends)
[ "$depends" = "liborvdis1 (>= $version), python3:any" ] || fail "python3-orvdis Depends: $depends"
for package in orvdis liborvdis-dev; do
    [ -z "$(dpkg-deb --ctrl-tarfile "$(deb "$package")" | tar -t | grep -vxE './(control|md5sums)')" ] ||
        fail "$package has control files beyond control and md5sums"
done
# The Python binding's maintainer scripts byte-compile the module after
# installing and remove what that made before removing, as dh_python3's
# do; executable, as dpkg runs them.
scripts=$(dpkg-deb --ctrl-tarfile "$(deb python3-orvdis)" | tar -tv | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort -k 3)
diff -u <(printf '%s\n' "-rw-r--r-- root/root ./control" "-rw-r--r-- root/root ./md5sums" \
    "-rwxr-xr-x root/root ./postinst" "-rwxr-xr-x root/root ./prerm") <(echo "$scripts") ||
    fail "python3-orvdis's control files differ"
mkdir "$tmp/python-control"
dpkg-deb --control "$(deb python3-orvdis)" "$tmp/python-control"
for script in postinst prerm; do
    cmp "$source_dir/cmake/deb/python/$script" "$tmp/python-control/$script" || fail "python3-orvdis's $script differs"
done
grep -qx '	py3compile -p python3-orvdis' "$tmp/python-control/postinst" || fail "postinst does not run py3compile"
grep -qx '	py3clean -p python3-orvdis' "$tmp/python-control/prerm" || fail "prerm does not run py3clean"

# The shared library's control files: shlibs and symbols for the packages
# of programs built against it, and the ldconfig trigger in place of
# maintainer scripts.
mkdir "$tmp/control"
dpkg-deb --control "$(deb liborvdis1)" "$tmp/control"
[ "$(cd "$tmp/control" && ls | paste -sd ' ')" = "control md5sums shlibs symbols triggers" ] ||
    fail "liborvdis1 control files: $(ls "$tmp/control")"
# Programs need the version that brought the newest function.
[ "$(cat "$tmp/control/shlibs")" = "liborvdis 1 liborvdis1 (>= 1.4.0)" ] || fail "shlibs: $(cat "$tmp/control/shlibs")"
[ "$(cat "$tmp/control/triggers")" = "activate-noawait ldconfig" ] || fail "triggers: $(cat "$tmp/control/triggers")"
dpkg-deb --extract "$(deb liborvdis1)" "$tmp/lib"
# Each as name@version node, the node itself too, as dpkg-gensymbols
# writes them.
exported=$(nm -D --defined-only "$tmp/lib/$lib/liborvdis.so.$version" |
    awk '$2 == "A" {print $3 "@" $3} $2 ~ /^[TDBR]$/ {sub("@@", "@", $3); print $3}' | sort)
[ -n "$exported" ] || fail "the library exports nothing"
listed=$(sed -n 's/^ \([^ ]*@[^ ]*\) [0-9.]*$/\1/p' "$tmp/control/symbols" | sort)
diff -u <(echo "$exported") <(echo "$listed") || fail "symbols lists other functions than the library exports"
[ "$(grep -vc '^ ' "$tmp/control/symbols")" = 2 ] && head -n 2 "$tmp/control/symbols" | diff -u - \
    <(printf '%s\n' "liborvdis.so.1 liborvdis1 #MINVER#" "* Build-Depends-Package: liborvdis-dev") ||
    fail "symbols' heading differs"
# Each function with the version that brought it: the first one; 1.2.0
# for the fault's details, the status texts and the label words; 1.3.0 for
# targets, the index of sources, images from fields and images written out,
# and the diff of two images; 1.4.0 for the load of an image held briefly.
brought_by() {
    sed -n "s/^ \(orvdis_[a-z_]*\)@ORVDIS_1 ${1//./\\.}\$/\1/p" "$tmp/control/symbols" | paste -sd ' '
}
added=$(brought_by 1.2.0)
[ "$added" = "orvdis_error_text orvdis_fault_kind orvdis_label_words orvdis_status_text orvdis_truncated_at" ] ||
    fail "symbols brought by 1.2.0: $added"
added=$(brought_by 1.3.0)
[ "$added" = "orvdis_diff_images orvdis_diff_runs orvdis_diff_same orvdis_emit_diff orvdis_emit_image \
orvdis_free_diff orvdis_free_sources orvdis_from_fields orvdis_index_sources orvdis_names_target orvdis_source_list \
orvdis_source_offsets orvdis_sources_of orvdis_target orvdis_write_image" ] ||
    fail "symbols brought by 1.3.0: $added"
added=$(brought_by 1.4.0)
[ "$added" = "orvdis_load_with" ] || fail "symbols brought by 1.4.0: $added"
first=$(brought_by 1.1.0)
[ "$(wc -w <<<"$first")" = 21 ] || fail "symbols of 1.1.0: $first"
other=$(grep '^ ' "$tmp/control/symbols" | grep -v -E ' 1\.(1|2|3|4)\.0$') || true
[ -z "$other" ] || fail "symbols of neither 1.1.0, 1.2.0, 1.3.0 nor 1.4.0:"$'\n'"$other"
[ "$(readelf -d "$tmp/lib/$lib/liborvdis.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')" = liborvdis.so.1 ] ||
    fail "the library's soname is not liborvdis.so.1"

dpkg-deb --extract "$(deb orvdis)" "$tmp/root"
doc=$tmp/root/usr/share/doc/orvdis

# Compressed at the highest level, with no file name or time in the header.
for gz in "$tmp/root/usr/share/man/man1/orvdis.1.gz" "$tmp/root/usr/share/man/man1/orvdis-diff.1.gz" \
    "$doc/changelog.gz"; do
    header=$(file -b "$gz")
    [ "$header" = "${header%%,*}, max compression, from Unix, original size modulo 2^32 $(zcat "$gz" | wc -c)" ] ||
        fail "$(basename "$gz"): $header"
done
zcat "$doc/changelog.gz" | cmp -s - "$source_dir/CHANGELOG" || fail "changelog.gz is not CHANGELOG"
top=$(head -n 1 "$source_dir/CHANGELOG")
[ "$top" = "orvdis ($version) unstable; urgency=medium" ] || fail "CHANGELOG's latest entry is not $version: $top"
for page in orvdis orvdis-diff; do
    zcat "$tmp/root/usr/share/man/man1/$page.1.gz" | grep -qF "\"orvdis $version\"" || fail "$page.1 lacks the version"
done

# The copyright file carries LICENSE's terms word for word.
grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$doc/copyright" ||
    fail "copyright is not in the machine-readable format"
grep -qxF "Copyright: 2026 the orvdis authors" "$doc/copyright" || fail "copyright lacks the holders"
terms() { sed -n '/^ *Permission is hereby granted/,$p' "$1" | sed 's/^ //; s/^\.$//'; }
diff -u <(terms "$source_dir/LICENSE") <(terms "$doc/copyright") || fail "copyright terms differ from LICENSE"

# The other packages carry the same licence and changelog.
for package in liborvdis1 liborvdis-dev python3-orvdis; do
    dpkg-deb --extract "$(deb "$package")" "$tmp/$package"
    for file in copyright changelog.gz; do
        cmp "$doc/$file" "$tmp/$package/usr/share/doc/$package/$file" || fail "$package's $file differs from orvdis's"
    done
done

# The packaged tools run: unpacked, not installed.
"$tmp/root/usr/bin/orvdis" "$source_dir/examples/demo.ovb" --native >"$tmp/demo.txt"
grep -v '^#' "$source_dir/examples/demo.txt" | diff -u - <(grep -v '^#' "$tmp/demo.txt") ||
    fail "packaged tool lists demo.ovb differently"
"$tmp/root/usr/bin/orvdis-diff" "$source_dir/examples/demo.ovb" "$source_dir/examples/demo.ovb" ||
    fail "packaged orvdis-diff finds demo.ovb differs from itself"
# All four unpacked into one root: programs built against the library
# there, with its pkg-config file and its CMake package, and the Python
# module over the library there list as the tool does.
for package in liborvdis1 liborvdis-dev python3-orvdis; do
    dpkg-deb --extract "$(deb "$package")" "$tmp/root"
done
bash "$source_dir/tests/consumer_test.sh" "$source_dir" "$version" --root "$tmp/root" || fail "programs built against the packages"
bash "$source_dir/tests/package_python_check.sh" "$tmp/root" "/$site" "/$lib" "$source_dir" "$version" ||
    fail "the packaged Python module"
echo "packages $(paste -sd " " "$package_dir/deb-names") are as expected"
