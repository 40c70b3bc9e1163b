// What `qorm mcp serve` holds for a request's trailer, and its least body
// budget: a trailer section is bounded as a head is, and one past the
// bound, or with a field the parser cannot store, ends its own request and
// nothing else; the least budget leaves the largest MCP message room beside
// a full strangers' share. (Large heads: heads.serial.mjs.) The cases run
// side by side, each against its own service.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { assertRefusedForRoom, firstAnswer, healthy, quiet, rawExchange, sendBody } from './raw.mjs';
import {
  MASTER_KEY, SESSION_KEY, browser, environment, freePort, listensOn, mcpHead, mcpPost, openSession,
  sanitizerLiveOnly, seedToken, serveCommand, startService, stopService,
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

// A declared body's bytes, `bytes` of them, in pieces.
function* bodyPieces(bytes) {
  const piece = Buffer.alloc(64 * KiB, 'x');
  for (let left = bytes; left > 0; left -= piece.length) yield left >= piece.length ? piece : piece.subarray(0, left);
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

// 64 MiB (the largest MCP message) twice, and 1 MiB, × 4/3: room for that
// message and the string its parse builds beside a full strangers' quarter.
const LEAST_BODY_MEMORY = 172;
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

  it(`a body budget below ${LEAST_BODY_MEMORY} MiB is refused at start with the setting's text, making no store`,
    async () => {
      const text = (source, given) =>
        `Error: ${source} must be a whole number from ${LEAST_BODY_MEMORY} to 65536, not "${given}"\n`;
      const rows = [
        [{ more: ['--max-body-memory', '171'] }, text('--max-body-memory', '171')],
        [{ more: ['--max-body-memory', '86'] }, text('--max-body-memory', '86')],
        [{ variables: { PELLOX_MAX_BODY_MEMORY: '171' } }, text('PELLOX_MAX_BODY_MEMORY', '171')],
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
    const service = await startService(dir, 'least', sanitizerLiveOnly, undefined,
      { more: ['--max-body-memory', String(LEAST_BODY_MEMORY)] });
    const strangers = [];
    let trickle;
    try {
      const { base } = service;
      const port = Number(new URL(base).port);
      const token = seedToken(service.database, 'least@example.test');
      const session = await openSession(base, token);

      // Sixteen bodies (each within the front's 4 MiB) fit in the strangers'
      // quarter with 8 KiB to spare, so that a sign-in's small body still has
      // room; two more do not.
      const bodies = 16;
      const share = LEAST_BODY_MEMORY * MiB / 4;
      const body = share / bodies - 512;
      const head = `POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: ${base}\r\n` +
        `Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ${body}\r\n\r\n`;
      // One after another, each read before the next: the first eight take
      // the room in turn, however the machine schedules them.
      for (let i = 0; i < bodies + 2; i++) {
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
      assert.equal(held().length, bodies, figures);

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
