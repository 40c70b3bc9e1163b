// What `qorm mcp serve` holds for a request's head and trailer: a trailer
// section is bounded as a head is, and one past the bound, or with a field
// the parser cannot store, ends its own request and nothing else; what a
// head holds past a small first buffer takes room in the strangers' share
// of the body budget; and the least budget leaves the largest MCP message
// room beside a full strangers' share. The cases run side by side, each
// against its own service.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { firstAnswer, rawExchange, sendBody } from './raw.mjs';
import {
  MASTER_KEY, SESSION_KEY, browser, environment, freePort, listensOn, mcpHead, mcpPost, openSession, resident,
  residentPeak, seedToken, serveCommand, startService, stopService,
} from './serve.mjs';

const KiB = 1024;
const MiB = 1024 * KiB;
// What a request head may hold, and so a trailer section too.
const HEAD_LIMIT = 64 * KiB;

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-limits-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

// AddressSanitizer's quarantine would keep the freed blocks of every
// connection: the bounds are on what is live, so it keeps only the latest.
const sanitizerOptions = { ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? 'detect_leaks=1'}:quarantine_size_mb=1` };

async function healthy(base) {
  const { text } = await rawExchange(base, 'GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n',
    { limit: 5000 });
  return text.startsWith('HTTP/1.1 200 ') && text.endsWith('\r\n\r\nok');
}

// Whether everything sent either way on the connections of 127.0.0.1:`port`
// has been read: so the service has taken in what its clients sent, or
// answered it.
function quiet(port) {
  const own = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  for (const line of readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const fields = line.trim().split(/\s+/);
    if (fields.length < 5 || fields[3] === '0A' || (fields[1] !== own && fields[2] !== own)) continue;
    if (fields[4] !== '00000000:00000000') return false;
  }
  return true;
}

// A declared body's bytes, `bytes` of them, in pieces.
function* bodyPieces(bytes) {
  const piece = Buffer.alloc(64 * KiB, 'x');
  for (let left = bytes; left > 0; left -= piece.length) yield left >= piece.length ? piece : piece.subarray(0, left);
}

function assertRefusedForRoom(text, what) {
  const answer = firstAnswer(text);
  assert.equal(answer.status, 503, `${what}: ${text.slice(0, 200)}`);
  assert.match(answer.headers['retry-after'] ?? '', /^[1-9][0-9]*$/, what);
  assert.equal(answer.headers.connection, 'close', what);
}

// The last chunk and a trailer section of `fields`, and the section's size
// from the last-chunk line to the final CRLF.
function trailer(fields) {
  const section = `0\r\n${fields.map(([name, value]) => `${name}: ${value}\r\n`).join('')}\r\n`;
  return { section, size: section.length };
}

const chunk = (text) => `${Buffer.byteLength(text).toString(16)}\r\n${text}\r\n`;
const value = (bytes) => 'v'.repeat(bytes);

const trailers = [
  { name: 'a value of 65,533 bytes', fields: [['X-Trailer', value(65533)]] },
  { name: 'a value of 65,534 bytes', fields: [['X-Trailer', value(65534)]] },
  { name: 'a name of 65,533 bytes', fields: [['n'.repeat(65533), 'v']] },
  { name: 'a name of 65,534 bytes', fields: [['n'.repeat(65534), 'v']] },
  { name: 'a value of 200,000 bytes', fields: [['X-Trailer', value(200000)]] },
  { name: '3,000 fields of 40 bytes',
    fields: Array.from({ length: 3000 }, (_, i) => [`X-T${String(i).padStart(4, '0')}`, value(29)]) },
  { name: 'one field that makes the section exactly 64 KiB',
    fields: [['X-Trailer', value(HEAD_LIMIT - trailer([['X-Trailer', '']]).size)]] },
  { name: 'a few small fields', fields: [['X-Checksum', 'sha256=abc'], ['X-Note', 'done'], ['X-Parts', '1']] },
].map((c) => ({ ...c, ...trailer(c.fields) }));

// Each route reads the body; `served` tells its own answer.
const trailerRoutes = [
  { path: '/healthz', signedIn: false,
    request: (service, section) => 'GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n' +
      `Connection: close\r\n\r\n${chunk('hello')}${section}`,
    served: (answer) => answer.status === 200 && answer.body === 'ok' },
  { path: '/login', signedIn: false,
    request: (service, section) => `POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: ${service.base}\r\n` +
      'Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n' +
      `${chunk('email=nobody%40example.test&password=not+the+password')}${section}`,
    served: (answer) => answer.status < 500 },
  { path: '/mcp', signedIn: true,
    request: (service, section, token, session) => `POST /mcp HTTP/1.1\r\nHost: ${new URL(service.base).host}\r\n` +
      `Authorization: Bearer ${token}\r\nMcp-Session-Id: ${session}\r\nMcp-Protocol-Version: 2025-06-18\r\n` +
      'Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n' +
      'Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n' +
      `${chunk(JSON.stringify({ jsonrpc: '2.0', id: 7, method: 'ping' }))}${section}`,
    served: (answer) => answer.status === 200 && answer.body.includes('data: {"jsonrpc":"2.0","id":7,"result":{}}') },
];

const HEADS = 2000;
// What a connection's first read buffer holds free of the budget.
const FIRST_BUFFER = 16 * KiB;
const DEFAULT_BODY_MEMORY = 256 * MiB;
const STRANGERS_SHARE = DEFAULT_BODY_MEMORY / 4;
// Sockets on each side for the held heads, and the rest of the suite.
const OPEN_FILES = 8192;

// The soft limit on open files of this process (and so of the services it
// starts), raised to `need` where the hard limit, or root, allows.
function openFiles(need) {
  const read = () => {
    const line = readFileSync('/proc/self/limits', 'utf8').split('\n').find((l) => l.startsWith('Max open files'));
    const [soft, hard] = line.split(/\s+/).slice(3, 5).map((n) => (n === 'unlimited' ? Infinity : Number(n)));
    return { soft, hard };
  };
  const { soft, hard } = read();
  if (soft >= need) return soft;
  spawnSync('prlimit', ['--pid', String(process.pid), `--nofile=${need}:${Math.max(hard, need)}`]);
  return read().soft;
}

// 64 MiB (the largest MCP message) × 4/3, rounded up: room for that message
// beside a full strangers' quarter.
const LEAST_BODY_MEMORY = 86;
const LARGEST_MESSAGE = 64 * MiB;

// A ping padded to `bytes` of JSON in all.
function paddedPing(id, bytes) {
  const bare = JSON.stringify({ jsonrpc: '2.0', id, method: 'ping', params: { _meta: { pad: '' } } });
  return JSON.stringify({ jsonrpc: '2.0', id, method: 'ping', params: { _meta: { pad: 'p'.repeat(bytes - bare.length) } } });
}

// A start on the store `name` that should be refused: its exit status and
// standard error, or `started` once it listens (it is ended then).
async function refusedStart(name, { more = [], variables = {} } = {}) {
  const port = await freePort();
  const { database, command, args } = serveCommand(dir, name, port, { more });
  const child = spawn(command, args, {
    env: environment(dir, { PELLOX_MASTER_KEY: MASTER_KEY, PELLOX_SESSION_KEY: SESSION_KEY, ...variables }),
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (piece) => { stderr += piece; });
  const closed = new Promise((resolve) => child.once('close', (code) => resolve(code)));
  let code;
  closed.then((c) => { code = c; });
  // A sanitized start on a loaded machine has taken most of 20 s to refuse.
  for (let tries = 0; tries < 900 && code === undefined; tries++) {
    if (listensOn(child.pid, port)) {
      child.kill('SIGKILL');
      await closed;
      return { started: true, stderr, database };
    }
    await sleep(100);
  }
  if (code === undefined) child.kill('SIGKILL');
  return { started: false, code: await closed, stderr, database };
}

describe('limits', { concurrency: true }, () => {
  for (const route of trailerRoutes) {
    describe(`trailers on ${route.path}`, { concurrency: false }, () => {
      const name = `trailers-${route.path.slice(1)}`;
      let service;
      let token;
      let session;
      // A new service in the same store, for the cases after one that ended it.
      const up = async () => {
        service = await startService(dir, name);
        if (!route.signedIn) return;
        token ??= seedToken(service.database, `${route.path.slice(1)}@example.test`);
        session = await openSession(service.base, token);
      };
      before(up);
      after(() => stopService(service));

      for (const c of trailers) {
        const past = c.size > HEAD_LIMIT;
        it(`${c.name} (a ${c.size}-byte section) ${past ? 'gets 431 or 400 and a close' : 'is served'}, ` +
          'and the service goes on', async () => {
          if (service.child.exitCode !== null || service.child.signalCode !== null) await up();
          const { text, closed } = await rawExchange(service.base,
            route.request(service, c.section, token, session), { limit: 15000 });
          // Each case on its own connection; the process must outlive it.
          if (!(await healthy(service.base))) {
            const exit = await Promise.race([service.exited, sleep(3000)]);
            assert.fail(`/healthz is no longer answered (${exit ? `exit ${exit.code ?? exit.signal}` : 'still running'}` +
              `):\n${service.stderr().slice(-600)}`);
          }
          const answer = firstAnswer(text);
          if (past) {
            assert.ok([431, 400].includes(answer.status), `${answer.status}, not 431 or 400: ${text.slice(0, 200)}`);
            assert.equal(answer.headers.connection, 'close', text.slice(0, 200));
            assert.ok(closed, 'still open');
          } else {
            assert.ok(answer.status < 500 && route.served(answer), `not served: ${text.slice(0, 300)}`);
          }
        });
      }
    });
  }

  it(`${HEADS} held form heads of 60 KB: those past the strangers' share get 503, the memory stays within ` +
    '+176 MiB, small heads and signed-in calls go on, and it goes back once they close', async (t) => {
    const limit = openFiles(OPEN_FILES);
    if (limit < OPEN_FILES) {
      t.skip(`needs ${OPEN_FILES} open files, and the hard limit or prlimit left ${limit}`);
      return;
    }
    const service = await startService(dir, 'heads', sanitizerOptions);
    const connections = [];
    try {
      const { base } = service;
      const port = Number(new URL(base).port);
      const token = seedToken(service.database, 'heads@example.test');
      const session = await openSession(base, token);
      const pid = service.child.pid;
      const idle = resident(pid);
      const peak = residentPeak(pid);  // the peak counts from here

      // A body is declared and never sent: each head waits in the service.
      const head = `POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: ${base}\r\n` +
        `Content-Type: application/x-www-form-urlencoded\r\nX-Pad: ${'p'.repeat(60000)}\r\nContent-Length: 100\r\n\r\n`;
      const fits = Math.floor(STRANGERS_SHARE / (head.length - FIRST_BUFFER));
      const start = Date.now();
      // In batches, so that the listen queue never drops a connection.
      for (let opened = 0; opened < HEADS; opened += 100) {
        connections.push(...await Promise.all(Array.from({ length: Math.min(100, HEADS - opened) },
          () => sendBody(base, head, [].values()))));
      }
      const sent = Date.now() - start;
      // A held head whose body never comes is cut at the body's time limit,
      // 20 s on: on a slow machine some may be before the count, and they
      // must not keep it waiting.
      const timedOut = () => connections.filter((c) => firstAnswer(c.text).status === 408);
      const refused = () => connections.filter((c) => c.text && firstAnswer(c.text).status !== 408);
      // Until the service has read every head, and its refusals have come.
      let seen = -1;
      for (let tries = 0; tries < 300 && !(quiet(port) && refused().length === seen); tries++) {
        seen = refused().length;
        await sleep(100);
      }
      const read = Date.now() - start;
      const held = connections.filter((c) => !c.text);

      // Beside them: small heads are never refused, and a signed-in call
      // is answered.
      for (let i = 0; i < 3; i++) assert.ok(await healthy(base), 'a small head was not served');
      const ping = await mcpPost(base, token, { jsonrpc: '2.0', id: 2, method: 'ping' }, session);
      assert.equal(ping.status, 200, ping.body.slice(0, 200));
      assert.deepEqual(ping.message, { jsonrpc: '2.0', id: 2, result: {} });

      const highest = peak.stop();
      const figures = `${held.length} held (room for ${fits}), ${refused().length} refused, ${timedOut().length} ` +
        `timed out; ${sent} ms to send the heads, ${read} ms until read; RSS idle ${idle} KiB, ` +
        `full ${resident(pid)} KiB, peak ${highest} KiB`;
      t.diagnostic(figures);
      for (const { text } of refused()) assertRefusedForRoom(text, figures);
      for (const { text } of timedOut()) {
        assert.equal(firstAnswer(text).body, 'The request body did not arrive in time', figures);
      }
      assert.ok(refused().length > 0, figures);
      assert.ok(held.length > 0 && held.length <= fits, figures);
      assert.ok(highest - idle <= 176 * KiB, figures);

      for (const { socket } of connections) socket.destroy();
      let back = resident(pid);
      for (let tries = 0; tries < 150 && back - idle >= 64 * KiB; tries++) {
        await sleep(100);
        back = resident(pid);
      }
      t.diagnostic(`RSS ${back} KiB after the held heads closed`);
      assert.ok(back - idle < 64 * KiB, `${figures}; after ${back} KiB`);
    } finally {
      for (const { socket } of connections) socket.destroy();
      await stopService(service);
    }
  });

  it(`a body budget below ${LEAST_BODY_MEMORY} MiB is refused at start with the setting's text, making no store`,
    async () => {
      const text = (source, given) =>
        `Error: ${source} must be a whole number from ${LEAST_BODY_MEMORY} to 65536, not "${given}"\n`;
      const rows = [
        [{ more: ['--max-body-memory', '85'] }, text('--max-body-memory', '85')],
        [{ more: ['--max-body-memory', '64'] }, text('--max-body-memory', '64')],
        [{ variables: { PELLOX_MAX_BODY_MEMORY: '85' } }, text('PELLOX_MAX_BODY_MEMORY', '85')],
      ];
      const runs = await Promise.all(rows.map(([given], i) => refusedStart(`least-refused-${i}`, given)));
      rows.forEach(([given, expected], i) => {
        const run = runs[i];
        const what = JSON.stringify(given);
        assert.ok(!run.started, `${what}: the service started`);
        assert.equal(run.code, 1, `${what}: ${run.stderr}`);
        assert.equal(run.stderr, expected, what);
        assert.ok(!existsSync(run.database), what);
      });
    });

  it(`at --max-body-memory ${LEAST_BODY_MEMORY}, beside strangers' bodies that fill their share, a signed-in ` +
    '64 MiB /mcp message gets 200 and a sign-in is answered', async (t) => {
    const service = await startService(dir, 'least', sanitizerOptions, undefined,
      { more: ['--max-body-memory', String(LEAST_BODY_MEMORY)] });
    const strangers = [];
    let trickle;
    try {
      const { base } = service;
      const port = Number(new URL(base).port);
      const token = seedToken(service.database, 'least@example.test');
      const session = await openSession(base, token);

      // Eight bodies fit in the strangers' quarter with 4 KiB to spare, so
      // that a sign-in's small body still has room; two more do not.
      const share = LEAST_BODY_MEMORY * MiB / 4;
      const body = share / 8 - 512;
      const head = `POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: ${base}\r\n` +
        `Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ${body}\r\n\r\n`;
      // One after another, each read before the next: the first eight take
      // the room in turn, however the machine schedules them.
      for (let i = 0; i < 10; i++) {
        strangers.push(await sendBody(base, head, bodyPieces(body - 1024)));
        for (let tries = 0; tries < 100 && !quiet(port); tries++) await sleep(100);
      }
      const held = () => strangers.filter((c) => !c.text);
      // A byte now and then: the held bodies keep within their pause limit
      // and never end.
      let ticks = 0;
      trickle = setInterval(() => {
        if (++ticks > 20) clearInterval(trickle);
        else for (const { socket } of held()) socket.write('x');
      }, 5000);

      const refused = strangers.filter((c) => c.text);
      const figures = `${held().length} strangers' bodies of ${body} bytes held, ${refused.length} refused`;
      t.diagnostic(figures);
      for (const { text } of refused) assertRefusedForRoom(text, figures);
      assert.equal(held().length, 8, figures);

      const message = paddedPing(40, LARGEST_MESSAGE);
      assert.equal(message.length, LARGEST_MESSAGE);
      const large = await rawExchange(base, mcpHead(base, token, session, message.length) + message, { limit: 180000 });
      assert.equal(firstAnswer(large.text).status, 200, large.text.slice(0, 300));
      assert.ok(large.text.includes('data: {"jsonrpc":"2.0","id":40,"result":{}}'), large.text.slice(0, 300));

      const browse = browser(base);
      const page = await browse('/login');
      assert.equal(page.status, 200, page.body.slice(0, 200));
      const signIn = await browse('/login', { email: 'nobody@example.test', password: 'not the password' });
      assert.ok(signIn.status !== 503 && signIn.status < 500, `${signIn.status} ${signIn.body.slice(0, 200)}`);
      t.diagnostic(`${held().length} strangers' bodies still held after the large message and the sign-in`);
    } finally {
      clearInterval(trickle);
      for (const { socket } of strangers) socket.destroy();
      await stopService(service);
    }
  });
});
