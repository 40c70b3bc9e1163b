// The load of bench/signin-load: /healthz polled back to back on its own
// connection, first alone, then while 20 clients sign in at once to one
// account it signs up first (each sign-in is one Argon2 verification on the
// server). Plain node:http, no packages. Bounded: ROUNDS sign-ins per client
// and at most 60 s in all. With the server's PID it also reads the server's
// resident memory before the sign-up and after the sign-ins.
//
//   node bench/signin_load.mjs BASE_URL [ROUNDS [PID]]
import { Agent, request } from 'node:http';

import { peakRss, rss } from './mcp_http.mjs';

const [base, roundsArg, pid] = process.argv.slice(2);
const email = 'bench@example.test';
const password = 'bench-password-0123';
const clients = 20;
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

async function poll(agent, until) {
  const times = [];
  while (!until() && Date.now() < deadline) {
    const t0 = process.hrtime.bigint();
    const res = await send(agent, 'GET', '/healthz');
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
    if (res.statusCode !== 200) throw new Error(`/healthz answered ${res.statusCode}`);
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

const memoryBefore = memory();
const signup = await send(undefined, 'POST', '/signup',
  new URLSearchParams({ email, password, password_confirm: password }).toString());
if (signup.statusCode !== 302) throw new Error(`/signup answered ${signup.statusCode}`);

const form = new URLSearchParams({ email, password }).toString();
async function signIn(agent) {
  for (let i = 0; i < rounds && Date.now() < deadline; ++i) {
    const res = await send(agent, 'POST', '/login', form);
    // A signed-in browser is sent on with a 302; anything else is a refusal.
    if (res.statusCode !== 302) throw new Error(`/login answered ${res.statusCode}`);
  }
}

const pollAgent = new Agent({ keepAlive: true, maxSockets: 1 });
let count = 0;
const quiet = describe(await poll(pollAgent, () => count++ >= quietPolls));

let done = false;
const started = process.hrtime.bigint();
const signIns = Promise.all(
  Array.from({ length: clients }, () => signIn(new Agent({ keepAlive: true, maxSockets: 1 })))).finally(() => {
  done = true;
});
const [loaded] = await Promise.all([poll(pollAgent, () => done), signIns]);
const seconds = Number(process.hrtime.bigint() - started) / 1e9;
const busy = describe(loaded);
const memoryAfter = memory();

const ms = (v) => `${v.toFixed(2)} ms`;
console.log(`  sign-ins: ${clients} clients x ${rounds} = ${clients * rounds} in ${seconds.toFixed(2)} s ` +
            `(${(clients * rounds / seconds).toFixed(1)}/s)`);
console.log(`  /healthz alone:         p50 ${ms(quiet.p50)}  p99 ${ms(quiet.p99)}  max ${ms(quiet.max)}  (${quiet.n} polls)`);
console.log(`  /healthz under sign-in: p50 ${ms(busy.p50)}  p99 ${ms(busy.p99)}  max ${ms(busy.max)}  (${busy.n} polls)`);
console.log(`  p99 ratio loaded/alone: ${(busy.p99 / quiet.p99).toFixed(2)}`);
if (memoryBefore) {
  const mib = (v) => `${v.toFixed(1)} MiB`;
  console.log(`  server RSS: ${mib(memoryBefore.rss)} before the sign-up, ${mib(memoryAfter.rss)} after the sign-ins ` +
              `(peak ${mib(memoryAfter.peak)})`);
}
process.exit(0);
