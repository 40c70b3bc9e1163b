#!/usr/bin/env bash
# scripts/setup and scripts/qorm on a copy of the scripts and the suites'
# lock files, with dpkg's state in a folder of the test's own (DPKG_ADMINDIR)
# and stand-in apt-get, sudo, npm and cmake: which packages each set installs
# on a bare machine, that a repeat run asks dpkg at most once, and that
# whatever fails to install is named, fails the run and is tried again on the
# next one.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

top=$work/top stubs=$work/stubs
mkdir -p "$top/scripts" "$stubs" "$work/dpkg"
cp "$src/scripts/setup" "$src/scripts/qorm" "$src/scripts/build" "$top/scripts/"
suites=(tests/e2e/mcp tests/e2e/web tests/e2e/conformance bench/mcp-reference)
for s in "${suites[@]}"; do
  mkdir -p "$top/$s"
  cp "$src/$s/package-lock.json" "$top/$s/"
done
export DPKG_ADMINDIR=$work/dpkg LOG=$work/log TOP=$top UNKNOWN=$work/unknown HALF=$work/half
: > "$DPKG_ADMINDIR/status"

# set-status PACKAGE STATUS: dpkg's record of PACKAGE, replaced.
cat > "$stubs/set-status" <<'STUB'
#!/usr/bin/env bash
file=$DPKG_ADMINDIR/status
awk -v p="$1" 'BEGIN {RS = ""; ORS = "\n\n"} $0 !~ ("^Package: " p "\n") {print}' "$file" > "$file.new"
printf 'Package: %s\nStatus: %s\nArchitecture: all\nMaintainer: t <t@t>\nVersion: 1\nDescription: t\n\n' "$1" "$2" >> "$file.new"
mv "$file.new" "$file"
STUB
cat > "$stubs/dpkg-query" <<'STUB'
#!/usr/bin/env bash
echo "dpkg-query" >> "$LOG"
exec /usr/bin/dpkg-query "$@"
STUB
# Installs the packages named, but none when one is listed in $UNKNOWN, and
# leaves those listed in $HALF half-configured.
cat > "$stubs/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "apt-get $*" >> "$LOG"
[ "$1" = install ] || exit 0
shift
pkgs=()
for p in "$@"; do [[ $p == -* ]] || pkgs+=("$p"); done
for p in "${pkgs[@]}"; do
  if grep -qx "$p" "$UNKNOWN" 2>/dev/null; then echo "E: Unable to locate package $p" >&2; exit 100; fi
done
for p in "${pkgs[@]}"; do
  if grep -qx "$p" "$HALF" 2>/dev/null; then set-status "$p" "install ok half-configured"; else set-status "$p" "install ok installed"; fi
done
STUB
cat > "$stubs/sudo" <<'STUB'
#!/usr/bin/env bash
exec "$@"
STUB
cat > "$stubs/npm" <<'STUB'
#!/usr/bin/env bash
echo "npm $* in ${PWD#"$TOP"/}" >> "$LOG"
rm -rf node_modules && mkdir node_modules  # as npm ci does first
if [ "${PWD#"$TOP"/}" = "${NPM_FAILS:-}" ]; then exit 1; fi
STUB
# The build stops scripts/qorm before it would run anything.
cat > "$stubs/cmake" <<'STUB'
#!/usr/bin/env bash
echo "cmake $*" >> "$LOG"
exit 1
STUB
chmod +x "$stubs"/*
export PATH=$stubs:$PATH

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# Runs "$@" from a fresh log; sets $rc, $err and $installed (what apt-get was asked to install).
run() {
  : > "$LOG"
  rc=0
  "$@" > /dev/null 2> "$work/stderr" || rc=$?
  err=$(cat "$work/stderr")
  installed=$(awk '$1 == "apt-get" && $2 == "install" { for (i = 3; i <= NF; i++) if ($i !~ /^-/) print $i }' "$LOG" | sort)
}
count() { grep -c "^$1" "$LOG" || true; }
has() { grep -qx "$2" <<<"$1"; }

test_only=(chromium fonts-dejavu-core nodejs npm fish zsh elvish bash-completion oathtool
           libgtest-dev libgmock-dev python3-yaml python3-argon2 sqlite3 curl)
build_needs=(build-essential cmake ninja-build ccache pkg-config libboost1.81-dev libfmt-dev libsqlite3-dev
             libjemalloc-dev)

# A bare machine: scripts/qorm installs the run set only, then goes on to build.
run "$top/scripts/qorm" --version
echo "scripts/qorm installs on a bare machine: $(echo $installed)"
[ "$rc" -ne 0 ] || fail "scripts/qorm went on although its build failed"
[ "$(count cmake)" -ge 1 ] || fail "scripts/qorm did not build after the set-up"
[ "$(count npm)" -eq 0 ] || fail "scripts/qorm ran npm"
for p in "${build_needs[@]}"; do has "$installed" "$p" || fail "scripts/qorm does not install $p"; done
for p in "${test_only[@]}"; do ! has "$installed" "$p" || fail "scripts/qorm installs $p, which only the tests need"; done
run_set=$installed

# A bare machine: the test set is the run set and what the tests need, and the npm suites.
: > "$DPKG_ADMINDIR/status"
run "$top/scripts/setup" test
echo "scripts/setup test installs on a bare machine: $(echo $installed)"
[ "$rc" -eq 0 ] || fail "scripts/setup test failed on a bare machine: $err"
for p in $run_set; do has "$installed" "$p" || fail "scripts/setup test does not install $p"; done
for p in "${test_only[@]}"; do
  [ "$p" = npm ] && continue  # asked for only where no npm is on PATH
  has "$installed" "$p" || fail "scripts/setup test does not install $p"
done
[ "$(count npm)" -eq ${#suites[@]} ] || fail "npm ran $(count npm) times for ${#suites[@]} suites"
[ "$(count "apt-get update")" -eq 1 ] || fail "apt-get update ran $(count "apt-get update") times"

# Everything there: one dpkg-query while dpkg's state is newer than the last
# check, none after; no apt-get, no npm, nothing said.
for set in run test; do
  touch "$DPKG_ADMINDIR/status"
  for queries in 1 0; do
    run "$top/scripts/setup" "$set"
    [ "$rc" -eq 0 ] || fail "scripts/setup $set failed with everything installed: $err"
    [ "$(count dpkg-query)" -eq "$queries" ] || fail "scripts/setup $set ran dpkg-query $(count dpkg-query) times, not $queries"
    [ "$(count apt-get)" -eq 0 ] || fail "scripts/setup $set ran apt-get with everything installed"
    [ "$(count npm)" -eq 0 ] || fail "scripts/setup $set ran npm with every suite installed"
    [ -z "$err" ] || fail "scripts/setup $set was not quiet: $err"
  done
done

# A package dpkg holds as half-configured, unpacked or removed is installed again, alone.
for status in "install ok half-configured" "install ok unpacked" "deinstall ok config-files"; do
  set-status libfmt-dev "$status"
  run "$top/scripts/setup" run
  [ "$rc" -eq 0 ] && [ "$installed" = libfmt-dev ] || fail "with libfmt-dev '$status' apt-get installed '$installed' (rc $rc)"
done

# A package that cannot be installed fails the run and is named; so is one
# that apt-get leaves half-configured; the next run tries it again.
for kind in unknown half; do
  set-status libsodium-dev "deinstall ok config-files"
  echo libsodium-dev > "$work/$kind"
  for attempt in 1 2; do
    run "$top/scripts/setup" run
    [ "$rc" -ne 0 ] || fail "setup succeeded although libsodium-dev was $kind (attempt $attempt)"
    grep -q "setup: could not install libsodium-dev " <<<"$err" || fail "setup did not name libsodium-dev ($kind): $err"
  done
  rm "$work/$kind"
  run "$top/scripts/setup" run
  [ "$rc" -eq 0 ] && [ "$installed" = libsodium-dev ] || fail "after libsodium-dev was $kind the next run installed '$installed' (rc $rc)"
done

# A suite whose npm ci failed is named, and done only after one succeeds;
# a changed lock file installs the suite again.
rm -rf "$top/tests/e2e/web/node_modules"
NPM_FAILS=tests/e2e/web run "$top/scripts/setup" test
[ "$rc" -ne 0 ] || fail "setup succeeded although npm ci failed"
grep -q "npm ci failed in tests/e2e/web" <<<"$err" || fail "setup did not name the suite whose npm ci failed: $err"
run "$top/scripts/setup" test
[ "$rc" -eq 0 ] && [ "$(cat "$LOG")" = "npm ci --no-audit --no-fund --loglevel=error in tests/e2e/web" ] ||
  fail "after a failed npm ci the next run did: $(cat "$LOG")"
echo >> "$top/tests/e2e/mcp/package-lock.json"
run "$top/scripts/setup" test
grep -q "^npm ci .* in tests/e2e/mcp$" "$LOG" && [ "$(count npm)" -eq 1 ] || fail "a changed lock file gave: $(cat "$LOG")"

run "$top/scripts/setup" everything
[ "$rc" -eq 2 ] && grep -q "unknown set 'everything' (run or test)" <<<"$err" || fail "an unknown set gave rc $rc: $err"

if [ "$failures" -ne 0 ]; then
  echo "setup: $failures failure(s)" >&2
  exit 1
fi
echo "setup: all cases passed"
