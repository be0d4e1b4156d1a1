#!/usr/bin/env bash
# Sets up orvdis-diff as git's diff driver for images exactly as the README
# and the man page say, then checks what git diff, git log -p --ext-diff
# and git show --ext-diff show for a changed, an added and a deleted
# image, beside a text file that git diffs as ever, and what git diff
# shows for an image a merge left unmerged.
# Usage: git_diff_test.sh ORVDIS_DIFF OVBGEN SOURCE_DIR [LOG_FILE]
#   LOG_FILE, when given, receives the git log -p --ext-diff of the
#   repository.
set -euo pipefail
orvdis_diff=$1 ovbgen=$2 source_dir=$3 log_file=${4:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A home and PATH of its own: no user or system git settings leak in, and
# "orvdis-diff" is the program under test, as an installed one is found.
mkdir "$tmp/bin" "$tmp/home"
ln -s "$orvdis_diff" "$tmp/bin/orvdis-diff"
export PATH="$tmp/bin:$PATH" HOME="$tmp/home" GIT_CONFIG_NOSYSTEM=1
# Fixed dates: the same commits every run.
export GIT_AUTHOR_DATE="2026-12-01T12:00:00Z" GIT_COMMITTER_DATE="2026-12-01T12:00:00Z"
unset GIT_DIR GIT_WORK_TREE GIT_EXTERNAL_DIFF

repo=$tmp/repo
git -c init.defaultBranch=main init -q "$repo"
cd "$repo"
git config user.name "orvdis test"
git config user.email "test@orvdis.example"
git config commit.gpgsign false

# The setup the documentation gives.
echo '*.ovb diff=orvdis' >.gitattributes
git config diff.orvdis.command orvdis-diff

# prog.ovb: the shipped countdown; gone.ovb: four instructions, deleted
# later; notes.txt: text.
cp "$source_dir/examples/countdown.ovb" prog.ovb
small() { printf '%s\n' "image 4" "native 1 2 $1 0 0 0 0" "native 20 0 3 0 0 0 0" "native 19 0 0 0 0 0 0" \
    "native 12 0 0 0 0 0 0"; }
small 5 >"$tmp/gone.txt"
"$ovbgen" "$tmp/gone.txt" gone.ovb
printf '%s\n' "countdown from 3" "prints 5 * 2^10" >notes.txt
git add .gitattributes prog.ovb gone.ovb notes.txt
git commit -q -m "Countdown, a small image and notes"

# A dup inserted at instruction 4 of prog.ovb, which moves the subroutine
# at 13 and the call naming it; gone.ovb deleted; added.ovb, which differs
# from it in one operand (so that git sees no rename), added; a line of
# notes.txt changed.
grep -v '^#' "$source_dir/examples/countdown.txt" |
    awk 'NR == 1 { print "image 17"; next } NR == 6 { print "native 5 0 0 0 0 0 0" } { print }' |
    sed 's/^native 22 0 13 /native 22 0 14 /' >"$tmp/changed.txt"
"$ovbgen" "$tmp/changed.txt" prog.ovb
git rm -q gone.ovb
small 6 >"$tmp/added.txt"
"$ovbgen" "$tmp/added.txt" added.ovb
printf '%s\n' "countdown from 3, with a dup" "prints 5 * 2^10" >notes.txt
git add -A

deleted=$(printf '%s\n' "--- a/gone.ovb (4 instructions)" "+++ /dev/null (0 instructions)" \
    "@@ -0,4 +0,0 @@" "-L0:" "-  [  0] push 5 2^2" "-  [  1] jz L3" "-  [  2] jump L0" "-L3:" "-  [  3] halt")
added=$(printf '%s\n' "--- /dev/null (0 instructions)" "+++ b/added.ovb (4 instructions)" \
    "@@ -0,0 +0,4 @@" "+L0:" "+  [  0] push 6 2^2" "+  [  1] jz L3" "+  [  2] jump L0" "+L3:" "+  [  3] halt")
changed=$(printf '%s\n' "--- a/prog.ovb (16 instructions)" "+++ b/prog.ovb (17 instructions)" \
    "@@ -1,6 +1,7 @@" "   [  1] store v0" " L2:" "   [  2] load v0" "   [  3] call L14" "+  [  4] dup" \
    "   [  4>5] load v0" "   [  5>6] push 1 2^0" "   [  6>7] sub")
# Git's own diff of the text file (its index line names blobs: left out).
text=$(printf '%s\n' "diff --git a/notes.txt b/notes.txt" "--- a/notes.txt" "+++ b/notes.txt" "@@ -1,2 +1,2 @@" \
    "-countdown from 3" "+countdown from 3, with a dup" " prints 5 * 2^10")
# Apart, in path order: added.ovb, gone.ovb, notes.txt, prog.ovb.
apart=$(printf '%s\n' "$added" "$deleted" "$text" "$changed")
# Git's rename detection pairs gone.ovb with added.ovb (their bytes are
# much the same) and hands both names over in its nine-argument form.
renamed=$(printf '%s\n' "--- a/gone.ovb (4 instructions)" "+++ b/added.ovb (4 instructions)" "@@ -0,4 +0,4 @@" \
    "-L0:" "-  [  0] push 5 2^2" "+L0:" "+  [  0] push 6 2^2" "   [  1] jz L3" "   [  2] jump L0" \
    " L3:" "   [  3] halt")
expected=$(printf '%s\n' "$renamed" "$text" "$changed")
shown() { grep -v '^index '; }

diff_text=$(git diff --cached --no-color --no-renames)
diff -u <(echo "$apart") <(shown <<<"$diff_text") || fail "git diff --cached --no-renames shows the above"
diff_text=$(git diff --cached --no-color)
diff -u <(echo "$expected") <(shown <<<"$diff_text") || fail "git diff --cached shows the above"

# In the work tree too: the changed image against the index, beside the
# text file, and an image about to be added.
git reset -q
git add -N added.ovb
diff_text=$(git diff --no-color -- prog.ovb notes.txt added.ovb)
diff -u <(printf '%s\n' "$added" "$text" "$changed") <(shown <<<"$diff_text") || fail "git diff shows the above"
git add -A

git commit -q -m "A dup in the countdown; one image gone, one added"
log_text=$(git log -p --ext-diff --no-color --format='commit %s')
if [ -n "$log_file" ]; then
    git log -p --ext-diff --no-color >"$log_file"
fi
# The newest commit's patch first, then the first commit's, whose images
# are added whole.
newest=$(shown <<<"$log_text" | sed -n '1,/^commit Countdown/p' | sed '$d')
diff -u <(printf '%s\n' "commit A dup in the countdown; one image gone, one added" "" "$expected") <(echo "$newest") ||
    fail "git log -p --ext-diff shows the above"
for added_whole in "+++ b/gone.ovb (4 instructions)" "+++ b/prog.ovb (16 instructions)" "+*.ovb diff=orvdis"; do
    grep -qxF -- "$added_whole" <<<"$log_text" || fail "git log -p --ext-diff lacks: $added_whole"
done

show_text=$(git show --ext-diff --no-color --format=)
diff -u <(echo "$expected") <(shown <<<"$show_text") || fail "git show --ext-diff shows the above"

# Without --ext-diff, git log keeps to its own diff: images are binary.
git log -p --no-color --format= -1 | grep -qxF "Binary files a/prog.ovb and b/prog.ovb differ" ||
    fail "git log -p without --ext-diff ran the driver"
# A merge that both sides changed added.ovb in: git stops on the
# conflict and hands the driver the unmerged path alone, which it names as
# git's own diff does.
git checkout -q -b other
small 7 >"$tmp/other.txt"
"$ovbgen" "$tmp/other.txt" added.ovb
git commit -q -a -m "added.ovb pushes 7"
git checkout -q main
small 8 >"$tmp/main.txt"
"$ovbgen" "$tmp/main.txt" added.ovb
git commit -q -a -m "added.ovb pushes 8"
if git merge -q other >/dev/null 2>&1; then
    fail "the merge of two changes to added.ovb did not conflict"
fi
diff_text=$(git diff --cached --no-color 2>&1) || fail "git diff --cached during the merge conflict failed: $diff_text"
diff -u <(echo "* Unmerged path added.ovb") <(echo "$diff_text") ||
    fail "git diff --cached during the merge conflict shows the above"
git merge --abort

echo "git diff, git log -p --ext-diff and git show --ext-diff show each image's instructions, and an unmerged one"
