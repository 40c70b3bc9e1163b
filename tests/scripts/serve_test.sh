#!/usr/bin/env bash
# scripts/serve on a copy of the scripts whose build is a stand-in printing
# the settings it is started with: the first run makes two 32-byte keys in a
# folder of the owner's only, every run hands the service the keys as they
# are in the file, and variables already set win over the file and the
# defaults.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

top=$work/top
mkdir -p "$top/scripts" "$work/build"
cp "$src/scripts/serve" "$top/scripts/"
cat > "$top/scripts/build" <<STUB
#!/usr/bin/env bash
echo "$work/build"
STUB
cat > "$work/build/qorm" <<'STUB'
#!/usr/bin/env bash
printf '%s\n' "$*" "$PELLOX_MASTER_KEY" "$PELLOX_SESSION_KEY" "$PELLOX_BIND_ADDR" \
  "$PELLOX_PUBLIC_BASE_URL" "$PELLOX_DATABASE_URL"
STUB
chmod +x "$top/scripts/"* "$work/build/qorm"
export PELLOX_DATA_DIR=$work/data
unset PELLOX_MASTER_KEY PELLOX_SESSION_KEY PELLOX_BIND_ADDR PELLOX_PUBLIC_BASE_URL PELLOX_DATABASE_URL

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# Runs scripts/serve with ARGS; `got` holds what the service was started with, one line each.
serve() {
  local out
  out=$("$top/scripts/serve" "$@" 2> "$work/stderr") || { fail "scripts/serve $* failed: $(cat "$work/stderr")"; return; }
  mapfile -t got <<<"$out"
}
key_in_file() { sed -n "s/^$1=//p" "$PELLOX_DATA_DIR/keys"; }
decoded_size() { base64 -d <<<"$1" 2>/dev/null | wc -c; }

serve 9123
grep -q "made new keys in $PELLOX_DATA_DIR/keys" "$work/stderr" || fail "the first run did not say it made keys: $(cat "$work/stderr")"
[ "$(stat -c %a "$PELLOX_DATA_DIR")" = 700 ] || fail "the data folder has mode $(stat -c %a "$PELLOX_DATA_DIR")"
[ "$(stat -c %a "$PELLOX_DATA_DIR/keys")" = 600 ] || fail "the keys file has mode $(stat -c %a "$PELLOX_DATA_DIR/keys")"
master=$(key_in_file PELLOX_MASTER_KEY) session=$(key_in_file PELLOX_SESSION_KEY)
expected=("mcp serve" "$master" "$session" 127.0.0.1:9123 http://localhost:9123 "sqlite://$PELLOX_DATA_DIR/pellox.db")
for i in "${!expected[@]}"; do
  [ "${got[$i]:-}" = "${expected[$i]}" ] || fail "setting $i was '${got[$i]:-}', not '${expected[$i]}'"
done
for key in "$master" "$session"; do
  [ "$(decoded_size "$key")" = 32 ] && [ ${#key} = 44 ] || fail "the key '$key' is not 32 bytes in padded Base64"
done
[ "$master" != "$session" ] || fail "the two keys are the same"

# Again: the same keys, nothing made.
serve
grep -q "made new keys" "$work/stderr" && fail "the second run made keys again"
[ "${got[1]:-}" = "$master" ] && [ "${got[2]:-}" = "$session" ] || fail "the second run did not hand on the keys of the file"
[ "${got[3]:-}" = 127.0.0.1:8080 ] || fail "the default bind address was ${got[3]:-}"

# Variables already set win.
other=$(head -c 32 /dev/urandom | base64 -w0)
PELLOX_MASTER_KEY=$other PELLOX_BIND_ADDR=127.0.0.1:7000 serve
[ "${got[1]:-}" = "$other" ] && [ "${got[2]:-}" = "$session" ] || fail "a set PELLOX_MASTER_KEY did not win over the file"
[ "${got[3]:-}" = 127.0.0.1:7000 ] || fail "a set PELLOX_BIND_ADDR did not win: ${got[3]:-}"
[ "$(key_in_file PELLOX_MASTER_KEY)" = "$master" ] || fail "a set PELLOX_MASTER_KEY changed the file"

if [ "$failures" -ne 0 ]; then
  echo "serve: $failures failure(s)" >&2
  exit 1
fi
echo "serve: all cases passed"
