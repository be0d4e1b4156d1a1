#!/usr/bin/env bash
# The packaged Python module, unpacked into one scratch root with the
# packaged library and tool, run by the system's python3: it is the module
# and loads the library under that root (found by the dynamic loader
# through LD_LIBRARY_PATH, as an installed one is through its cache), and
# lists each example image, both listings, byte for byte as the packaged
# tool does. Shared by the Debian and the RPM package tests, which unpack
# the module to different folders.
# Usage: package_python_check.sh ROOT SITE_DIR LIBRARY_DIR SOURCE_DIR VERSION
set -euo pipefail
root=$(realpath "$1") site=$2 library_dir=$3 source_dir=$4 version=$5
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The interpreter the packages are for, without the user's site folder or
# a library named through ORVDIS_LIBRARY; nothing is written to the root.
packaged_python() {
    env -u ORVDIS_LIBRARY PYTHONPATH="$root$site" LD_LIBRARY_PATH="$root$library_dir" PYTHONDONTWRITEBYTECODE=1 \
        /usr/bin/python3 -s "$@"
}

where=$(packaged_python -c '
import os, orvdis
print(os.path.realpath(orvdis.__file__))
print(orvdis.library_version())
with open("/proc/self/maps") as maps:
    print(*sorted({line.split()[-1] for line in maps if "liborvdis" in line}), sep="\n")
') || fail "the packaged module does not import"
diff -u <(printf '%s\n' "$root$site/orvdis/__init__.py" "$version" "$root$library_dir/liborvdis.so.$version") \
    <(echo "$where") || fail "not the packaged module over the packaged library (module, version, library)"

lister='
import sys, orvdis
image = orvdis.load(sys.argv[1])
if sys.argv[2:] == ["--native"]:
    image.write_native(sys.stdout.buffer)
else:
    image.write_disassembly(sys.stdout.buffer)
'
listed=0
for image in "$source_dir"/examples/*.ovb; do
    for mode in "" --native; do
        "$root/usr/bin/orvdis" "$image" $mode >"$tmp/tool" || fail "the packaged tool failed on $image $mode"
        packaged_python -c "$lister" "$image" $mode >"$tmp/module" || fail "the packaged module failed on $image $mode"
        [ -s "$tmp/tool" ] || fail "the packaged tool listed nothing for $image $mode"
        cmp "$tmp/tool" "$tmp/module" ||
            fail "$(basename "$image") ${mode:-disassembly}: the module lists otherwise than the tool;" \
                "first differing line: $(diff "$tmp/tool" "$tmp/module" | sed -n 2p)"
        listed=$((listed + 1))
    done
done
[ "$listed" -ge 2 ] || fail "no example images in $source_dir/examples"
echo "the packaged module lists $((listed / 2)) example images as the packaged tool does, both listings"
