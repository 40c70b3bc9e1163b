// The load of bench/store-sweep: a signed-in account's MCP pings on 4
// sessions, its refresh token rotated at /token, and registrations at
// /register, each back to back on a connection of its own, from the moment
// the service answers until the store holds no client left unclaimed (read
// with the sqlite3 shell every 100 ms) and a second more, at most 120 s;
// or, with `held SECONDS`, while the sqlite3 shell holds the store's write
// lock for SECONDS, so that the service's writes queue behind it, and a
// second more; or, with `backup COPY`, while the backup command of
// docs/deployment.md copies the store into COPY, and a second more. Prints for each the requests, their answers by status and
// the longest wait, and when the sweep was seen done. Plain node:http and
// the plain MCP connection of mcp_http.mjs, no packages.
//
//   node bench/store_sweep.mjs BASE_URL STORE_FILE TOKEN CLIENT_ID REFRESH_TOKEN [held SECONDS | backup COPY]
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { Agent } from 'node:http';

import { ms, tally } from './figures.mjs';
import { answer, connect, openSession, post } from './mcp_http.mjs';
import { send } from './post.mjs';

const [base, store, token, clientId, firstRefresh, mode, heldSeconds] = process.argv.slice(2);
const started = Date.now();
let running = true;

// Runs `step` (which gives a status) back to back while the load runs.
// The longest wait, and when it began (ms after the load began).
async function backToBack(step) {
  const statuses = [];
  let longest = 0;
  let when = 0;
  while (running) {
    const [at, began] = [performance.now(), Date.now() - started];
    statuses.push(await step());
    if (performance.now() - at > longest) [longest, when] = [performance.now() - at, began];
  }
  return { statuses, longest, when };
}

const longestOf = (loads) => loads.reduce((a, b) => (b.longest > a.longest ? b : a));
const wait = ({ longest, when }) => `longest wait ${ms(longest)} (from +${when} ms)`;

async function pings() {
  const url = `${base}/mcp`;
  const conn = connect(url);
  const sid = await openSession(conn, url, token);
  let id = 0;
  return backToBack(async () => {
    try {
      answer(await post(conn, url, token, sid, { jsonrpc: '2.0', id: ++id, method: 'ping' }));
      return 200;
    } catch (error) {
      return error.message.slice(0, 40);
    }
  });
}

function rotations() {
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  let refresh = firstRefresh;
  return backToBack(async () => {
    const form = new URLSearchParams({ grant_type: 'refresh_token', refresh_token: refresh, client_id: clientId });
    const reply = await send(agent, base, '/token', 'application/x-www-form-urlencoded', form.toString());
    if (reply.status === 200) refresh = JSON.parse(reply.text).refresh_token;
    return reply.status;
  });
}

function registrations() {
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  const body = JSON.stringify({ redirect_uris: ['http://localhost:33418/oauth/callback'], client_name: 'bench' });
  return backToBack(async () => (await send(agent, base, '/register', 'application/json', body)).status);
}

const unclaimed = () => Number(execFileSync('sqlite3', [store,
  `SELECT COUNT(*) FROM oauth_clients WHERE client_id LIKE 'stale-%'`], { encoding: 'utf8' }));

const pause = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));

async function untilSwept() {
  let sweptAt = null;
  while (Date.now() - started < 120_000) {
    if (sweptAt === null && unclaimed() === 0) sweptAt = Date.now();
    if (sweptAt !== null && Date.now() - sweptAt >= 1000) break;
    await pause(100);
  }
  console.log(`  sweep seen done ${sweptAt === null ? 'never (120 s)' : `after ${sweptAt - started} ms`}`);
}

async function whileHeld(seconds) {
  await pause(500);
  const holder = spawn('sqlite3', [store], { stdio: ['pipe', 'pipe', 'inherit'] });
  holder.stdin.write(".timeout 5000\nBEGIN IMMEDIATE;\nSELECT 'locked';\n");
  await once(holder.stdout, 'data');
  await pause(seconds * 1000);
  holder.stdin.end('COMMIT;\n');
  await once(holder, 'close');
  console.log(`  the write lock held by another process for ${seconds} s`);
  await pause(1000);
}

// The command docs/deployment.md gives, run as it says (less sudo), into
// `copy` while the load writes; then the copy's check beside the store's
// rows once the load is over: each rotation replaces its refresh token in
// one transaction, so a consistent copy holds one token for each chain.
async function duringBackup(copy) {
  await pause(500);
  const at = performance.now();
  const backup = spawn('sh', ['-c', 'umask 077 && exec sqlite3 "$@"', 'sh', store, '.timeout 5000',
    `VACUUM INTO '${copy}'`], { stdio: ['ignore', 'inherit', 'inherit'] });
  const [code] = await once(backup, 'close');
  const took = performance.now() - at;
  await pause(1000);
  return () => {
    const chains = (file) => execFileSync('sqlite3', ['-readonly', file, 'PRAGMA integrity_check',
      "SELECT count(*) FROM refresh_tokens WHERE client_id = 'bench-client'"], { encoding: 'utf8' })
      .trim().split('\n').join(' ');
    console.log(`  VACUUM INTO beside the load: exit ${code} after ${ms(took)}; the copy: ${chains(copy)} ` +
                `(integrity, refresh chains); the store after the load: ${chains(store)}`);
  };
}

async function main() {
  const loads = [...Array.from({ length: 4 }, () => pings()), rotations(), registrations()];
  let report = () => {};
  if (mode === 'held') await whileHeld(Number(heldSeconds));
  else if (mode === 'backup') report = await duringBackup(heldSeconds);
  else await untilSwept();
  running = false;
  const [p1, p2, p3, p4, rotated, registered] = await Promise.all(loads);
  const calls = [p1, p2, p3, p4];
  console.log(`  MCP pings (4 sessions): ${tally(calls.flatMap((c) => c.statuses))}; ${wait(longestOf(calls))}`);
  console.log(`  refresh rotations: ${tally(rotated.statuses)}; ${wait(rotated)}`);
  console.log(`  registrations: ${tally(registered.statuses)}; ${wait(registered)}`);
  report();
}

await main();
