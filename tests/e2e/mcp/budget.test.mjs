// The request bodies `qorm mcp serve` holds in memory: one budget over all
// connections (256 MiB by default, or --max-body-memory) bounds them, a body past it is answered
// 503 and not read, the service goes on for requests that fit, the memory
// goes back to the system once the bodies are gone, and a body must keep a
// pace or be cut with 408.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { firstAnswer, rawExchange } from './raw.mjs';
import { mcpPost, openSession, resident, residentPeak, seedToken, startService, stopService } from './serve.mjs';

const MiB = 1024 * 1024;
// 4 MiB less 4 KiB, within every route's bound, and so that the budget keeps
// a little room for small requests once it has taken all the bodies it can.
const BODY = 4 * MiB - 4096;
const CONNECTIONS = 300;

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-budget-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

// A connection that sends `head` and then the pieces while the service has
// not answered. Resolves once the service has closed it or the last piece
// is written, with what the service has said so far (`text`, which grows
// as more comes); a connection left open stays so until the test destroys
// it.
function sendBody(base, head, pieces) {
  const { port } = new URL(base);
  const socket = connect(Number(port), '127.0.0.1');
  const connection = { text: '', closed: false, socket };
  return new Promise((resolve) => {
    socket.on('data', (chunk) => { connection.text += chunk.toString('latin1'); });
    socket.on('error', () => {});
    socket.on('close', () => { connection.closed = true; resolve(connection); });
    const pump = () => {
      while (!connection.text) {
        const { value, done } = pieces.next();
        if (done) {
          socket.write('', () => resolve(connection));
          return;
        }
        if (!socket.write(value)) {
          socket.once('drain', pump);
          return;
        }
      }
    };
    socket.once('connect', () => { socket.write(head); pump(); });
  });
}

const piece = Buffer.alloc(64 * 1024, 'x');

function* declaredBody() {
  // All but the last byte: the body stays unfinished.
  for (let left = BODY - 1; left > 0; left -= piece.length) yield left >= piece.length ? piece : piece.subarray(0, left);
}

function* chunkedBody() {
  // Every chunk but the last one, which would end the body.
  for (let left = BODY; left > 0; left -= piece.length) {
    const chunk = left >= piece.length ? piece : piece.subarray(0, left);
    yield `${chunk.length.toString(16)}\r\n`;
    yield chunk;
    yield '\r\n';
  }
}

// The declared bodies meet a budget set on the command line, the chunked
// ones the default.
const variants = [
  { name: 'declared', budget: 128 * MiB, more: ['--max-body-memory', '128'], head: `POST /token HTTP/1.1\r\nHost: 127.0.0.1\r\n` +
    `Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ${BODY}\r\n\r\n`, body: declaredBody },
  { name: 'chunked', budget: 256 * MiB, more: [], head: 'POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\n' +
    'Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n', body: chunkedBody },
];

for (const variant of variants) {
  test(`${CONNECTIONS} parallel held ${variant.name} bodies of 4 MiB stay within the budget, the rest get 503, ` +
    'and the memory goes back', async (t) => {
    // AddressSanitizer's quarantine would hold up to 256 MiB of the freed
    // blocks of every connection's work: the bounds are on what is live, so
    // it keeps only the most recent.
    const service = await startService(dir, `held-${variant.name}`,
      { ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? 'detect_leaks=1'}:quarantine_size_mb=1` }, undefined,
      { more: variant.more });
    try {
      const token = seedToken(service.database, `${variant.name}@example.test`);
      const session = await openSession(service.base, token);
      const pid = service.child.pid;
      const idle = resident(pid);
      const peak = residentPeak(pid);  // the peak counts from here

      const connections = await Promise.all(Array.from({ length: CONNECTIONS },
        () => sendBody(service.base, variant.head, variant.body())));
      // The service reads what the kernel still holds of the bodies: those
      // past the budget are answered, the others end up in its memory.
      const fits = Math.floor(variant.budget / BODY);
      const unanswered = () => connections.filter((c) => !c.text);
      const expected = () => unanswered().length * BODY * 0.9 / 1024;
      for (let tries = 0; tries < 250; tries++) {
        if (unanswered().length <= fits && resident(pid) - idle >= expected()) break;
        await sleep(100);
      }
      const held = unanswered();
      const refused = connections.filter((c) => c.text);

      // Meanwhile the service goes on for what fits.
      const health = await fetch(`${service.base}/healthz`);
      assert.equal(await health.text(), 'ok');
      const ping = await mcpPost(service.base, token, { jsonrpc: '2.0', id: 2, method: 'ping' }, session);
      assert.deepEqual(ping.message, { jsonrpc: '2.0', id: 2, result: {} });

      const highest = peak.stop();
      const figures = `${held.length} held, ${refused.length} refused; RSS idle ${idle} KiB, ` +
        `full ${resident(pid)} KiB, peak ${highest} KiB`;
      t.diagnostic(figures);
      if (variant.name === 'declared') {
        // Each declared length is taken whole from the head.
        assert.equal(held.length, fits, figures);
      } else {
        // A chunked body takes as it grows: some are refused part way.
        assert.ok(held.length > 0 && held.length <= fits, figures);
      }
      for (const { text } of refused) {
        const answer = firstAnswer(text);
        assert.equal(answer.status, 503, text.slice(0, 200));
        assert.equal(answer.headers['retry-after'], '5');
        assert.equal(answer.headers.connection, 'close');
      }
      assert.ok(resident(pid) - idle >= expected(), figures);
      assert.ok(highest - idle <= (variant.budget + 64 * MiB) / 1024, figures);

      // The bodies go back at once. AddressSanitizer's allocator keeps the
      // pages of the small blocks that 300 connections used (30 to 40 MiB,
      // where the system allocator keeps under 10): a looser bound still
      // tells that from the 128 or 256 MiB of bodies kept.
      const sanitized = readFileSync(`/proc/${pid}/maps`, 'utf8').includes('/libasan.so');
      const bound = (sanitized ? 64 : 32) * 1024;
      for (const { socket } of held) socket.destroy();
      let back = resident(pid);
      for (let tries = 0; tries < 100 && back - idle >= bound; tries++) {
        await sleep(100);
        back = resident(pid);
      }
      t.diagnostic(`RSS ${back} KiB after the held bodies closed`);
      assert.ok(back - idle < bound, `${figures}; after ${back} KiB`);
    } finally {
      await stopService(service);
    }
  });
}

test('a body trickled a byte at a time is cut with 408, while a large one at 1 MiB/s goes through', async () => {
  const service = await startService(dir, 'pace');
  try {
    const token = seedToken(service.database, 'pace@example.test');
    const session = await openSession(service.base, token);

    // One byte every 5 s: never a long pause, but far below the pace.
    const trickled = new Promise((resolve) => {
      const socket = connect(Number(new URL(service.base).port), '127.0.0.1');
      let text = '';
      const timer = setInterval(() => socket.write('x'), 5000);
      socket.on('data', (chunk) => { text += chunk; });
      socket.on('error', () => {});
      socket.on('close', () => { clearInterval(timer); resolve(text); });
      socket.write('POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n' +
        `Content-Length: ${BODY}\r\n\r\nx`);
    });

    // 24 MiB at 1 MiB/s: longer than the first 20 s, and far ahead of the pace.
    const message = JSON.stringify({ jsonrpc: '2.0', id: 3, method: 'ping',
      params: { _meta: { pad: 'p'.repeat(24 * MiB) } } });
    const paced = new Promise((resolve) => {
      const socket = connect(Number(new URL(service.base).port), '127.0.0.1');
      let text = '';
      let sent = 0;
      const timer = setInterval(() => {
        socket.write(message.slice(sent, sent + MiB));
        sent += MiB;
        if (sent >= message.length) clearInterval(timer);
      }, 1000);
      socket.on('data', (chunk) => { text += chunk; });
      socket.on('error', () => {});
      socket.on('close', () => { clearInterval(timer); resolve(text); });
      socket.write(`POST /mcp HTTP/1.1\r\nHost: ${new URL(service.base).host}\r\nAuthorization: Bearer ${token}\r\n` +
        'Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n' +
        `Mcp-Session-Id: ${session}\r\nMcp-Protocol-Version: 2025-06-18\r\nConnection: close\r\n` +
        `Content-Length: ${message.length}\r\n\r\n`);
    });

    const cut = firstAnswer(await trickled);
    assert.equal(cut.status, 408);
    assert.equal(cut.body, 'The request body did not arrive in time');
    assert.equal(cut.headers.connection, 'close');
    const passed = await paced;
    assert.equal(firstAnswer(passed).status, 200, passed.slice(0, 300));
    assert.match(passed, /data: \{"jsonrpc":"2.0","id":3,"result":\{\}\}/);

    // A body that fits and keeps its pace is unaffected.
    const quick = await rawExchange(service.base, 'GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n');
    assert.equal(firstAnswer(quick.text).body, 'ok');
  } finally {
    await stopService(service);
  }
});
