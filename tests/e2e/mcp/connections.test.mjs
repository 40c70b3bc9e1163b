// The connections of `qorm mcp serve`: one that does not send its request
// in time is closed, and at --max-connections the one idle longest makes
// room for a new one, which is closed at once only when none is idle.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { startService, stopService } from './serve.mjs';

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-connections-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

// A raw connection: what it has received, and whether the server closed it.
function open(base) {
  const { port } = new URL(base);
  const socket = connect(Number(port), '127.0.0.1');
  const state = { socket, received: '', closed: false };
  state.ended = new Promise((resolve) => socket.once('close', () => { state.closed = true; resolve(); }));
  socket.on('data', (chunk) => { state.received += chunk; });
  socket.on('error', () => {});
  return new Promise((resolve) => socket.once('connect', () => resolve(state)));
}

// One keep-alive /healthz exchange on a held connection: the status line.
async function healthz(held) {
  held.received = '';
  held.socket.write('GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
  while (!held.received.includes('\r\n\r\nok')) {
    if (held.closed) return held.received;
    await sleep(10);
  }
  return held.received.split('\r\n')[0];
}

test('a silent connection and half a request head are closed after 30 s, not before', async () => {
  const service = await startService(dir, 'slow');
  try {
    const silent = await open(service.base);
    const half = await open(service.base);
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

test('at --max-connections the connection idle longest makes room for a new one; with every one busy, a new one ' +
  'is closed at once', async () => {
  const service = await startService(dir, 'bound', {}, undefined, { more: ['--max-connections', '6'] });
  try {
    const held = await open(service.base);
    assert.equal(await healthz(held), 'HTTP/1.1 200 OK');
    // Ten more that send nothing: each closes the one idle longest, the
    // kept-alive one first, and the newest are kept.
    const crowd = [];
    for (let i = 0; i < 10; i++) crowd.push(await open(service.base));
    await held.ended;
    const newest = await open(service.base);
    assert.equal(await healthz(newest), 'HTTP/1.1 200 OK');
    // Twelve came after the first, for six places: five of the crowd at least go.
    for (let i = 0; i < 500 && crowd.filter((c) => c.closed).length < 5; i++) await sleep(10);
    const closed = crowd.filter((c) => c.closed);
    assert.ok(closed.length >= 5, `${closed.length} of 10 closed`);
    assert.ok(closed.every((c) => c.received === ''));
    assert.equal(crowd.at(-1).closed, false);

    // Connections busy reading a body are never closed for room: past the
    // bound a new one is then closed at once, unanswered.
    const head = 'POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n' +
      'Content-Length: 100\r\n\r\nemail=';
    const busy = [];
    for (let i = 0; i < 6; i++) {
      const c = await open(service.base);
      c.socket.write(head);
      busy.push(c);
    }
    await sleep(500);
    const refused = await open(service.base);
    await Promise.race([refused.ended, sleep(10000)]);
    assert.equal(refused.closed, true);
    assert.equal(refused.received, '');
    assert.ok(busy.every((c) => !c.closed));
    // The log reaches the test through a pipe: read once the refusal's line is in.
    for (let i = 0; i < 500 && !service.stderr().includes('refusing connections'); i++) await sleep(10);
    const lines = service.stderr().split('\n');
    assert.equal(lines.filter((l) => l.includes('refusing connections: the connection limit is reached')).length, 1,
      service.stderr());
    for (const c of [...crowd, newest, ...busy]) c.socket.destroy();
  } finally {
    await stopService(service);
  }
});
