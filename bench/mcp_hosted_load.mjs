// The load of bench/mcp-hosted: C concurrent MCP sessions over streamable
// HTTP (the SDK client's messages), each on its own keep-alive connection,
// sending one request after another for SECONDS per C (and at most 100,000
// requests), then DELETE. Runs the same load against both servers in turn
// and prints, per C, requests per second, p50 and p99 latency and the
// server's peak RSS, with the ratios.
//
// One Node process cannot drive a fast server at C = 64: its own loop sits
// at a full core and becomes the limit. So the C sessions are spread over up
// to LOAD_WORKERS (default 4) child processes of this script, each with its
// share of the sessions and of the request budget; their latencies are
// merged before p50 and p99 are taken, and the rate is all answers over the
// wall time from the start signal until the last worker is done.
//
// The connection is a plain socket (mcp_http.mjs), not node:http, whose own
// cost became the limit: at C = 64 on 6 cores the node:http workers took
// 0.55 to 0.7 ms of CPU per tools/call (0.28 ms per ping), about 1.5 cores
// at 2,100 to 3,400 req/s, so they would have capped a server near the
// 8,000 req/s aimed at. Over the plain socket they take 0.24 ms per
// tools/call and 0.074 ms per ping (as each process counts its own CPU,
// 4 processes of 16 sessions: 0.30 against 0.14 ms per tools/call).
//
//   node bench/mcp_hosted_load.mjs METHOD SECONDS TOKEN NAME=URL@PID NAME=URL@PID
//     METHOD is "tools/call" (get_current_user) or "ping".
import { fork } from 'node:child_process';
import { fileURLToPath } from 'node:url';

import { answer, closeSession, connect, openSession, peakRss, post, resetPeakRss } from './mcp_http.mjs';

const levels = [1, 16, 64];
const maxRequests = 100_000;
const maxWorkers = Number(process.env.LOAD_WORKERS ?? 4);

async function session(url, token, method, until, times, budget) {
  const params = method === 'tools/call' ? { name: 'get_current_user', arguments: {} } : {};
  const conn = connect(url);
  const sid = await openSession(conn, url, token);
  for (let id = 1; Date.now() < until && budget.left-- > 0; ++id) {
    const t0 = process.hrtime.bigint();
    answer(await post(conn, url, token, sid, { jsonrpc: '2.0', id, method, params }));
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  await closeSession(conn, url, token, sid);
  conn.close();
}

// A worker: waits for {url, token, method, sessions, until, budget}, runs
// its sessions and sends back their latencies.
if (process.argv[2] === '--worker') {
  process.once('message', async ({ url, token, method, sessions, until, budget }) => {
    const times = [];
    const left = { left: budget };
    try {
      await Promise.all(Array.from({ length: sessions }, () => session(url, token, method, until, times, left)));
      process.send({ times }, () => process.exit(0));
    } catch (error) {
      process.send({ error: String(error?.message ?? error) }, () => process.exit(1));
    }
  });
  process.send({ ready: true });
} else {
  await main();
}

function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
}

function startWorker() {
  const child = fork(fileURLToPath(import.meta.url), ['--worker'], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
  const ready = new Promise((resolve, reject) => {
    child.once('message', resolve);
    child.once('exit', (code) => reject(new Error(`load worker ended with ${code} before it was ready`)));
  });
  const result = new Promise((resolve, reject) => {
    ready.then(() => child.once('message', (message) => (message.error ? reject(new Error(message.error)) : resolve(message))));
    child.once('exit', (code) => { if (code !== 0) reject(new Error(`load worker ended with ${code}`)); });
  });
  return { child, ready, result };
}

async function run(url, pid, c, token, method, seconds) {
  const count = Math.min(c, maxWorkers);
  const workers = Array.from({ length: count }, startWorker);
  await Promise.all(workers.map((w) => w.ready));
  const started = process.hrtime.bigint();
  const until = Date.now() + seconds * 1000;
  workers.forEach((w, i) => {
    // Sessions and budget shared out as evenly as they go.
    const sessions = Math.floor(c / count) + (i < c % count ? 1 : 0);
    const budget = Math.floor(maxRequests * sessions / c);
    w.child.send({ url, token, method, sessions, until, budget });
  });
  const results = await Promise.all(workers.map((w) => w.result));
  const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
  const times = Float64Array.from(results.flatMap((r) => r.times)).sort();
  return { rps: times.length / elapsed, p50: quantile(times, 0.5), p99: quantile(times, 0.99), rss: peakRss(pid) };
}

async function main() {
  const [method, secondsArg, token, ...targets] = process.argv.slice(2);
  const seconds = Number(secondsArg);
  const parsed = targets.map((t) => {
    const [name, rest] = t.split('=');
    const [url, pid] = rest.split('@');
    return { name, url: `${url}/mcp`, pid };
  });
  // Peak RSS is each server's high-water mark from here on: the set-up
  // (signing the account up, for one) is not part of the load.
  const reset = parsed.every((target) => resetPeakRss(target.pid));
  console.log(`  ${method}${method === 'tools/call' ? ' get_current_user' : ''}, ${seconds} s per C, ` +
              `up to ${maxWorkers} load processes; peak RSS is the high-water mark ` +
              (reset ? 'since the load began' : 'since start-up (clear_refs refused)'));
  for (const c of levels) {
    const results = [];
    for (const target of parsed) results.push(await run(target.url, target.pid, c, token, method, seconds));
    for (const [i, r] of results.entries()) {
      console.log(`  C=${String(c).padStart(2)} ${parsed[i].name.padEnd(10)} ${r.rps.toFixed(0).padStart(6)} req/s  ` +
                  `p50 ${r.p50.toFixed(2)} ms  p99 ${r.p99.toFixed(2)} ms  peak RSS ${r.rss.toFixed(1)} MiB`);
    }
    // Each against the last, the reference.
    const last = results.length - 1;
    for (let i = 0; i < last; ++i) {
      const [a, b] = [results[i], results[last]];
      console.log(`  C=${String(c).padStart(2)} ratios ${parsed[i].name}/${parsed[last].name}: throughput ` +
                  `${(a.rps / b.rps).toFixed(2)}  p99 ${(a.p99 / b.p99).toFixed(2)}  peak RSS ${(a.rss / b.rss).toFixed(2)}`);
    }
  }
}
