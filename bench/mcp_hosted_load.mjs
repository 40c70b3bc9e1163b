// The load of bench/mcp-hosted: C concurrent MCP sessions over streamable
// HTTP (plain node:http, the SDK client's messages), each on its own
// keep-alive connection, sending one request after another for SECONDS per
// C (and at most 100,000 requests), then DELETE. Runs the same load against
// both servers in turn and prints, per C, requests per second, p50 and p99
// latency and the server's peak RSS, with the ratios.
//
//   node bench/mcp_hosted_load.mjs METHOD SECONDS TOKEN NAME=URL@PID NAME=URL@PID
//     METHOD is "tools/call" (get_current_user) or "ping".
import { Agent, request } from 'node:http';
import { readFileSync } from 'node:fs';

const [method, secondsArg, token, ...targets] = process.argv.slice(2);
const seconds = Number(secondsArg);
const levels = [1, 16, 64];
const maxRequests = 100_000;
const params = method === 'tools/call' ? { name: 'get_current_user', arguments: {} } : {};

function post(agent, url, session, message) {
  const body = JSON.stringify(message);
  const headers = {
    authorization: `Bearer ${token}`,
    'content-type': 'application/json',
    accept: 'application/json, text/event-stream',
    'content-length': Buffer.byteLength(body),
  };
  if (session) headers['mcp-session-id'] = session;
  return exchange(agent, url, 'POST', headers, body);
}

function exchange(agent, url, method, headers, body) {
  return new Promise((resolve, reject) => {
    const req = request(url, { method, agent, headers }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString() }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

// The JSON-RPC answer of a reply, whether sent as JSON or as an event stream.
function answer(reply) {
  if (reply.status !== 200) throw new Error(`answered ${reply.status}: ${reply.text.slice(0, 200)}`);
  const text = (reply.headers['content-type'] ?? '').startsWith('text/event-stream')
    ? reply.text.split('\n').filter((l) => l.startsWith('data:')).map((l) => l.slice(5)).join('')
    : reply.text;
  const message = JSON.parse(text);
  if (message.error) throw new Error(`JSON-RPC error ${message.error.code}: ${message.error.message}`);
  if (message.result?.isError) throw new Error(`tool error: ${JSON.stringify(message.result.content)}`);
  return message;
}

async function session(url, until, times, budget) {
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  const init = await post(agent, url, undefined, {
    jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } },
  });
  answer(init);
  const sid = init.headers['mcp-session-id'];
  const note = await post(agent, url, sid, { jsonrpc: '2.0', method: 'notifications/initialized' });
  if (note.status !== 202) throw new Error(`notifications/initialized answered ${note.status}`);
  for (let id = 1; Date.now() < until && budget.left-- > 0; ++id) {
    const t0 = process.hrtime.bigint();
    answer(await post(agent, url, sid, { jsonrpc: '2.0', id, method, params }));
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  await exchange(agent, url, 'DELETE', { authorization: `Bearer ${token}`, 'mcp-session-id': sid });
  agent.destroy();
}

function peakRss(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmHWM:'));
  return Number(line.split(/\s+/)[1]) / 1024;  // MiB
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
