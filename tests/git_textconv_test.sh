#!/usr/bin/env bash
# Sets up git's text conversion for images exactly as the man page and the
# README say, then checks that changing one instruction of a committed image
# shows in `git diff` and `git log -p` as one changed native line.
# Usage: git_textconv_test.sh ORVDIS OVBGEN SOURCE_DIR
set -euo pipefail
orvdis=$1 ovbgen=$2 source_dir=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A home and PATH of its own: no user or system git settings leak in, and
# "orvdis" is the tool under test, as an installed one would be found.
mkdir "$tmp/bin" "$tmp/home"
ln -s "$orvdis" "$tmp/bin/orvdis"
export PATH="$tmp/bin:$PATH" HOME="$tmp/home" GIT_CONFIG_NOSYSTEM=1
unset GIT_DIR GIT_WORK_TREE

repo=$tmp/repo
git -c init.defaultBranch=main init -q "$repo"
cd "$repo"
git config user.name "orvdis test"
git config user.email "test@orvdis.example"
git config commit.gpgsign false

# The setup the documentation gives.
echo '*.ovb diff=orvdis' >.gitattributes
git config diff.orvdis.textconv "orvdis --native"

cp "$source_dir/examples/countdown.ovb" prog.ovb
git add .gitattributes prog.ovb
git commit -q -m "Add prog.ovb"

# Instruction 10, "push 5 2^10", becomes "push 6 2^10".
sed 's/^native 1 10 5 0 0 0 0$/native 1 10 6 0 0 0 0/' "$source_dir/examples/countdown.txt" >"$tmp/changed.txt"
"$ovbgen" "$tmp/changed.txt" prog.ovb

changes() { grep -E '^[-+]' | grep -vE '^(---|\+\+\+) '; }
expected=$(printf '%s\n' "-native 1 10 5 0 0 0 0" "+native 1 10 6 0 0 0 0")
diff_text=$(git diff --no-color --no-ext-diff)
[ "$(changes <<<"$diff_text")" = "$expected" ] || fail "git diff shows"$'\n'"$diff_text"

git commit -q -a -m "Push 6"
log_text=$(git log -p -1 --no-color --format=)
[ "$(changes <<<"$log_text")" = "$expected" ] || fail "git log -p shows"$'\n'"$log_text"
echo "git diff and git log -p show the one changed record"
