// The request bodies `qorm mcp serve` holds in memory: one budget over all
// connections (256 MiB by default, or --max-body-memory) bounds them, and
// bodies of callers without a valid token hold at most a quarter of it; a
// body past its room is answered 503 and read no further, the service goes
// on for requests that fit, the memory goes back to the system once the
// bodies are gone, and a body must keep a pace or be cut with 408.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { firstAnswer, rawExchange, sendBody, sendPaced } from './raw.mjs';
import {
  mcpHead, mcpPost, openSession, resident, residentPeak, sanitizerLiveOnly, seedToken, settledResident, startService,
  stopService,
} from './serve.mjs';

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

// Strangers' declared bodies meet a budget set on the command line, of
// which they have a quarter; a signed-in client's chunked bodies to /mcp
// have the whole of the default. Each of those is a request in flight from
// its head: the account's own bound on them is lifted, so that the budget
// is what they meet.
const variants = [
  { name: 'strangers\' declared', room: 512 * MiB / 4, more: ['--max-body-memory', '512'], strangers: true,
    head: () => 'POST /token HTTP/1.1\r\nHost: 127.0.0.1\r\n' +
      `Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ${BODY}\r\n\r\n`, body: declaredBody },
  { name: 'signed-in chunked', room: 256 * MiB, more: ['--mcp-calls-per-account', '100000'], strangers: false,
    head: (base, token, session) => `POST /mcp HTTP/1.1\r\nHost: ${new URL(base).host}\r\n` +
      `Authorization: Bearer ${token}\r\nMcp-Session-Id: ${session}\r\nContent-Type: application/json\r\n` +
      'Accept: application/json, text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n', body: chunkedBody },
];

for (const variant of variants) {
  test(`${CONNECTIONS} parallel held ${variant.name} bodies of 4 MiB stay within their room, the rest get 503, ` +
    'and the memory goes back', async (t) => {
    const service = await startService(dir, `held-${variant.strangers ? 'strangers' : 'signed-in'}`,
      sanitizerLiveOnly, undefined, { more: variant.more });
    try {
      const token = seedToken(service.database, `${variant.strangers ? 'strangers' : 'signed-in'}@example.test`);
      const session = await openSession(service.base, token);
      const pid = service.child.pid;
      const idle = await settledResident(pid);
      const peak = residentPeak(pid);  // the peak counts from here

      const connections = await Promise.all(Array.from({ length: CONNECTIONS },
        () => sendBody(service.base, variant.head(service.base, token, session), variant.body())));
      // The service reads what the kernel still holds of the bodies: those
      // past the room are answered, the others end up in its memory. The
      // count waits for the answers still on their way.
      const fits = Math.floor(variant.room / BODY);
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
      if (variant.strangers) {
        // Strangers filling their share leave the rest to signed-in calls.
        const large = await mcpPost(service.base, token,
          { jsonrpc: '2.0', id: 3, method: 'ping', params: { _meta: { pad: 'p'.repeat(MiB) } } }, session);
        assert.equal(large.status, 200, large.body.slice(0, 200));
        assert.deepEqual(large.message, { jsonrpc: '2.0', id: 3, result: {} });
      }

      const highest = peak.stop();
      const figures = `${held.length} held, ${refused.length} refused; RSS idle ${idle} KiB, ` +
        `full ${resident(pid)} KiB, peak ${highest} KiB`;
      t.diagnostic(figures);
      // A body takes its room as it arrives: some are refused part way.
      assert.ok(held.length > 0 && held.length <= fits, figures);
      for (const { text } of refused) {
        const answer = firstAnswer(text);
        assert.equal(answer.status, 503, text.slice(0, 200));
        assert.equal(answer.headers['retry-after'], '5');
        assert.equal(answer.headers.connection, 'close');
      }
      assert.ok(resident(pid) - idle >= expected(), figures);
      assert.ok(highest - idle <= (variant.room + 64 * MiB) / 1024, figures);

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
    const trickled = sendPaced(service.base, 'POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\n' +
      `Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ${BODY}\r\n\r\nx`, () => 'x', 5000)
      .then(({ text }) => text);

    // 24 MiB at 1 MiB/s: longer than the first 20 s, and far ahead of the pace.
    const message = JSON.stringify({ jsonrpc: '2.0', id: 3, method: 'ping',
      params: { _meta: { pad: 'p'.repeat(24 * MiB) } } });
    const paced = sendPaced(service.base, mcpHead(service.base, token, session, message.length),
      (sent) => message.slice(sent, sent + MiB), 1000).then(({ text }) => text);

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
