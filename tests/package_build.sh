#!/usr/bin/env bash
# Builds the Debian packages and the RPMs (four of each: the program, the
# shared library, the development files, the Python binding) as the
# "package" and "rpm" workflows do, twice, from two
# copies of the checkout in folders of different names and depths: the
# first with SOURCE_DATE_EPOCH set to the last commit's time, the second
# with it unset, as the workflow finds it on a developer's machine. Each
# copy is a clone with the checkout's uncommitted changes laid over it
# (changed_files says which), so the packages are those of the sources as
# they stand.
# Leaves OUT_DIR/first/ and second/ holding the packages under their own
# names, their names in deb-names and rpm-names, and epoch; from the first build
# also compile-flags, the tool's compiler flags, and cet-report, what the
# linker says of each input that lacks the control-flow protection marking.
# WARNINGS_AS_ERRORS is the calling build's CMAKE_COMPILE_WARNING_AS_ERROR,
# so that CI's package builds are as strict as its others.
# Usage: package_build.sh SOURCE_DIR OUT_DIR STATIC_RUNTIME WARNINGS_AS_ERRORS
set -euo pipefail
source_dir=$1 out_dir=$2 static_runtime=$3 warnings_as_errors=$4
fail() { echo "FAIL: $*" >&2; exit 1; }

git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1 || fail "$source_dir is not a git checkout"
command -v rpmbuild >/dev/null || fail "the RPM needs rpmbuild (Debian: apt-get install rpm)"
rm -rf "$out_dir"
mkdir -p "$out_dir"
out_abs=$(realpath -- "$out_dir")
epoch=$(git -C "$source_dir" log -1 --format=%ct)
echo "$epoch" >"$out_dir/epoch"

# The files the checkout would commit, as they stand: tracked files that
# differ from the last commit, and files git does not track and does not
# ignore (a new source a developer has not added yet, which the build may
# already name). Never a build tree, whether or not .gitignore names it (a
# folder git does not track that holds a CMakeCache.txt, such as rel/), nor
# OUT_DIR: copying either would copy the copies being made.
changed_files() {
    git diff -z --name-only --no-renames --diff-filter=d HEAD
    local entry file
    while IFS= read -r -d '' entry; do
        if [[ $entry == */ ]]; then
            [ ! -e "$entry/CMakeCache.txt" ] || continue
            while IFS= read -r -d '' file; do
                if outside_out_dir "$file"; then
                    printf '%s\0' "$file"
                fi
            done < <(git ls-files -z --others --exclude-standard -- "$entry")
        elif outside_out_dir "$entry"; then
            printf '%s\0' "$entry"
        fi
    done < <(git ls-files -z --others --exclude-standard --directory --no-empty-directory)
}

outside_out_dir() { # outside_out_dir PATH (relative to SOURCE_DIR)
    local path
    path=$(realpath -m -- "$1")
    [[ $path != "$out_abs" && $path != "$out_abs"/* ]]
}

# A clone (the packages take their time from its last commit) with the
# checkout's uncommitted changes laid over it.
copy_checkout() { # copy_checkout COPY
    git clone -q --no-hardlinks "$source_dir" "$1"
    (cd "$source_dir" && changed_files | tar --null -T - -cf -) | tar -xf - -C "$1" ||
        fail "copying the checkout's changes into $1"
    (cd "$source_dir" && git diff -z --name-only --no-renames --diff-filter=D HEAD) |
        (cd "$1" && xargs -0 -r rm -f --)
}

build_package() { # build_package COPY NAME
    (cd "$1" &&
        cmake --preset package -DORVDIS_STATIC_RUNTIME="$static_runtime" \
            -DCMAKE_COMPILE_WARNING_AS_ERROR="$warnings_as_errors" &&
        cmake --build --preset package &&
        cpack --preset package &&
        cpack --preset rpm) >"$out_dir/$2.log" 2>&1 || { cat "$out_dir/$2.log"; fail "building the $2 packages"; }
    local kind found
    mkdir "$out_dir/$2"
    for kind in deb rpm; do
        found=("$1"/build-package/*."$kind")
        [ ${#found[@]} = 4 ] && [ -f "${found[0]}" ] || fail "the $2 build left: ${found[*]}"
        cp "${found[@]}" "$out_dir/$2/"
        (cd "$out_dir/$2" && ls -- *."$kind") >"$out_dir/$kind-names"
    done
}

# The tool's link again, to a scratch file, with the linker listing the
# inputs that keep the output from being marked for indirect branch
# tracking and shadow stacks.
record_hardening() { # record_hardening COPY
    local dir=$1/build-package/CMakeFiles/orvdis.dir
    grep '^CXX_FLAGS = ' "$dir/flags.make" >"$out_dir/compile-flags"
    local link
    link=$(cat "$dir/link.txt")
    [[ $link == *" -o orvdis "* ]] || fail "unexpected link command: $link"
    (cd "$1/build-package" && eval "${link/ -o orvdis / -o cet-check } -Wl,-z,cet-report=warning") \
        >"$out_dir/cet-report" 2>&1 || { cat "$out_dir/cet-report"; fail "linking with the control-flow report"; }
}

copy_checkout "$out_dir/copies/first/orvdis"
copy_checkout "$out_dir/copies/the-second/checkout/of-orvdis"
(
    export SOURCE_DATE_EPOCH=$epoch
    build_package "$out_dir/copies/first/orvdis" first
    record_hardening "$out_dir/copies/first/orvdis"
)
(
    unset SOURCE_DATE_EPOCH
    build_package "$out_dir/copies/the-second/checkout/of-orvdis" second
)
rm -rf "$out_dir/copies"
echo "built $(cat "$out_dir/deb-names" "$out_dir/rpm-names" | paste -sd " ") twice"
