#!/usr/bin/env bash
# Reads the four RPMs back with rpm, without installing them: their
# header fields, their files with their modes and owners, each licence
# marked %license, a changelog made from CHANGELOG, requirements (the
# program's following ORVDIS_STATIC_RUNTIME, the development files' the
# shared library of the same version, the Python binding's the library
# from this version on and the interpreter whose site-packages it fills),
# the shared library's ldconfig scriptlets, the same files as the Debian
# packages, and the unpacked tool, programs built against the unpacked
# library and the unpacked Python module at work.
# Usage: package_rpm_test.sh PACKAGE_DIR SOURCE_DIR VERSION STATIC_RUNTIME
set -euo pipefail
package_dir=$1 source_dir=$2 version=$3 static_runtime=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v rpm >/dev/null && command -v rpm2cpio >/dev/null || fail "needs rpm (Debian: apt-get install rpm)"
command -v cpio >/dev/null || fail "needs cpio (Debian: apt-get install cpio)"

arch=$(rpm --eval '%{_target_cpu}')
deb_arch=$(dpkg --print-architecture)
lib=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# The Python binding is pure Python, for every architecture, in the
# site-packages folder of the system's python3 (%{python3_sitelib}), whose
# python(abi) it requires.
package_arch() { if [ "$1" = python3-orvdis ]; then echo noarch; else echo "$arch"; fi; }
package() { echo "$package_dir/first/$1-${version}-1.$(package_arch "$1").rpm"; }
diff -u <(printf '%s\n' "orvdis-${version}-1.${arch}.rpm" "orvdis-devel-${version}-1.${arch}.rpm" \
    "orvdis-libs-${version}-1.${arch}.rpm" "python3-orvdis-${version}-1.noarch.rpm") "$package_dir/rpm-names" ||
    fail "the packages' names differ"
python_abi=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
site=/usr/lib/python$python_abi/site-packages deb_site=/usr/lib/python3/dist-packages
export LC_ALL=C TZ=UTC

licence=$(head -n 1 "$source_dir/LICENSE")
epoch=$(cat "$package_dir/epoch")
# name | Debian package of the same files | group | summary
packages=(
    "orvdis|orvdis|Development/Tools|Lister for Orvane bytecode images"
    "orvdis-libs|liborvdis1|System Environment/Libraries|Library that loads and lists Orvane bytecode images"
    "orvdis-devel|liborvdis-dev|Development/Libraries|Development files of liborvdis, the Orvane image library"
    "python3-orvdis|python3-orvdis|Development/Languages|Python 3 binding of liborvdis, the Orvane image library"
)
for row in "${packages[@]}"; do
    IFS='|' read -r name deb_name group summary <<<"$row"
    rpm=$(package "$name") deb=$package_dir/first/${deb_name}_${version}_${deb_arch}.deb
    [ "$name" != python3-orvdis ] || deb=$package_dir/first/${deb_name}_${version}_all.deb
    # Header fields: those of the Debian package, the licence LICENSE
    # names, the time of the last commit, a fixed build host, and no
    # relocations.
    info=$(rpm -qip "$rpm")
    while IFS='|' read -r field value; do
        line=$(grep -E "^$field *: " <<<"$info") || fail "$name: rpm -qip has no $field:"$'\n'"$info"
        [ "${line#*: }" = "$value" ] || fail "$name: $field is '${line#*: }', not '$value'"
    done <<EOF2
Name|$name
Version|$version
Release|1
Architecture|$(package_arch "$name")
Group|$group
License|${licence% License}
Signature|(none)
Build Date|$(date -d "@$epoch" '+%a %b %e %H:%M:%S %Y')
Build Host|reproducible
Packager|The orvdis maintainers <maintainers@orvdis.example>
Vendor|the orvdis authors
URL|https://orvdis.example/
Summary|$summary
EOF2
    ! grep -q '^Relocations' <<<"$info" || fail "$name is relocatable:"$'\n'"$info"
    # The description is the Debian package's, paragraphs and all.
    deb_description=$(dpkg-deb --field "$deb" Description | tail -n +2 | sed 's/^ //; s/^\.$//')
    diff -u <(echo "$deb_description") <(rpm -qp --qf '%{DESCRIPTION}\n' "$rpm") ||
        fail "$name's description differs from $deb_name's"
    [ "$(rpm -qp --licensefiles "$rpm")" = "/usr/share/doc/$name/copyright" ] ||
        fail "$name's licence files: $(rpm -qp --licensefiles "$rpm")"

    # Past the build ID's link, the same files, byte for byte, as the
    # Debian package; the licence and changelog in a folder of each
    # package's name.
    mkdir -p "$tmp/$name" "$tmp/$deb_name" "$tmp/all"
    rpm2cpio "$rpm" | (cd "$tmp/$name" && cpio -idm --quiet)
    rpm2cpio "$rpm" | (cd "$tmp/all" && cpio -idm --quiet)
    dpkg-deb --extract "$deb" "$tmp/$deb_name"
    rm -rf "$tmp/$name/usr/lib/.build-id"
    rmdir "$tmp/$name/usr/lib" 2>/dev/null || true
    if [ "$name" != "$deb_name" ]; then
        mv "$tmp/$name/usr/share/doc/$name" "$tmp/$name/usr/share/doc/$deb_name"
    fi
    if [ "$name" = python3-orvdis ]; then
        mkdir -p "$tmp/$name$(dirname "$deb_site")"
        mv "$tmp/$name$site" "$tmp/$name$deb_site"
        rmdir "$tmp/$name$(dirname "$site")"
    fi
    diff -r --no-dereference "$tmp/$deb_name" "$tmp/$name" || fail "$name's files differ from $deb_name's"
done

# Files with modes and owners; the tools' with rpmbuild's links from the
# binaries' build IDs. Each package owns its own folders alone.
files() { rpm -qplv "$(package "$1")" | awk '{$2 = $5 = $6 = $7 = $8 = ""; print}' | tr -s ' '; }
build_id_links=()
for tool in orvdis orvdis-diff; do
    build_id=$(readelf -n "$tmp/all/usr/bin/$tool" | sed -n 's/^ *Build ID: //p')
    [ -n "$build_id" ] || fail "$tool has no build ID"
    build_id_links+=("drwxr-xr-x root root /usr/lib/.build-id/${build_id:0:2}"
        "lrwxrwxrwx root root /usr/lib/.build-id/${build_id:0:2}/${build_id:2} -> ../../../../usr/bin/$tool")
done
diff -u <(printf '%s\n' \
    "-rwxr-xr-x root root /usr/bin/orvdis" \
    "-rwxr-xr-x root root /usr/bin/orvdis-diff" \
    "drwxr-xr-x root root /usr/lib/.build-id" \
    "${build_id_links[@]}" \
    "-rw-r--r-- root root /usr/share/bash-completion/completions/orvdis" \
    "-rw-r--r-- root root /usr/share/bash-completion/completions/orvdis-diff" \
    "drwxr-xr-x root root /usr/share/doc/orvdis" \
    "-rw-r--r-- root root /usr/share/doc/orvdis/changelog.gz" \
    "-rw-r--r-- root root /usr/share/doc/orvdis/copyright" \
    "-rw-r--r-- root root /usr/share/man/man1/orvdis-diff.1.gz" \
    "-rw-r--r-- root root /usr/share/man/man1/orvdis.1.gz" | sort -u -k 4) <(files orvdis | sort -k 4) ||
    fail "orvdis's files differ"
diff -u <(printf '%s\n' \
    "lrwxrwxrwx root root $lib/liborvdis.so.1 -> liborvdis.so.$version" \
    "-rw-r--r-- root root $lib/liborvdis.so.$version" \
    "drwxr-xr-x root root /usr/share/doc/orvdis-libs" \
    "-rw-r--r-- root root /usr/share/doc/orvdis-libs/changelog.gz" \
    "-rw-r--r-- root root /usr/share/doc/orvdis-libs/copyright") <(files orvdis-libs) || fail "orvdis-libs's files differ"
diff -u <(printf '%s\n' \
    "drwxr-xr-x root root /usr/include/orvdis" \
    "-rw-r--r-- root root /usr/include/orvdis/orvdis.h" \
    "drwxr-xr-x root root $lib/cmake/orvdis" \
    "-rw-r--r-- root root $lib/cmake/orvdis/orvdisConfig.cmake" \
    "-rw-r--r-- root root $lib/cmake/orvdis/orvdisConfigVersion.cmake" \
    "-rw-r--r-- root root $lib/cmake/orvdis/orvdisTargets-release.cmake" \
    "-rw-r--r-- root root $lib/cmake/orvdis/orvdisTargets.cmake" \
    "-rw-r--r-- root root $lib/liborvdis.a" \
    "lrwxrwxrwx root root $lib/liborvdis.so -> liborvdis.so.1" \
    "-rw-r--r-- root root $lib/pkgconfig/orvdis.pc" \
    "drwxr-xr-x root root /usr/share/doc/orvdis-devel" \
    "-rw-r--r-- root root /usr/share/doc/orvdis-devel/changelog.gz" \
    "-rw-r--r-- root root /usr/share/doc/orvdis-devel/copyright") <(files orvdis-devel) || fail "orvdis-devel's files differ"
diff -u <(printf '%s\n' \
    "drwxr-xr-x root root $site/orvdis" \
    "drwxr-xr-x root root $site/orvdis-$version.dist-info" \
    "-rw-r--r-- root root $site/orvdis-$version.dist-info/METADATA" \
    "-rw-r--r-- root root $site/orvdis/__init__.py" \
    "-rw-r--r-- root root $site/orvdis/_diff.py" \
    "-rw-r--r-- root root $site/orvdis/_faults.py" \
    "-rw-r--r-- root root $site/orvdis/_fields.py" \
    "-rw-r--r-- root root $site/orvdis/_format.py" \
    "-rw-r--r-- root root $site/orvdis/_image.py" \
    "-rw-r--r-- root root $site/orvdis/_library.py" \
    "-rw-r--r-- root root $site/orvdis/_listing.py" \
    "-rw-r--r-- root root $site/orvdis/_views.py" \
    "-rw-r--r-- root root $site/orvdis/_walk.py" \
    "-rw-r--r-- root root $site/orvdis/py.typed" \
    "drwxr-xr-x root root /usr/share/doc/python3-orvdis" \
    "-rw-r--r-- root root /usr/share/doc/python3-orvdis/changelog.gz" \
    "-rw-r--r-- root root /usr/share/doc/python3-orvdis/copyright") <(files python3-orvdis) ||
    fail "python3-orvdis's files differ"

# The changelog: CHANGELOG's entries, dated as there and versioned
# version-release, each "* " item a "- " item.
changelog=$(rpm -qp --changelog "$(package orvdis)")
headings=$(sed -nE 's/^ -- (.+>)  ([A-Z][a-z]{2}), +([0-9]+) ([A-Z][a-z]{2}) ([0-9]+) .*/\2 \4 \3 \5 \1/p' "$source_dir/CHANGELOG" |
    awk '{ $3 = sprintf("%02d", $3); print }')
versions=$(sed -nE 's/^[a-z0-9][a-z0-9.+-]* \(([^)]+)\) .*/\1/p' "$source_dir/CHANGELOG")
diff -u <(paste -d ' ' <(sed 's/^/* /' <<<"$headings") <(sed 's/^/- /; s/$/-1/' <<<"$versions")) \
    <(grep '^\* ' <<<"$changelog") || fail "changelog headings differ from CHANGELOG's"
diff -u <(grep '^  ' "$source_dir/CHANGELOG" | sed 's/^  \* /- /; s/^    /  /') \
    <(grep -v '^\* ' <<<"$changelog" | grep -v '^$') || fail "changelog items differ from CHANGELOG's"
[ "$(head -n 1 <<<"$versions")" = "$version" ] || fail "CHANGELOG's latest entry is not $version"

# Requirements come from the shared libraries each binary links: the
# program's never name the library it links in.
requires=$(rpm -qpR "$(package orvdis)")
grep -qxF 'libc.so.6()(64bit)' <<<"$requires" || grep -qxF 'libc.so.6' <<<"$requires" ||
    fail "orvdis requires no C library:"$'\n'"$requires"
! grep -q 'orvdis' <<<"$requires" || fail "orvdis requires the library it links in:"$'\n'"$requires"
case $static_runtime in
    ON) ! grep -q 'libstdc' <<<"$requires" || fail "requires the C++ runtime linked in statically:"$'\n'"$requires" ;;
    OFF) grep -q '^libstdc++\.so\.6' <<<"$requires" || fail "does not require libstdc++:"$'\n'"$requires" ;;
    *) fail "STATIC_RUNTIME is ON or OFF, not $static_runtime" ;;
esac
requires=$(rpm -qpR "$(package orvdis-libs)")
grep -q '^libstdc++\.so\.6' <<<"$requires" || fail "orvdis-libs does not require libstdc++:"$'\n'"$requires"
grep -qxF "liborvdis.so.1()(64bit)" <(rpm -qp --provides "$(package orvdis-libs)") ||
    grep -qxF "liborvdis.so.1" <(rpm -qp --provides "$(package orvdis-libs)") ||
    fail "orvdis-libs does not provide liborvdis.so.1:"$'\n'"$(rpm -qp --provides "$(package orvdis-libs)")"
isa=$(rpm --eval '%{?_isa}')
grep -qxF "orvdis-libs$isa = $version" <(rpm -qpR "$(package orvdis-devel)") ||
    fail "orvdis-devel does not require orvdis-libs$isa = $version:"$'\n'"$(rpm -qpR "$(package orvdis-devel)")"
# The Python binding loads the library with ctypes, which rpmbuild cannot
# see: the package names it. rpmbuild's own generator adds the interpreter
# from the folder's name.
diff -u <(printf '%s\n' "orvdis-libs >= $version" "python(abi) = $python_abi") \
    <(rpm -qpR "$(package python3-orvdis)" | grep -v '^rpmlib(') || fail "python3-orvdis's requirements differ"
# The loader's cache is refreshed when the library comes and goes; the
# others have no scriptlets.
diff -u <(printf '%s\n' "postinstall scriptlet (using /bin/sh):" "" "/sbin/ldconfig" \
    "postuninstall scriptlet (using /bin/sh):" "/sbin/ldconfig") <(rpm -qp --scripts "$(package orvdis-libs)") ||
    fail "orvdis-libs's scriptlets differ"
for name in orvdis orvdis-devel python3-orvdis; do
    [ -z "$(rpm -qp --scripts "$(package "$name")")" ] || fail "$name has scriptlets"
done

# The unpacked tools run, and programs built against the unpacked library
# and the unpacked Python module over it list as it does.
"$tmp/all/usr/bin/orvdis" "$source_dir/examples/demo.ovb" --native >"$tmp/demo.txt"
grep -v '^#' "$source_dir/examples/demo.txt" | diff -u - <(grep -v '^#' "$tmp/demo.txt") ||
    fail "unpacked tool lists demo.ovb differently"
"$tmp/all/usr/bin/orvdis-diff" "$source_dir/examples/demo.ovb" "$source_dir/examples/demo.ovb" ||
    fail "unpacked orvdis-diff finds demo.ovb differs from itself"
bash "$source_dir/tests/consumer_test.sh" "$source_dir" "$version" --root "$tmp/all" || fail "programs built against the RPMs"
bash "$source_dir/tests/package_python_check.sh" "$tmp/all" "$site" "$lib" "$source_dir" "$version" ||
    fail "the unpacked Python module"
echo "packages $(paste -sd " " "$package_dir/rpm-names") are as expected"
