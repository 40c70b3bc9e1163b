// The connections of `qorm mcp serve`: one that does not send its request
// in time is closed, and at --max-connections the one idle longest makes
// room for a new one once it has waited a second, so that a client sending
// one request after another is never closed under its next request; a new
// one is closed at once only when none has waited that long.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { connectHttp } from './client.mjs';
import { healthz, openHeld } from './raw.mjs';
import { browser, dropFetchConnections, seedAccessToken, signUp, startService, stopService } from './serve.mjs';

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-connections-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});



test('a silent connection and half a request head are closed after 30 s, not before', async () => {
  const service = await startService(dir, 'slow');
  try {
    const silent = await openHeld(service.base);
    const half = await openHeld(service.base);
    half.socket.write('POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: app');
    await sleep(20000);
    assert.equal(silent.closed || half.closed, false);
    await Promise.race([Promise.all([silent.ended, half.ended]), sleep(25000)]);
    assert.equal(silent.closed, true);
    assert.equal(half.closed, true);
    assert.equal(silent.received + half.received, '');
  } finally {
    await stopService(service);
  }
});

test('at --max-connections a connection idle for a second makes room for a new one, longest first; with every one ' +
  'busy, a new one is closed at once', async () => {
  const service = await startService(dir, 'bound', {}, undefined, { more: ['--max-connections', '6'] });
  try {
    const held = await openHeld(service.base);
    assert.equal(await healthz(held), 'HTTP/1.1 200 OK');
    held.received = '';
    const crowd = [];
    for (let i = 0; i < 5; i++) crowd.push(await openHeld(service.base));
    // Past the second, each newcomer takes the place of the one idle
    // longest: the kept-alive one, then the first silent one.
    await sleep(1500);
    const newcomers = [];
    for (const gone of [held, crowd[0]]) {
      const newcomer = await openHeld(service.base);
      newcomers.push(newcomer);
      assert.equal(await healthz(newcomer), 'HTTP/1.1 200 OK');
      await Promise.race([gone.ended, sleep(10000)]);
      assert.equal(gone.closed, true);
      assert.equal(gone.received, '');
    }
    assert.ok(crowd.slice(1).every((c) => !c.closed));
    for (const c of [...crowd, ...newcomers]) c.socket.destroy();
    await sleep(300);

    // Connections busy reading a body are never closed for room: past the
    // bound a new one is then closed at once, unanswered.
    const head = 'POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n' +
      'Content-Length: 100\r\n\r\nemail=';
    const busy = [];
    for (let i = 0; i < 6; i++) {
      const c = await openHeld(service.base);
      c.socket.write(head);
      busy.push(c);
    }
    await sleep(1500);
    const refused = await openHeld(service.base);
    await Promise.race([refused.ended, sleep(10000)]);
    assert.equal(refused.closed, true);
    assert.equal(refused.received, '');
    assert.ok(busy.every((c) => !c.closed));
    // The log reaches the test through a pipe: read once the refusal's line is in.
    for (let i = 0; i < 500 && !service.stderr().includes('refusing connections'); i++) await sleep(10);
    const lines = service.stderr().split('\n');
    assert.equal(lines.filter((l) => l.includes('refusing connections: the connection limit is reached')).length, 1,
      service.stderr());
    for (const c of busy) c.socket.destroy();
  } finally {
    await stopService(service);
  }
});

test('at --max-connections SDK clients sending one request after another are never closed for room, beside ' +
  'newcomers and connections idle for seconds', async () => {
  const service = await startService(dir, 'busy-bound', {}, undefined, { more: ['--max-connections', '8'] });
  try {
    await signUp(browser(service.base), 'busy@example.test');
    const token = seedAccessToken(service.database, 'busy@example.test');
    // Each client keeps two connections of its own, as a client process
    // does: its GET stream and its requests.
    const Agent = await dropFetchConnections();
    const clients = [];
    for (let i = 0; i < 2; i++) {
      const dispatcher = new Agent({ connections: 2 });
      clients.push((await connectHttp(service.base, token, { fetch: (url, init) => fetch(url, { ...init, dispatcher }) }))
        .client);
    }
    // Four more reach the bound: three left idle for seconds, one answered later.
    const idle = [];
    for (let i = 0; i < 3; i++) {
      const c = await openHeld(service.base);
      assert.equal(await healthz(c), 'HTTP/1.1 200 OK');
      idle.push(c);
    }
    let stop = false;
    const tally = { answered: 0, failed: [] };
    const loops = clients.map(async (client) => {
      while (!stop) {
        try {
          await client.ping();
          tally.answered++;
        } catch (error) {
          tally.failed.push(String(error?.cause?.code ?? error?.message ?? error));
        }
        await sleep(Math.floor(Math.random() * 6));
      }
    });
    await sleep(1500);
    const late = await openHeld(service.base);
    assert.equal(await healthz(late), 'HTTP/1.1 200 OK');

    // Each newcomer takes an idle one's place, oldest first; never a client's.
    const newcomers = [];
    for (const gone of idle) {
      const newcomer = await openHeld(service.base);
      newcomers.push(newcomer);
      assert.equal(await healthz(newcomer), 'HTTP/1.1 200 OK');
      await Promise.race([gone.ended, sleep(10000)]);
      assert.equal(gone.closed, true);
    }
    assert.equal(late.closed, false);

    // Then the rest of the bound busy reading bodies, and newcomers that
    // each send one request and go: the clients' connections, idle 0 to
    // 5 ms between requests, are the only ones that could make room, and
    // none is closed for them.
    for (const c of [...newcomers, late]) c.socket.destroy();
    const busy = [];
    for (let i = 0; i < 4; i++) {
      const c = await openHeld(service.base);
      c.socket.write('POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n' +
        'Content-Length: 100\r\n\r\nemail=');
      busy.push(c);
    }
    for (let i = 0; i < 200; i++) {
      const newcomer = await openHeld(service.base);
      newcomer.socket.write('GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n');
      await Promise.race([newcomer.ended, sleep(10000)]);
    }
    const before = tally.answered;
    for (let i = 0; i < 500 && tally.answered < before + 50; i++) await sleep(10);
    stop = true;
    await Promise.all(loops);
    assert.deepEqual(tally.failed, []);
    assert.ok(tally.answered > before, `${tally.answered} answered`);
    for (const client of clients) await client.close();
    for (const c of busy) c.socket.destroy();
  } finally {
    await stopService(service);
  }
});
