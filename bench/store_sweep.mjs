// The load of bench/store-sweep: a signed-in account's MCP pings on 4
// sessions, its refresh token rotated at /token, and registrations at
// /register, each back to back on a connection of its own, from the moment
// the service answers until the store holds no client left unclaimed (read
// with the sqlite3 shell every 100 ms) and a second more, at most 120 s;
// or, with `held SECONDS`, while the sqlite3 shell holds the store's write
// lock for SECONDS, so that the service's writes queue behind it, and a
// second more. Prints for each the requests, their answers by status and
// the longest wait, and when the sweep was seen done. Plain node:http and
// the plain MCP connection of mcp_http.mjs, no packages.
//
//   node bench/store_sweep.mjs BASE_URL STORE_FILE TOKEN CLIENT_ID REFRESH_TOKEN [held SECONDS]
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
    const at = performance.now();
    statuses.push(await step());
    if (performance.now() - at > longest) [longest, when] = [performance.now() - at, Date.now() - started];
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

async function main() {
  const loads = [...Array.from({ length: 4 }, () => pings()), rotations(), registrations()];
  await (mode === 'held' ? whileHeld(Number(heldSeconds)) : untilSwept());
  running = false;
  const [p1, p2, p3, p4, rotated, registered] = await Promise.all(loads);
  const calls = [p1, p2, p3, p4];
  console.log(`  MCP pings (4 sessions): ${tally(calls.flatMap((c) => c.statuses))}; ${wait(longestOf(calls))}`);
  console.log(`  refresh rotations: ${tally(rotated.statuses)}; ${wait(rotated)}`);
  console.log(`  registrations: ${tally(registered.statuses)}; ${wait(registered)}`);
}

await main();
