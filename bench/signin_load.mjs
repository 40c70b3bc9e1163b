// The load of bench/signin-load: four probes, each back to back on a
// connection of its own, first alone, then while CLIENTS clients send
// wrong-password sign-ins at once (each one Argon2 verification on the
// server), for each CLIENTS given: /healthz (no store, no hashing), an
// authenticated MCP `ping` on one session (the bearer check reads the
// store), a sign-in with an unknown e-mail (a store read, no hashing) and a
// signed-in `tools/call` of 100 KiB (parsed off the I/O threads, on threads
// of their own). A sign-in refused 429 (its address has its share of the
// hashing queue; every client here is one address) or 503 (the queue is
// full) must say Retry-After; its client sends the next at once. The clients run on a
// thread of their own, so that their pace never delays the probes' own
// timing. Each load lasts SECONDS,
// every client sending one sign-in after another, so that the probes see
// the load as it holds and not as it tails off. Plain node:http and the
// plain MCP connection of mcp_http.mjs, no packages. With the server's PID
// it also reads the server's resident memory before and after each load.
//
//   node bench/signin_load.mjs BASE_URL EMAIL TOKEN SECONDS PID CLIENTS...
//     EMAIL names an account of the store, TOKEN is an access token of it.
import { Agent, request } from 'node:http';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

import {
  answer, closeSession, connect, openSession, peakRss, post, postText, resetPeakRss, rss,
} from './mcp_http.mjs';

const [base, email, token, secondsArg, pid, ...clientsArgs] = process.argv.slice(2);
const loads = (clientsArgs.length ? clientsArgs : ['100']).map(Number);
const loadSeconds = Number(secondsArg ?? 10);
const quietPolls = 500;
let deadline = Date.now() + 60_000;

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

// A tools/call of about 100 KiB: get_current_user, whose record keeps no
// field, with a list of 100 KiB beside it in its arguments, which its read
// skips; it reaches the bench tracker.
async function largeCall() {
  const url = `${base}/mcp`;
  const conn = connect(url);
  const sid = await openSession(conn, url, token);
  const items = [];
  for (let size = 0, i = 0; size < 100 * 1024; ++i) {
    items.push(`item-${String(i).padStart(6, '0')}`);
    size += items.at(-1).length + 3;
  }
  const list = JSON.stringify(items);
  let id = 0;
  const step = async () => {
    const body = `{"jsonrpc":"2.0","id":${++id},"method":"tools/call",` +
      `"params":{"name":"get_current_user","arguments":{"list":${list}}}}`;
    answer(await postText(conn, url, token, sid, body));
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

const wrong = signInForm(email, 'not-the-password');
// CLIENTS clients' wrong-password sign-ins until the deadline; what they
// were answered. `started` is called at the first answer: by then every
// client's first sign-in has been sent, so the load holds.
async function signIns(clients, started = () => {}) {
  const answered = { 401: 0, 429: 0, 503: 0 };
  async function signIn(agent) {
    while (Date.now() < deadline) {
      const res = await send(agent, 'POST', '/login', wrong);
      started();
      if (res.statusCode !== 401 && !res.headers['retry-after']) throw new Error(`a ${res.statusCode} without Retry-After`);
      if (!(res.statusCode in answered)) throw new Error(`a wrong password's sign-in answered ${res.statusCode}`);
      ++answered[res.statusCode];
    }
  }
  const agents = Array.from({ length: clients }, () => new Agent({ keepAlive: true, maxSockets: 1 }));
  await Promise.all(agents.map(signIn));
  // Their connections close with the load, not after the server's idle time.
  for (const agent of agents) agent.destroy();
  return answered;
}

// signIns on a thread of its own: once the load holds, and what they were
// answered.
function signInsApart(clients) {
  let holds;
  const held = new Promise((resolve) => { holds = resolve; });
  const answered = new Promise((resolve, reject) => {
    const worker = new Worker(new URL(import.meta.url), {
      argv: process.argv.slice(2), workerData: { clients, deadline },
    });
    worker.on('message', (message) => (message === 'started' ? holds() : resolve(message)));
    worker.once('error', reject);
    worker.once('exit', (code) => reject(new Error(`the sign-in thread ended with ${code}`)));
  });
  return { held, answered };
}

async function main() {
  const probes = [
    ['/healthz', healthz()],
    ['/mcp ping', await mcpPing()],
    ['unknown e-mail sign-in', unknownSignIn()],
    ['100 KiB tools/call', await largeCall()],
  ];
  const call = probes.length - 1;
  const runProbes = (until) => Promise.all(probes.map(([, step]) => poll(step, until)));

  const quiet = (await runProbes((n) => n >= quietPolls)).map(describe);

  const ms = (v) => `${v.toFixed(2)} ms`.padStart(10);
  const mib = (v) => `${v.toFixed(1)} MiB`;
  const line = (name, d) =>
    console.log(`  ${`${name}:`.padEnd(50)} p50 ${ms(d.p50)}  p99 ${ms(d.p99)}  max ${ms(d.max)}  (${d.n} polls)`);
  probes.forEach(([name], i) => line(`${name} alone`, quiet[i]));

  for (const clients of loads) {
    deadline = Date.now() + loadSeconds * 1000;
    if (pid) resetPeakRss(pid);
    const memoryBefore = memory();
    let done = false;
    const started = process.hrtime.bigint();
    const { held, answered: load } = signInsApart(clients);
    const ended = load.finally(() => {
      done = true;
    });
    await held;
    const [loaded, answered] = await Promise.all([runProbes(() => done), ended]);
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    const busy = loaded.map(describe);
    const memoryAfter = memory();
    const sent = answered[401] + answered[429] + answered[503];
    console.log(`  wrong-password sign-ins from ${clients} clients: ${sent} in ${seconds.toFixed(2)} s ` +
                `(${(sent / seconds).toFixed(1)}/s): ${answered[401]} answered 401, ${answered[429]} refused 429, ` +
                `${answered[503]} refused 503`);
    probes.forEach(([name], i) => {
      line(`${name} beside ${clients}`, busy[i]);
      console.log(`  ${`${name} p99 ratio beside ${clients}/alone:`.padEnd(50)} ${(busy[i].p99 / quiet[i].p99).toFixed(2)}`);
    });
    const bound = 3 * quiet[call].p50 + 50;
    console.log(`  ${`100 KiB tools/call p50 within 3x + 50 ms of alone:`.padEnd(50)} ` +
                `${busy[call].p50 <= bound ? 'yes' : 'no'} (${ms(busy[call].p50)} against ${ms(bound)}; ` +
                `longest ${ms(busy[call].max)})`);
    if (memoryBefore) {
      console.log(`  server RSS: ${mib(memoryBefore.rss)} before the sign-ins, ${mib(memoryAfter.rss)} after ` +
                  `(peak ${mib(memoryAfter.peak)})`);
    }
  }
  for (const [, step] of probes) await step.close?.();
}

if (isMainThread) {
  await main();
  process.exit(0);
} else {
  deadline = workerData.deadline;
  let told = false;
  const started = () => {
    if (!told) parentPort.postMessage('started');
    told = true;
  };
  parentPort.postMessage(await signIns(workerData.clients, started));
}
