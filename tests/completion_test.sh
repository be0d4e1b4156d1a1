#!/usr/bin/env bash
# Loads the bash completion as bash-completion would and completes a table
# of command lines in a folder of images, other files and a subfolder,
# checking the candidates offered and that file names are completed as
# file names (quoted, folders with a slash).
# Usage: completion_test.sh COMPLETION_FILE
set -euo pipefail
completion=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# shellcheck source=/dev/null
source "$completion"
[ "$(complete -p orvdis)" = "complete -F _orvdis orvdis" ] || fail "orvdis is completed by: $(complete -p orvdis)"
# compopt only works while readline completes; record what is asked for.
compopt() { options="$1 $2"; }

cd "$tmp"
mkdir images
touch a.ovb b.ovb notes.txt images/c.ovb "my prog.ovb" ./-.ovb

# words before the cursor ; the word being completed ; candidates, in any
# order, separated by commas ; what compopt is asked for
cases=(
    "orvdis;;-.ovb,a.ovb,b.ovb,images,my prog.ovb;-o filenames"
    "orvdis;a;a.ovb;-o filenames"
    "orvdis;im;images;-o filenames"
    "orvdis;images/;images/c.ovb;-o filenames"
    "orvdis;my;my prog.ovb;-o filenames"
    "orvdis;n;notes.txt;-o filenames"
    "orvdis;x;;-o filenames"
    "orvdis;--;--native,--out;"
    "orvdis;--n;--native;"
    "orvdis a.ovb;--o;--out;"
    "orvdis --out;;-.ovb,a.ovb,b.ovb,images,my prog.ovb,notes.txt;-o filenames"
    "orvdis --out;n;notes.txt;-o filenames"
    "orvdis --out;-;-.ovb;-o filenames"
    "orvdis --out --out;;-.ovb,a.ovb,b.ovb,images,my prog.ovb;-o filenames"
    "orvdis --native --out x --native;m;my prog.ovb;-o filenames"
    "orvdis a.ovb --out b.ovb;--;--native,--out;"
)
failures=0
for case in "${cases[@]}"; do
    IFS=';' read -r before cur want want_options <<<"$case"
    read -r -a COMP_WORDS <<<"$before"
    COMP_WORDS+=("$cur")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$before $cur" COMP_POINT=$((${#before} + 1 + ${#cur}))
    options=""
    COMPREPLY=()
    # As bash runs it: without errexit, which a compgen matching nothing would trip.
    set +e
    _orvdis orvdis "$cur" "${COMP_WORDS[COMP_CWORD - 1]}"
    set -e
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | paste -sd ',' -)
    want=$(tr ',' '\n' <<<"$want" | sed '/^$/d' | sort | paste -sd ',' -)
    if [ "$got" != "$want" ] || [ "$options" != "$want_options" ]; then
        echo "'$before $cur': offered '$got' with '$options', expected '$want' with '$want_options'" >&2
        failures=$((failures + 1))
    fi
done
[ "$failures" = 0 ] || fail "$failures of ${#cases[@]} command lines"
echo "${#cases[@]} command lines complete as expected"
