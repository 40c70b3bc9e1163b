// The connections of `qorm mcp serve`: one that does not send its request
// in time is closed, and past --max-connections a new one is closed at once
// while those held are still served.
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

test('past --max-connections a new connection is closed at once, and a held one still gets /healthz', async () => {
  const service = await startService(dir, 'bound', {}, undefined, { more: ['--max-connections', '6'] });
  try {
    const held = await open(service.base);
    assert.equal(await healthz(held), 'HTTP/1.1 200 OK');
    const crowd = await Promise.all(Array.from({ length: 10 }, () => open(service.base)));
    await sleep(1000);
    const refused = crowd.filter((c) => c.closed);
    // The readiness probe's own connection may still hold a place.
    assert.ok(refused.length >= 5, `${refused.length} of 10 closed`);
    assert.ok(refused.every((c) => c.received === ''));
    assert.equal(await healthz(held), 'HTTP/1.1 200 OK');
    const warnings = service.stderr().split('\n').filter((l) => l.includes('the connection limit is reached'));
    assert.equal(warnings.length, 1, service.stderr());
    for (const c of crowd) c.socket.destroy();
  } finally {
    await stopService(service);
  }
});
