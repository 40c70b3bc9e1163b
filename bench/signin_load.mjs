// The load of bench/signin-load: three probes, each back to back on a
// connection of its own, first alone, then while 100 clients send
// wrong-password sign-ins at once (each one Argon2 verification on the
// server): /healthz (no store, no hashing), an authenticated MCP `ping` on
// one session (the bearer check reads the store) and a sign-in with an
// unknown e-mail (a store read, no hashing). Plain node:http and the plain
// MCP connection of mcp_http.mjs, no packages. Bounded: ROUNDS sign-ins per
// client and at most 60 s in all. With the server's PID it also reads the
// server's resident memory before and after the sign-ins.
//
//   node bench/signin_load.mjs BASE_URL EMAIL TOKEN [ROUNDS [PID]]
//     EMAIL names an account of the store, TOKEN is an access token of it.
import { Agent, request } from 'node:http';

import { answer, closeSession, connect, openSession, peakRss, post, resetPeakRss, rss } from './mcp_http.mjs';

const [base, email, token, roundsArg, pid] = process.argv.slice(2);
const clients = 100;
const rounds = Number(roundsArg ?? 5);
const quietPolls = 500;
const deadline = Date.now() + 60_000;

function send(agent, method, path, body) {
  return new Promise((resolve, reject) => {
    const headers = body === undefined ? {} : {
      'content-type': 'application/x-www-form-urlencoded',
      'content-length': Buffer.byteLength(body),
      origin: base,
    };
    const req = request(`${base}${path}`, { method, agent, headers }, (res) => {
      res.resume();
      res.on('end', () => resolve(res));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

function expect(res, status, what) {
  if (res.statusCode !== status) throw new Error(`${what} answered ${res.statusCode}, not ${status}`);
}

function signInForm(address, password) {
  return new URLSearchParams({ email: address, password }).toString();
}

// The probes: each an async step that throws on a wrong answer.
function healthz() {
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  return async () => expect(await send(agent, 'GET', '/healthz'), 200, '/healthz');
}

async function mcpPing() {
  const url = `${base}/mcp`;
  const conn = connect(url);
  const sid = await openSession(conn, url, token);
  let id = 0;
  const step = async () => {
    answer(await post(conn, url, token, sid, { jsonrpc: '2.0', id: ++id, method: 'ping' }));
  };
  step.close = async () => {
    await closeSession(conn, url, token, sid);
    conn.close();
  };
  return step;
}

function unknownSignIn() {
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  const form = signInForm('nobody@example.test', 'not-a-password');
  return async () => expect(await send(agent, 'POST', '/login', form), 401, 'an unknown e-mail\'s sign-in');
}

async function poll(step, until) {
  const times = [];
  while (!until(times.length) && Date.now() < deadline) {
    const t0 = process.hrtime.bigint();
    await step();
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return times;
}

function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
}

function describe(times) {
  const sorted = [...times].sort((a, b) => a - b);
  return { n: sorted.length, p50: quantile(sorted, 0.5), p99: quantile(sorted, 0.99), max: sorted.at(-1) };
}

// VmRSS and VmHWM (the peak) in MiB, or none without a PID.
function memory() {
  return pid ? { rss: rss(pid), peak: peakRss(pid) } : undefined;
}

const probes = [
  ['/healthz', healthz()],
  ['/mcp ping', await mcpPing()],
  ['unknown e-mail sign-in', unknownSignIn()],
];
const runProbes = (until) => Promise.all(probes.map(([, step]) => poll(step, until)));

const quiet = (await runProbes((n) => n >= quietPolls)).map(describe);

if (pid) resetPeakRss(pid);
const memoryBefore = memory();
const wrong = signInForm(email, 'not-the-password');
async function signIn(agent) {
  for (let i = 0; i < rounds && Date.now() < deadline; ++i) {
    expect(await send(agent, 'POST', '/login', wrong), 401, 'a wrong password\'s sign-in');
  }
}
let done = false;
const started = process.hrtime.bigint();
const signIns = Promise.all(
  Array.from({ length: clients }, () => signIn(new Agent({ keepAlive: true, maxSockets: 1 })))).finally(() => {
  done = true;
});
const [loaded] = await Promise.all([runProbes(() => done), signIns]);
const seconds = Number(process.hrtime.bigint() - started) / 1e9;
const busy = loaded.map(describe);
const memoryAfter = memory();
for (const [, step] of probes) await step.close?.();

const ms = (v) => `${v.toFixed(2)} ms`.padStart(10);
console.log(`  wrong-password sign-ins: ${clients} clients x ${rounds} = ${clients * rounds} in ${seconds.toFixed(2)} s ` +
            `(${(clients * rounds / seconds).toFixed(1)}/s)`);
probes.forEach(([name], i) => {
  for (const [when, d] of [['alone', quiet[i]], ['under sign-ins', busy[i]]]) {
    console.log(`  ${`${name} ${when}:`.padEnd(48)} p50 ${ms(d.p50)}  p99 ${ms(d.p99)}  max ${ms(d.max)}  (${d.n} polls)`);
  }
  console.log(`  ${`${name} p99 ratio loaded/alone:`.padEnd(48)} ${(busy[i].p99 / quiet[i].p99).toFixed(2)}`);
});
if (memoryBefore) {
  const mib = (v) => `${v.toFixed(1)} MiB`;
  console.log(`  server RSS: ${mib(memoryBefore.rss)} before the sign-ins, ${mib(memoryAfter.rss)} after ` +
              `(peak ${mib(memoryAfter.peak)})`);
}
process.exit(0);
