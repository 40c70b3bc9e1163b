#!/usr/bin/env bash
# scripts/qorm on the tree in BUILD_DIR (configured by scripts/build, Ninja),
# from a copy of the scripts whose build/release is that tree: four runs at
# once after a changed input wait for one build and each print the banner;
# reached through a link (on PATH, relative, a link to a link, a linked
# scripts folder) it finds its own folder. scripts/setup stands in: what it
# installs is the setup test's business.
#
#   qorm_script_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
# scripts/build configures a folder again unless it was configured with
# QORM_WERROR on; this one must not be made a release build.
grep -qx 'QORM_WERROR:BOOL=ON' "$build/CMakeCache.txt" ||
  { echo "qorm script: $build was not configured with QORM_WERROR=ON" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
top=$work/top
mkdir -p "$top/scripts" "$top/build"
cp "$src/scripts/qorm" "$src/scripts/build" "$top/scripts/"
printf '#!/usr/bin/env bash\n' > "$top/scripts/setup"
chmod +x "$top/scripts/"*
ln -s "$build" "$top/build/release"
cd "$work"  # nothing may depend on the caller's folder

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
binary_state() { stat -c '%i %y' "$build/qorm"; }
# Checks that run NAME exited 0, printed the banner and nothing else.
check_run() {
  local name=$1 status=$2
  [ "$status" -eq 0 ] || fail "$name exited with $status: $(cat "$work/$name.err")"
  [ "$(cat "$work/$name.out")" = "$banner" ] || fail "$name printed '$(cat "$work/$name.out")', not the banner"
  [ ! -s "$work/$name.err" ] || fail "$name wrote to stderr: $(cat "$work/$name.err")"
}

# Up to date first, so that what follows builds only the changed input.
"$top/scripts/qorm" --version > /dev/null

# Four at once after a changed input: one stamps and links, the others wait
# for it and then have nothing to do.
# Read whole before grep: a grep that stops at its first match can end
# ninja with SIGPIPE, which pipefail turns into a silent exit.
query=$(ninja -C "$build" -t query qorm)
main_object=$(grep -m 1 -o '[^ ]*main\.cpp\.o$' <<< "$query")
before=$(binary_state)
touch "$build/$main_object"
pids=()
for i in 1 2 3 4; do
  "$top/scripts/qorm" --version > "$work/parallel-$i.out" 2> "$work/parallel-$i.err" &
  pids+=($!)
done
statuses=()
for pid in "${pids[@]}"; do
  status=0
  wait "$pid" || status=$?
  statuses+=("$status")
done
[ "$(binary_state)" != "$before" ] || fail "the changed input did not relink qorm"
banner=$("$build/qorm" --version)
echo "banner: $banner"
for i in 1 2 3 4; do check_run "parallel-$i" "${statuses[$((i - 1))]}"; done

# Through links from other folders: each finds the scripts and the build.
mkdir -p "$work/bin" "$work/rel" "$work/chain"
ln -s "$top/scripts/qorm" "$work/bin/qorm"
ln -s ../top/scripts/qorm "$work/rel/qorm"
ln -s "$work/bin/qorm" "$work/chain/qorm"
ln -s "$top/scripts" "$work/linked-scripts"
links=(
  "absolute link|$work/bin/qorm"
  "relative link|$work/rel/qorm"
  "link to a link|$work/chain/qorm"
  "linked scripts folder|$work/linked-scripts/qorm"
)
for row in "${links[@]}"; do
  name=${row%%|*} path=${row#*|}
  status=0
  "$path" --version > "$work/$name.out" 2> "$work/$name.err" || status=$?
  check_run "$name" "$status"
done
status=0
PATH=$work/bin:$PATH qorm --version > "$work/on PATH.out" 2> "$work/on PATH.err" || status=$?
check_run "on PATH" "$status"

if [ "$failures" -ne 0 ]; then
  echo "qorm script: $failures failure(s)" >&2
  exit 1
fi
echo "qorm script: all cases passed"
