// The load of bench/soak: SESSIONS concurrent MCP sessions for SECONDS, each
// one initialize, then tools/list and METHOD in a loop, DELETE at the end;
// run twice. Counts errors (a non-2xx answer or a JSON-RPC error) and reads
// the server's RSS before, at peak and 10 s after each run, and its open
// descriptors after.
//
//   node bench/soak_load.mjs URL PID TOKEN METHOD SECONDS SESSIONS
import { readdirSync, readlinkSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

import { answer, closeSession, connect, openSession, post, rss } from './mcp_http.mjs';

const [base, pid, token, method, secondsArg, sessionsArg] = process.argv.slice(2);
const url = `${base}/mcp`;
const seconds = Number(secondsArg);
const sessions = Number(sessionsArg);
const params = method === 'tools/call' ? { name: 'get_current_user', arguments: {} } : {};
// The open descriptors, counted by kind (socket, pipe, anon_inode, file).
function descriptors() {
  const kinds = {};
  let total = 0;
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    let target;
    try {
      target = readlinkSync(`/proc/${pid}/fd/${fd}`);
    } catch {
      continue;  // closed while listed
    }
    const kind = target.startsWith('/') ? 'file' : target.split(':')[0];
    kinds[kind] = (kinds[kind] ?? 0) + 1;
    ++total;
  }
  const detail = Object.entries(kinds).sort().map(([k, v]) => `${k} ${v}`).join(', ');
  return `${total} (${detail})`;
}

async function session(until, tally) {
  const conn = connect(url);
  const attempt = async (work) => {
    try {
      await work();
      ++tally.ok;
    } catch (error) {
      if (tally.errors++ === 0) tally.first = String(error.message ?? error);
    }
  };
  let sid;
  await attempt(async () => { sid = await openSession(conn, url, token); });
  for (let id = 1; sid && Date.now() < until; id += 2) {
    await attempt(async () => answer(await post(conn, url, token, sid, { jsonrpc: '2.0', id, method: 'tools/list' })));
    await attempt(async () => answer(await post(conn, url, token, sid, { jsonrpc: '2.0', id: id + 1, method, params })));
  }
  if (sid) {
    await attempt(async () => {
      const gone = await closeSession(conn, url, token, sid);
      if (gone.status < 200 || gone.status > 299) throw new Error(`DELETE answered ${gone.status}`);
    });
  }
  conn.close();
}

async function run(n) {
  const before = rss(pid);
  let peak = before;
  const sampler = setInterval(() => { peak = Math.max(peak, rss(pid)); }, 100);
  const tally = { ok: 0, errors: 0, first: '' };
  const until = Date.now() + seconds * 1000;
  await Promise.all(Array.from({ length: sessions }, () => session(until, tally)));
  clearInterval(sampler);
  peak = Math.max(peak, rss(pid));
  await sleep(10_000);
  const after = rss(pid);
  const fds = descriptors();
  console.log(`  run ${n}: ${tally.ok} answers, ${tally.errors} errors${tally.errors ? ` (first: ${tally.first})` : ''}`);
  console.log(`         RSS before ${before.toFixed(1)} MiB  peak ${peak.toFixed(1)} MiB  10 s after ` +
              `${after.toFixed(1)} MiB  open descriptors after ${fds}`);
  return { after, fds };
}

const fdsBefore = descriptors();
console.log(`  ${sessions} sessions, ${seconds} s per run, tools/list and ${method}; ` +
            `open descriptors before ${fdsBefore}`);
const first = await run(1);
const second = await run(2);
console.log(`  after-run RSS growth run 2/run 1: ${((second.after / first.after - 1) * 100).toFixed(1)} %`);
