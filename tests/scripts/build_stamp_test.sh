#!/usr/bin/env bash
# The build stamp of the tree in BUILD_DIR (up to date, Ninja): a build with
# nothing to do compiles and links nothing and leaves the binary and its
# banner as they were; the stamp is made from every input of the link, so a
# changed input gives a new stamp and a relink; the commit file changes only
# with the commit; SOURCE_DATE_EPOCH fixes the time.
#
#   build_stamp_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
binary=$build/qorm stamp=$build/generated/build_stamp.cpp
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
state() { stat -c '%i %y %s' "$binary" "$stamp"; }
banner() { "$binary" --version; }
# What the build printed that compiles, links or stamps.
rebuild() { cmake --build "$build" > "$work/build.out" 2>&1 || { cat "$work/build.out" >&2; exit 1; }; }
work_done() { grep -E 'Building|Linking|Stamping' "$work/build.out" || true; }

# Nothing to do: nothing done, twice over.
before_state=$(state) before_banner=$(banner)
echo "banner: $before_banner"
for round in 1 2; do
  rebuild
  [ -z "$(work_done)" ] || fail "build $round of an unchanged tree did: $(work_done)"
  [ "$(state)" = "$before_state" ] || fail "build $round of an unchanged tree changed the binary or the stamp"
  [ "$(banner)" = "$before_banner" ] || fail "build $round changed the banner to $(banner)"
done

# Every input of the link in the build tree but the stamp's own object is an
# input of the stamp, and so is the commit file.
inputs() {  # explicit and implicit inputs of the edge that makes $1
  ninja -C "$build" -t query "$1" |
    awk '/^  input:/ {on = 1; next} /^  outputs:/ {on = 0} on && $1 != "||" {print ($1 == "|" ? $2 : $1)}'
}
link_inputs=$(inputs qorm) stamp_inputs=$(inputs generated/build_stamp.cpp)
grep -q 'libqorm_base\.a$' <<<"$link_inputs" || fail "the link's inputs were not read: $link_inputs"
for input in $link_inputs; do
  case "$input" in
    /*|*build_stamp.cpp.o) continue ;;
  esac
  grep -qxF "$input" <<<"$stamp_inputs" || fail "$input goes into the binary but not into its stamp"
done
grep -qxF generated/build_commit.txt <<<"$stamp_inputs" || fail "the stamp does not wait for the commit: $stamp_inputs"

# A changed input: a new stamp, later by the clock, on the same commit.
main_object=$(grep -m 1 'main\.cpp\.o$' <<<"$link_inputs")
sleep 1
touch "$build/$main_object"
rebuild
grep -q Stamping "$work/build.out" && grep -q Linking "$work/build.out" || fail "a changed input did not stamp and link: $(cat "$work/build.out")"
after_banner=$(banner)
echo "banner after a changed input: $after_banner"
time_of() { sed -E 's/.*built ([^)]*)\).*/\1/' <<<"$1"; }
commit_of() { sed -E 's/.*\(([^,]*),.*/\1/' <<<"$1"; }
[[ $(time_of "$after_banner") > $(time_of "$before_banner") ]] || fail "the stamp's time did not move on: $after_banner"
[ "$(commit_of "$after_banner")" = "$(commit_of "$before_banner")" ] || fail "the commit changed with the time: $after_banner"
rebuild
[ -z "$(work_done)" ] || fail "the build after the relink did: $(work_done)"

# The commit file: written once per commit, on a repository of its own.
repo=$work/repo commit=$work/commit.txt
git init -q "$repo"
commit_step() { bash "$src/cmake/build_commit.sh" "$repo" "$commit" "$(command -v git)"; }
make_commit() { git -C "$repo" -c user.name=t -c user.email=t@t commit -q --allow-empty -m "$1"; }
make_commit one
commit_step
[ "$(cat "$commit")" = "$(git -C "$repo" rev-parse HEAD | cut -c1-12)" ] || fail "the commit file holds $(cat "$commit")"
first=$(stat -c %y "$commit")
sleep 0.05
commit_step
[ "$(stat -c %y "$commit")" = "$first" ] || fail "the same commit rewrote the commit file"
make_commit two
commit_step
[ "$(cat "$commit")" = "$(git -C "$repo" rev-parse HEAD | cut -c1-12)" ] || fail "a new commit left $(cat "$commit")"
rm -rf "$repo/.git"
commit_step
[ "$(cat "$commit")" = no-git-checkout ] || fail "outside a checkout the commit file holds $(cat "$commit")"

# The stamp: the commit it is given and SOURCE_DATE_EPOCH's time, or a clear error.
stamp_step() { cmake -DCOMMIT_FILE="$commit" -DOUT="$work/stamp.cpp" -P "$src/cmake/BuildStamp.cmake"; }
echo 0123456789ab > "$commit"
SOURCE_DATE_EPOCH=86400 stamp_step
grep -qF 'commit[] = "0123456789ab";' "$work/stamp.cpp" && grep -qF 'time[] = "1970-01-02T00:00:00Z";' "$work/stamp.cpp" ||
  fail "SOURCE_DATE_EPOCH gave: $(cat "$work/stamp.cpp")"
echo 'not a commit' > "$commit"
if stamp_step 2> "$work/stamp.err"; then fail "a commit file without a commit was taken"; fi
grep -q "holds no commit" "$work/stamp.err" || fail "a commit file without a commit gave: $(cat "$work/stamp.err")"

if [ "$failures" -ne 0 ]; then
  echo "build stamp: $failures failure(s)" >&2
  exit 1
fi
echo "build stamp: all cases passed"
