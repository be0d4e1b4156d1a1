#!/usr/bin/env bash
# Loads the bash completions as bash-completion would and completes a table
# of command lines for each command in a folder of images, other files and
# a subfolder, checking the candidates offered and that file names are
# completed as file names (quoted, folders with a slash).
# Usage: completion_test.sh COMPLETION_FILE [DIFF_COMPLETION_FILE]
#   orvdis's, and orvdis-diff's when given.
set -euo pipefail
completion=$1 diff_completion=${2:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# shellcheck source=/dev/null
source "$completion"
[ "$(complete -p orvdis)" = "complete -F _orvdis orvdis" ] || fail "orvdis is completed by: $(complete -p orvdis)"
if [ -n "$diff_completion" ]; then
    # shellcheck source=/dev/null
    source "$diff_completion"
    [ "$(complete -p orvdis-diff)" = "complete -F _orvdis_diff orvdis-diff" ] ||
        fail "orvdis-diff is completed by: $(complete -p orvdis-diff)"
fi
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
# Completes each case with the function of the command it starts with.
failures=0 total=0
complete_cases() {
    local case before cur want want_options got function
    for case in "$@"; do
        IFS=';' read -r before cur want want_options <<<"$case"
        read -r -a COMP_WORDS <<<"$before"
        COMP_WORDS+=("$cur")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="$before $cur" COMP_POINT=$((${#before} + 1 + ${#cur}))
        options=""
        COMPREPLY=()
        function=_${COMP_WORDS[0]//-/_}
        # As bash runs it: without errexit, which a compgen matching nothing would trip.
        set +e
        "$function" "${COMP_WORDS[0]}" "$cur" "${COMP_WORDS[COMP_CWORD - 1]}"
        set -e
        got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | paste -sd ',' -)
        want=$(tr ',' '\n' <<<"$want" | sed '/^$/d' | sort | paste -sd ',' -)
        if [ "$got" != "$want" ] || [ "$options" != "$want_options" ]; then
            echo "'$before $cur': offered '$got' with '$options', expected '$want' with '$want_options'" >&2
            failures=$((failures + 1))
        fi
        total=$((total + 1))
    done
}
complete_cases "${cases[@]}"

# orvdis-diff: -U and --unified take a count; --color its WHEN, also
# after an = that bash split off as a word of its own; -- ends the options.
diff_options="-U,--unified,--native,--color,--color=always,--color=auto,--color=never,--"
diff_cases=(
    "orvdis-diff;;-.ovb,a.ovb,b.ovb,images,my prog.ovb;-o filenames"
    "orvdis-diff a.ovb;b;b.ovb;-o filenames"
    "orvdis-diff a.ovb;images/;images/c.ovb;-o filenames"
    "orvdis-diff a.ovb;n;notes.txt;-o filenames"
    "orvdis-diff;-;$diff_options;"
    "orvdis-diff a.ovb b.ovb;--;--,--unified,--native,--color,--color=always,--color=auto,--color=never;"
    "orvdis-diff;--n;--native;"
    "orvdis-diff;--color;--color,--color=always,--color=auto,--color=never;"
    "orvdis-diff;--color=a;--color=always,--color=auto;"
    "orvdis-diff --color =;;always,auto,never;"
    "orvdis-diff --color =;n;never;"
    "orvdis-diff --color;=;always,auto,never;"
    "orvdis-diff -U;;;"
    "orvdis-diff --unified;;;"
    "orvdis-diff -U 3;a;a.ovb;-o filenames"
    "orvdis-diff -U --;-;$diff_options;"
    "orvdis-diff --;-;-.ovb;-o filenames"
    "orvdis-diff -- -U;;-.ovb,a.ovb,b.ovb,images,my prog.ovb;-o filenames"
    "orvdis-diff --native a.ovb;my;my prog.ovb;-o filenames"
)
if [ -n "$diff_completion" ]; then
    complete_cases "${diff_cases[@]}"
fi
[ "$failures" = 0 ] || fail "$failures of $total command lines"
echo "$total command lines complete as expected"
