// What `qorm mcp serve` writes to its log at the default level: every
// refusal that a flood can repeat is a warning, at most one line a second
// for each kind with the count of those not written, and a refusal at the
// service's own bound writes no ERROR line; a tool call whose client goes
// away is one line, telling whether its request had gone to the tracker.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { account, call, sendCall, startHoldingTracker, until } from './held_calls.mjs';
import { assertRefusedForRoom, quiet, rawExchange, sendBody } from './raw.mjs';
import {
  PASSWORD, browser, dropFetchConnections, oneCpu, openConnections, openSession, signUp, sqlite, startService,
} from './serve.mjs';

const MiB = 1024 * 1024;

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-service-log-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

// The service's text log lines (no colour): each one's level and what
// follows it (spans, message, fields).
function logLines(stderr) {
  return stderr.split('\n').map((line) => /^\S+Z +(ERROR|WARN|INFO|DEBUG|TRACE) (.*)$/.exec(line))
    .filter(Boolean).map(([, level, rest]) => ({ level, rest }));
}

// The warnings of the kind `message`, and how many refusals they stand
// for: a line with not_logged=N for N, any other for one.
function kindOf(lines, message) {
  const of = lines.filter((line) => line.rest.includes(message));
  for (const line of of) assert.equal(line.level, 'WARN', line.rest);
  const counted = of.reduce((sum, line) => sum + Number(/ not_logged=(\d+)/.exec(line.rest)?.[1] ?? 1), 0);
  return { lines: of, counted };
}

// Ends the service with SIGTERM, which writes what its warnings held
// back, and gives its log lines.
async function stopAndRead(service) {
  service.child.kill('SIGTERM');
  const { code } = await service.exited;
  assert.equal(code, 0, service.stderr());
  return logLines(service.stderr());
}

// A service on the store `name` that logs at the default level, as text.
const start = (name, { env = {}, more = [], cpus } = {}) =>
  startService(dir, name, { NO_COLOR: '1', ...env }, undefined, { more, cpus });

const form = 'application/x-www-form-urlencoded';

// A declared body's bytes, `bytes` of them, in pieces.
function* bodyPieces(bytes) {
  const piece = Buffer.alloc(64 * 1024, 'x');
  for (let left = bytes; left > 0; left -= piece.length) yield left >= piece.length ? piece : piece.subarray(0, left);
}

// At --max-body-memory 172, sixteen strangers' bodies fill their quarter
// of it and are held unfinished; the two after them are refused from their
// heads. The sockets, for the caller to close.
async function fillStrangersShare(base) {
  const port = Number(new URL(base).port);
  const body = (172 * MiB) / 4 / 16 - 512;
  const head = `POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: ${base}\r\n` +
    `Content-Type: ${form}\r\nContent-Length: ${body}\r\n\r\n`;
  const strangers = [];
  for (let i = 0; i < 18; i++) {
    strangers.push(await sendBody(base, head, bodyPieces(body - 1024)));
    for (let tries = 0; tries < 100 && !quiet(port); tries++) await sleep(100);
  }
  const refused = strangers.filter((c) => c.text);
  for (const { text } of refused) assertRefusedForRoom(text, `${refused.length} of 18 refused`);
  return { sockets: strangers.map((c) => c.socket), refused: refused.length };
}

test('each refusal of the front and of the body budget is a warning at the default level, and no ERROR', async () => {
  const service = await start('front', { more: ['--registrations-per-address', '1', '--max-body-memory', '172'] });
  const { base } = service;
  const register = () => fetch(`${base}/register`, {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ redirect_uris: ['http://localhost:1/cb'] }),
  });
  let held = [];
  const rows = [
    { message: 'refusing a client registration with 429: its address is at its hourly bound', count: 1,
      send: async () => { assert.equal((await register()).status, 201); assert.equal((await register()).status, 429); } },
    { message: 'cross-site form post refused path="/login"', count: 1,
      send: async () => {
        const reply = await fetch(`${base}/login`, { method: 'POST', redirect: 'manual',
          headers: { origin: 'https://elsewhere.example', 'content-type': form }, body: 'email=a&password=b' });
        assert.equal(reply.status, 403);
      } },
    { message: 'admin access denied: no authenticated session', count: 1,
      send: async () => assert.equal((await fetch(`${base}/admin`, { redirect: 'manual' })).status, 403) },
    { message: 'oauth error response error="invalid_request" description="missing grant_type" status=400', count: 1,
      send: async () => {
        const reply = await fetch(`${base}/token`, { method: 'POST', headers: { 'content-type': form }, body: 'x=1' });
        assert.equal(reply.status, 400);
      } },
    { message: 'refusing a request body with 503: the memory kept for bodies is taken', count: 2,
      send: async () => {
        const filled = await fillStrangersShare(base);
        held = filled.sockets;
        assert.equal(filled.refused, 2);
      } },
  ];
  let lines;
  try {
    for (const row of rows) await row.send();
  } finally {
    for (const socket of held) socket.destroy();
    lines = await stopAndRead(service);
  }
  for (const row of rows) {
    const { lines: of, counted } = kindOf(lines, row.message);
    assert.equal(counted, row.count, `${row.message}:\n${service.stderr()}`);
    assert.ok(of.length >= 1);
  }
  assert.deepEqual(lines.filter((line) => line.level === 'ERROR'), []);
});

// An account with the holding tracker as its instance: its id, access
// token and a session.
async function heldAccount(service, tracker, email) {
  const token = await account(service, tracker, email, 'perm:slow');
  const id = Number(sqlite(service.database, `SELECT id FROM accounts WHERE email = '${email}';`));
  return { id, token, session: await openSession(service.base, token) };
}

const sendHeld = (service, { token, session }, id) => sendCall(service, token, session, id);
const callStatus = async (service, { token, session }, id) => (await call(service, token, session, id)).status;

test('an account at its calls in flight gets 429, a call past the held connections 503, a connection past ' +
  '--max-connections is closed: each a warning at the default level, none an ERROR', async () => {
  const tracker = await startHoldingTracker();
  // 16 connections, 14 of them for calls and streams; 13 calls an account.
  const service = await start('held', { env: { PELLOX_ALLOW_PRIVATE_UPSTREAMS: '1' },
    more: ['--max-connections', '16', '--mcp-calls-per-account', '13'] });
  const open = [];
  let lines;
  try {
    const first = await heldAccount(service, tracker, 'first@example.test');
    const second = await heldAccount(service, tracker, 'second@example.test');
    // What fetch kept open from signing up goes first: fetch closes an idle
    // connection when it likes, and one closed just as a newcomer came made
    // room for the next past the bound.
    await dropFetchConnections();
    assert.ok(await until(() => openConnections(service.base) === 0));
    tracker.hold();
    for (let id = 1; id <= 13; id++) open.push(sendHeld(service, first, id));
    assert.ok(await until(() => tracker.counts.held === 13));
    assert.equal(await callStatus(service, first, 14), 429);
    open.push(sendHeld(service, second, 15));
    assert.ok(await until(() => tracker.counts.held === 14));
    assert.equal(await callStatus(service, second, 16), 503);

    // Two connections whose requests have begun make sixteen, none to be
    // closed for room: the next is closed at once.
    for (let i = 0; i < 2; i++) {
      const busy = connect(Number(new URL(service.base).port), '127.0.0.1');
      busy.on('error', () => {});
      busy.write('POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\n');
      open.push({ socket: busy });
    }
    await sleep(200);
    const refused = await rawExchange(service.base, 'GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
    assert.deepEqual({ text: refused.text, closed: refused.closed }, { text: '', closed: true });
    tracker.release();
  } finally {
    for (const { socket } of open) socket.destroy();
    lines = await stopAndRead(service);
    await tracker.close();
  }
  for (const message of [
    'refusing a call with 429: its account is at its bound of calls in flight calls_per_account=13',
    'refusing a call with 503: every connection kept for calls and event streams is in use held_connections=14',
    'refusing connections: the connection limit is reached max_connections=16',
  ]) {
    assert.equal(kindOf(lines, message).counted, 1, `${message}:\n${service.stderr()}`);
  }
  assert.deepEqual(lines.filter((line) => line.level === 'ERROR'), []);
});

test('64 clients\' wrong-password sign-ins for 3 s from 33 addresses: no ERROR line, a warning a second for the ' +
  'full hashing queue that counts every 503, and one for an address past its share that counts every 429',
async (t) => {
  const service = await start('flood', { cpus: oneCpu() });
  let lines;
  const statuses = {};
  let seconds;
  try {
    const { base } = service;
    await signUp(browser(base), 'flooded@example.test');
    const body = new URLSearchParams({ email: 'flooded@example.test', password: `not ${PASSWORD}` }).toString();
    const start = Date.now();
    const end = start + 3000;
    // Each address named by the trusted proxy: half the clients of one,
    // more than its share of the queue, and the others of one each, more
    // than the rest of the queue holds.
    await Promise.all(Array.from({ length: 64 }, async (_, i) => {
      const headers = { origin: base, 'content-type': form, 'x-forwarded-for': `192.0.2.${i < 32 ? 1 : i - 30}` };
      while (Date.now() < end) {
        const reply = await fetch(`${base}/login`, { method: 'POST', redirect: 'manual', headers, body });
        await reply.arrayBuffer();
        assert.ok([401, 429, 503].includes(reply.status), `status ${reply.status}`);
        statuses[reply.status] = (statuses[reply.status] ?? 0) + 1;
      }
    }));
    seconds = (Date.now() - start) / 1000;
  } finally {
    lines = await stopAndRead(service);
  }
  const queue = kindOf(lines, 'refusing a password check with 503: the hashing queue is full');
  const share = kindOf(lines, 'refusing a password check with 429: its client address has its share of the hashing queue');
  const figures = `${JSON.stringify(statuses)} in ${seconds} s; ${queue.lines.length} and ${share.lines.length} ` +
    `lines of ${lines.length}:\n${[...queue.lines, ...share.lines].map((line) => line.rest).join('\n')}`;
  t.diagnostic(figures.split('\n')[0]);
  assert.ok(statuses[503] > 64 && statuses[429] > 64, figures);
  assert.equal(queue.counted, statuses[503], figures);
  assert.equal(share.counted, statuses[429], figures);
  // One at once, one a second while they came, the rest at the stop.
  for (const kind of [queue, share]) assert.ok(kind.lines.length <= Math.ceil(seconds) + 2, figures);
  assert.deepEqual(lines.filter((line) => line.level === 'ERROR'), [], figures);
  assert.ok(lines.filter((line) => line.level === 'WARN').length <= queue.lines.length + share.lines.length + 2,
    figures);
});

test('a call whose client goes away logs one line naming the tool and the account, and whether its request ' +
  'had gone to the tracker', async () => {
  const tracker = await startHoldingTracker();
  // Takes connections and never answers: a TLS handshake to it never ends.
  const silent = createServer((socket) => { silent.taken.push(socket); });
  silent.taken = [];
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
  const service = await start('cancelled', { env: { PELLOX_ALLOW_PRIVATE_UPSTREAMS: '1' } });
  let lines;
  let caller;
  try {
    caller = await heldAccount(service, tracker, 'gone@example.test');
    const cases = [
      { sent: true, ready: () => tracker.counts.held === 1, before: () => tracker.hold() },
      { sent: false, ready: () => silent.taken.length === 1, before: () => {
        sqlite(service.database, `UPDATE youtrack_instances SET base_url = 'https://127.0.0.1:${silent.address().port}';`);
      } },
    ];
    for (const [i, c] of cases.entries()) {
      c.before();
      const pending = sendHeld(service, caller, 100 + i);
      assert.ok(await until(c.ready), `case ${i}`);
      pending.socket.destroy();
      assert.ok(await until(() => logLines(service.stderr()).filter((l) => l.rest.includes('tool call cancelled'))
        .length === i + 1), service.stderr());
    }
    tracker.release();
  } finally {
    for (const socket of silent.taken) socket.destroy();
    silent.close();
    lines = await stopAndRead(service);
    await tracker.close();
  }
  const cancelled = lines.filter((line) => line.rest.includes('tool call cancelled'));
  assert.deepEqual(cancelled.map(({ level, rest }) => ({ level, rest })), [
    { level: 'WARN', rest: `tool{name="get_current_user" user=${caller.id}}: tool call cancelled sent_to_tracker=true` },
    { level: 'INFO', rest: `tool{name="get_current_user" user=${caller.id}}: tool call cancelled sent_to_tracker=false` },
  ]);
});
