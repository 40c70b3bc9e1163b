// Slow clients cannot hold `qorm mcp serve`: a slow body holds only the
// memory of what it sent and ends at its time limit whatever its pace, large
// signed-in /mcp bodies at a steady rate still go through, and answers that
// a client never reads end its connection at the write limit. The cases run
// side by side, each against its own service.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { firstAnswer, healthy, loopbackAddress, sendPaced, tcpSockets } from './raw.mjs';
import { browser, mcpHead, mcpPost, openSession, seedToken, startService, stopService } from './serve.mjs';

const MiB = 1024 * 1024;
const KiB = 1024;

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-slow-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

const ping = (id) => ({ jsonrpc: '2.0', id, method: 'ping' });

// A ping padded to `bytes` of JSON in all.
function paddedPing(id, bytes) {
  const bare = JSON.stringify({ jsonrpc: '2.0', id, method: 'ping', params: { _meta: { pad: '' } } });
  return JSON.stringify({ jsonrpc: '2.0', id, method: 'ping', params: { _meta: { pad: 'p'.repeat(bytes - bare.length) } } });
}

describe('slow clients', { concurrency: true }, () => {
  it('16 declared 4 MiB form bodies at 600 B/s against the least budget (172 MiB) take no room from sign-ins and ' +
    'signed-in calls, and end with 408 within a minute', async (t) => {
    const service = await startService(dir, 'slow-forms', {}, undefined, { more: ['--max-body-memory', '172'] });
    try {
      const token = seedToken(service.database, 'slow@example.test');
      const session = await openSession(service.base, token);
      const head = 'POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n' +
        `Content-Length: ${4 * MiB}\r\n\r\n`;
      const slow = Array.from({ length: 16 }, () => sendPaced(service.base, head, () => 'x'.repeat(600), 1000,
        { limit: 90000 }));

      // While they trickle in: pings, a large signed-in call and a sign-in.
      const browse = browser(service.base);
      for (let round = 0; round < 5; round++) {
        await sleep(2000);
        const answer = await mcpPost(service.base, token, ping(10 + round), session);
        assert.equal(answer.status, 200, answer.body);
        assert.deepEqual(answer.message, { jsonrpc: '2.0', id: 10 + round, result: {} });
      }
      const large = await mcpPost(service.base, token, JSON.parse(paddedPing(20, MiB)), session);
      assert.equal(large.status, 200, large.body.slice(0, 200));
      const signIn = await browse('/login', { email: 'nobody@example.test', password: 'not the password' });
      assert.ok(signIn.status !== 503 && signIn.status < 500, `${signIn.status} ${signIn.body.slice(0, 200)}`);

      const ended = await Promise.all(slow);
      t.diagnostic(`slow bodies ended after ${Math.min(...ended.map((e) => e.elapsed))} to ` +
        `${Math.max(...ended.map((e) => e.elapsed))} ms`);
      for (const { text, closed } of ended) {
        assert.ok(closed, 'still open after 90 s');
        const answer = firstAnswer(text);
        assert.equal(answer.status, 408, text.slice(0, 200));
        assert.equal(answer.body, 'The request body did not arrive in time');
        assert.equal(answer.headers.connection, 'close');
      }
    } finally {
      await stopService(service);
    }
  });

  it('signed-in /mcp bodies of 16 MiB at 512 KiB/s and of 64 MiB at 1 MiB/s get 200', async () => {
    const service = await startService(dir, 'large-bodies');
    try {
      const token = seedToken(service.database, 'large@example.test');
      const session = await openSession(service.base, token);
      const post = (id, bytes, rate) => {
        const message = paddedPing(id, bytes);
        return sendPaced(service.base, mcpHead(service.base, token, session, message.length),
          (sent) => message.slice(sent, sent + rate / 4), 250, { limit: 200000 });
      };
      const replies = await Promise.all([post(30, 16 * MiB, 512 * KiB), post(31, 64 * MiB, MiB)]);
      for (const [i, { text }] of replies.entries()) {
        assert.equal(firstAnswer(text).status, 200, text.slice(0, 300));
        assert.ok(text.includes(`data: {"jsonrpc":"2.0","id":${30 + i},"result":{}}`), text.slice(0, 300));
      }
    } finally {
      await stopService(service);
    }
  });

  it('20 pipelining clients that never read, against --max-connections 20, are closed by the write limit',
    async (t) => {
      const service = await startService(dir, 'unread', {}, undefined, { more: ['--max-connections', '20'] });
      const clients = [];
      try {
        const port = Number(new URL(service.base).port);
        const requests = 'GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'.repeat(20000);
        const handed = [];
        for (let i = 0; i < 20; i++) {
          const socket = connect(port, '127.0.0.1');
          // Nothing is read: what the kernel holds for it stays there.
          socket.pause();
          socket.on('error', () => {});
          await new Promise((resolve) => socket.once('connect', resolve));
          handed.push(new Promise((resolve) => socket.write(requests, resolve)));
          clients.push(socket);
        }
        // Until every one is stuck writing answers, with requests still
        // unread: until then one could be waiting for its next request, and
        // a new client would be served in its place.
        await Promise.all(handed);
        const own = loopbackAddress(port);
        const queues = () => tcpSockets().filter((s) => s.local === own && s.state === '01').map((s) => s.queues)
          .sort().join(' ');
        let last = '';
        for (let tries = 0; tries < 300; tries++) {
          const now = queues();
          const stuck = now.split(' ').filter((q) => /^[0-9A-F]{8}:[0-9A-F]{8}$/.test(q) &&
            !q.startsWith('00000000:') && !q.endsWith(':00000000'));
          if (now === last && stuck.length === 20) break;
          last = now;
          await sleep(200);
        }
        // They take every connection: a new client is closed unanswered.
        let held = false;
        for (let tries = 0; tries < 50 && !held; tries++) {
          held = !(await healthy(service.base));
          if (!held) await sleep(100);
        }
        assert.ok(held, 'a new client was served beside the 20');
        // Once their answers have made no progress for the write limit,
        // they are closed and a new client is served.
        const start = Date.now();
        let served = false;
        while (!served && Date.now() - start < 120000) {
          await sleep(2000);
          served = await healthy(service.base);
        }
        t.diagnostic(`a new client was served ${Date.now() - start} ms after the 20 held every connection`);
        assert.ok(served, 'still refused after 120 s');
      } finally {
        for (const socket of clients) socket.destroy();
        await stopService(service);
      }
    });
});
