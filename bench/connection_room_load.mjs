// The load of bench/connection-room, against a service at its connection
// bound: CLIENTS clients that send their requests one after another on
// kept-alive connections, 0 to 5 ms apart, beside IDLE raw connections that
// each answer one /healthz and then wait (one closed for room is opened
// again, as browsers keep theirs), beside a newcomer every EVERY ms that
// opens a connection for one /healthz and closes it. Prints how many of the
// clients' requests failed, how many newcomers were served, and how many
// idle connections made room.
//
//   node bench/connection_room_load.mjs MODE BASE TOKEN SECONDS CLIENTS IDLE EVERY
//     MODE "sdk": the official SDK's clients, each a session calling
//          get_current_user (its GET stream holds a connection too);
//     MODE "raw": keep-alive connections sending GET /healthz.
import { connect } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

import { Client } from './mcp-reference/node_modules/@modelcontextprotocol/sdk/dist/esm/client/index.js';
import { StreamableHTTPClientTransport } from
  './mcp-reference/node_modules/@modelcontextprotocol/sdk/dist/esm/client/streamableHttp.js';

const [mode, base, token, seconds, clients, idle, every] = process.argv.slice(2);
const { port } = new URL(base);
const healthz = 'GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n';
const pause = () => sleep(Math.floor(Math.random() * 6));

// A raw connection: `ask` sends one request and settles with true once its
// answer is in, false when the server closed the connection first.
function open() {
  return new Promise((resolve) => {
    const socket = connect(Number(port), '127.0.0.1');
    const state = { socket, received: '', closed: false, waiting: null };
    const settle = (answered) => {
      const waiting = state.waiting;
      state.waiting = null;
      waiting?.(answered);
    };
    socket.on('data', (chunk) => {
      state.received += chunk;
      if (state.received.includes('\r\n\r\nok')) {
        state.received = '';
        settle(true);
      }
    });
    socket.on('error', () => {});
    socket.once('close', () => {
      state.closed = true;
      settle(false);
      state.onclose?.();
    });
    state.ask = (request) => new Promise((done) => {
      if (state.closed) return done(false);
      state.waiting = done;
      socket.write(request);
    });
    socket.once('connect', () => resolve(state));
    socket.once('error', () => resolve(state));
  });
}

const tally = { requests: 0, failed: 0, errors: new Map(), newcomers: 0, served: 0, madeRoom: 0 };
const fail = (error) => {
  tally.failed++;
  const text = String(error?.cause?.code ?? error?.cause?.message ?? error?.message ?? error).slice(0, 80);
  tally.errors.set(text, (tally.errors.get(text) ?? 0) + 1);
};

// Node's fetch keeps one pool for every client, which opens connections as
// calls overlap; each client here keeps two of its own (its GET stream and
// its calls), as an MCP client process does, so that the connections at
// the bound are the clients' and the idle ones'. Node has no export of its
// fetch's Agent: it is taken from the pool its first fetch made.
await fetch(new URL('/healthz', base));
const shared = globalThis[Symbol.for('undici.globalDispatcher.1')];
const Agent = shared.constructor;
await shared.close();

// A connected session, whose `run` calls until `until`.
async function sdkClient() {
  const dispatcher = new Agent({ connections: 2 });
  const transport = new StreamableHTTPClientTransport(new URL('/mcp', base), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
    fetch: (url, init) => fetch(url, { ...init, dispatcher }),
  });
  const client = new Client({ name: 'connection-room', version: '1.0.0' });
  await client.connect(transport);
  const run = async (until) => {
    while (Date.now() < until) {
      tally.requests++;
      try {
        await client.callTool({ name: 'get_current_user', arguments: {} });
      } catch (error) {
        fail(error);
      }
      await pause();
    }
    await client.close().catch(() => {});
  };
  return { run };
}

async function rawClient() {
  let held = await open();
  return { run: (until) => rawRun(held, until) };
}

async function rawRun(held, until) {
  while (Date.now() < until) {
    tally.requests++;
    if (!(await held.ask(healthz))) {
      fail(new Error('closed unanswered'));
      held = await open();
    }
    await pause();
  }
  held.socket.destroy();
}

// An idle connection, opened again whenever the service closes it for room.
async function idleConnection(stopped) {
  while (!stopped.now) {
    const held = await open();
    await held.ask(healthz);
    if (held.closed) continue;
    await new Promise((resolve) => { held.onclose = resolve; stopped.waiters.push(() => held.socket.destroy()); });
    if (!stopped.now) tally.madeRoom++;
  }
}

async function newcomers(until) {
  const running = [];
  while (Date.now() < until) {
    tally.newcomers++;
    running.push(open().then(async (held) => {
      if (await held.ask('GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n')) tally.served++;
      held.socket.destroy();
    }));
    await sleep(Number(every));
  }
  await Promise.all(running);
}

// The clients first, then the idle connections that take the service to
// its bound, then the load and the newcomers beside it.
const connected = [];
for (let i = 0; i < Number(clients); i++) connected.push(await (mode === 'sdk' ? sdkClient() : rawClient()));
const stopped = { now: false, waiters: [] };
const idles = Array.from({ length: Number(idle) }, () => idleConnection(stopped));
await sleep(500);
const until = Date.now() + Number(seconds) * 1000;
await Promise.all([...connected.map((client) => client.run(until)), newcomers(until)]);
stopped.now = true;
for (const end of stopped.waiters) end();
await Promise.race([Promise.all(idles), sleep(2000)]);

const percent = (part, whole) => (whole ? ((100 * part) / whole).toFixed(2) : '0.00');
const errors = [...tally.errors].map(([text, n]) => `${n} ${text}`).join('; ');
console.log(`    ${mode} requests ${tally.requests}, failed ${tally.failed} (${percent(tally.failed, tally.requests)} %)` +
  (errors ? `: ${errors}` : ''));
console.log(`    newcomers ${tally.newcomers}, served ${tally.served} (${percent(tally.served, tally.newcomers)} %); ` +
  `idle connections closed for room ${tally.madeRoom}`);
process.exit(0);
