// The load of bench/mcp-hosted: C concurrent MCP sessions over streamable
// HTTP (plain node:http, the SDK client's messages), each on its own
// keep-alive connection, sending one request after another for SECONDS per
// C (and at most 100,000 requests), then DELETE. Runs the same load against
// both servers in turn and prints, per C, requests per second, p50 and p99
// latency and the server's peak RSS, with the ratios.
//
//   node bench/mcp_hosted_load.mjs METHOD SECONDS TOKEN NAME=URL@PID NAME=URL@PID
//     METHOD is "tools/call" (get_current_user) or "ping".
import { Agent } from 'node:http';

import { answer, closeSession, openSession, peakRss, post } from './mcp_http.mjs';

const [method, secondsArg, token, ...targets] = process.argv.slice(2);
const seconds = Number(secondsArg);
const levels = [1, 16, 64];
const maxRequests = 100_000;
const params = method === 'tools/call' ? { name: 'get_current_user', arguments: {} } : {};

async function session(url, until, times, budget) {
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  const sid = await openSession(agent, url, token);
  for (let id = 1; Date.now() < until && budget.left-- > 0; ++id) {
    const t0 = process.hrtime.bigint();
    answer(await post(agent, url, token, sid, { jsonrpc: '2.0', id, method, params }));
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  await closeSession(agent, url, token, sid);
  agent.destroy();
}

function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
}

async function run(url, pid, c) {
  const times = [];
  const started = process.hrtime.bigint();
  const until = Date.now() + seconds * 1000;
  const budget = { left: maxRequests };
  await Promise.all(Array.from({ length: c }, () => session(url, until, times, budget)));
  const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
  times.sort((a, b) => a - b);
  return { rps: times.length / elapsed, p50: quantile(times, 0.5), p99: quantile(times, 0.99), rss: peakRss(pid) };
}

const parsed = targets.map((t) => {
  const [name, rest] = t.split('=');
  const [url, pid] = rest.split('@');
  return { name, url: `${url}/mcp`, pid };
});
console.log(`  ${method}${method === 'tools/call' ? ' get_current_user' : ''}, ${seconds} s per C; ` +
            'peak RSS is the high-water mark so far');
for (const c of levels) {
  const results = [];
  for (const target of parsed) results.push(await run(target.url, target.pid, c));
  for (const [i, r] of results.entries()) {
    console.log(`  C=${String(c).padStart(2)} ${parsed[i].name.padEnd(10)} ${r.rps.toFixed(0).padStart(6)} req/s  ` +
                `p50 ${r.p50.toFixed(2)} ms  p99 ${r.p99.toFixed(2)} ms  peak RSS ${r.rss.toFixed(1)} MiB`);
  }
  if (results.length === 2) {
    const [a, b] = results;
    console.log(`  C=${String(c).padStart(2)} ratios ${parsed[0].name}/${parsed[1].name}: throughput ` +
                `${(a.rps / b.rps).toFixed(2)}  p99 ${(a.p99 / b.p99).toFixed(2)}  peak RSS ${(a.rss / b.rss).toFixed(2)}`);
  }
}
