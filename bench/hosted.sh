# Sourced by the hosted benchmarks: starts the bench tracker and
# `qorm mcp serve` on a fresh SQLite store in $work, signs an account up over
# HTTP, gives it an access token and connects it to the bench tracker on the
# instance page, so that tool calls reach the tracker. Needs $qorm,
# $tracker, $work and the $pids array; sets $tracker_url, $base, $qorm_pid
# and $token. The $serve_args array, when set, goes after the service's own
# options; $account_bounds=default keeps the service's bounds per account.

"$tracker" "$work/port" "$work/journal" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
tracker_url="http://127.0.0.1:$(cat "$work/port")"

port=$(node -e 's=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
base="http://127.0.0.1:$port"
export HOME=$work
unset QORM_LOG
# The bench tracker listens on loopback, which the service refuses to reach
# unless told otherwise. One account stands in for every client of the load,
# so it may hold as many MCP sessions, calls and streams as the load opens,
# unless the bounds per account are what is measured.
bounds=(PELLOX_MCP_SESSIONS_PER_ACCOUNT=10000 PELLOX_MCP_CALLS_PER_ACCOUNT=100000 PELLOX_MCP_STREAMS_PER_ACCOUNT=100000)
[ "${account_bounds:-}" != default ] || bounds=()
env ${bounds[@]+"${bounds[@]}"} PELLOX_ALLOW_PRIVATE_UPSTREAMS=1 \
PELLOX_MASTER_KEY=$(head -c 32 /dev/urandom | base64 -w0) PELLOX_SESSION_KEY=$(head -c 32 /dev/urandom | base64 -w0) \
  "$qorm" mcp serve --bind-addr "127.0.0.1:$port" --public-base-url "$base" \
  --database-url "sqlite://$work/pellox.db" ${serve_args[@]+"${serve_args[@]}"} > /dev/null 2> "$work/serve.log" &
qorm_pid=$!
pids+=("$qorm_pid")
for _ in $(seq 200); do curl -sf -o /dev/null "$base/healthz" && break; sleep 0.05; done
curl -sf -o /dev/null "$base/healthz" || { cat "$work/serve.log" >&2; exit 1; }

# The account signs up as a browser would (the cookie keeps it signed in).
email=bench@example.test
jar=$work/cookies
curl -sf -o /dev/null -c "$jar" -H "Origin: $base" --data-urlencode "email=$email" \
  --data-urlencode 'password=bench password 1234' --data-urlencode 'password_confirm=bench password 1234' \
  "$base/signup" || { echo "hosted.sh: signing up failed" >&2; exit 1; }

# Its access token, written straight into the store (no OAuth client runs here).
token=bench-access-token
hash=$(printf '%s' "$token" | sha256sum | cut -d' ' -f1)
sqlite3 "$work/pellox.db" <<SQL
INSERT INTO oauth_clients (client_id, redirect_uris, created_at) VALUES ('bench-client', '[]', strftime('%s', 'now'));
INSERT INTO access_tokens (token_hash, client_id, account_id, expires_at)
  VALUES ('$hash', 'bench-client', (SELECT id FROM accounts WHERE email = '$email'), 4102444800);
SQL

# The instance page stores the tracker and probes it with the token.
connected=$(curl -sf -b "$jar" -H "Origin: $base" --data-urlencode "base_url=$tracker_url" \
  --data-urlencode 'token=perm:bench-token' --data-urlencode 'label=bench' "$base/instance") || true
grep -q 'Saved and connected as' <<<"$connected" ||
  { echo "hosted.sh: connecting the bench tracker failed" >&2; cat "$work/serve.log" >&2; exit 1; }
