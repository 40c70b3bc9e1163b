// `qorm mcp serve` driven by the official MCP TypeScript SDK over
// streamable HTTP, with accounts and access tokens seeded into its store.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { connectHttp } from './client.mjs';
import {
  assertNotConfigured, binary, environment as serveEnvironment, MASTER_KEY, seedToken, SESSION_KEY,
  startService as startHostedService, stopService,
} from './serve.mjs';

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-serve-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

function environment(extra = {}) {
  return serveEnvironment(dir, extra);
}

function startService(name) {
  return startHostedService(dir, name);
}

test('the SDK lists the 38 tools and a call before any instance names the instance page', async () => {
  const service = await startService('tools');
  try {
    const token = seedToken(service.database, 'alice@example.com');
    const { client } = await connectHttp(service.base, token);
    assert.deepEqual(client.getServerVersion(), { name: 'pellox', version: '0.2.2' });
    const { tools } = await client.listTools();
    assert.equal(tools.length, 38);
    await assertNotConfigured(client, service.base);
    await client.close();
  } finally {
    await stopService(service);
  }
});

test('a session refuses the token of another account, and Ctrl-C ends the service with a stream open', async () => {
  const service = await startService('binding');
  const alice = seedToken(service.database, 'alice@example.com');
  const bob = seedToken(service.database, 'bob@example.com');
  const { client, transport } = await connectHttp(service.base, alice);
  const headers = (token) => ({
    Authorization: `Bearer ${token}`,
    'Content-Type': 'application/json',
    Accept: 'application/json, text/event-stream',
    'Mcp-Session-Id': transport.sessionId,
  });
  const body = JSON.stringify({ jsonrpc: '2.0', id: 99, method: 'tools/list' });
  const refused = await fetch(`${service.base}/mcp`, { method: 'POST', headers: headers(bob), body });
  assert.equal(refused.status, 404);
  const allowed = await fetch(`${service.base}/mcp`, { method: 'POST', headers: headers(alice), body });
  assert.equal(allowed.status, 200);
  await allowed.text();

  // An event stream of our own, open while the service is told to stop.
  const stream = await fetch(`${service.base}/mcp`, {
    headers: { Authorization: `Bearer ${alice}`, Accept: 'text/event-stream', 'Mcp-Session-Id': transport.sessionId },
  });
  assert.equal(stream.status, 200);
  assert.equal(stream.headers.get('content-type'), 'text/event-stream');
  const drained = stream.text();
  service.child.kill('SIGINT');
  const { code, signal } = await service.exited;
  assert.equal(signal, null, service.stderr());
  assert.equal(code, 0, service.stderr());
  assert.equal(await drained, '');
  await client.close().catch(() => {});
});

test('without settings, and on a busy port, the service explains and exits 1', async () => {
  const bare = spawnSync(binary, ['mcp', 'serve'], { env: environment(), encoding: 'utf8' });
  assert.equal(bare.status, 1);
  assert.equal(bare.stderr,
    'Error: public base URL is required (pass --public-base-url or set PELLOX_PUBLIC_BASE_URL)\n');

  const holder = createServer();
  await new Promise((resolve) => holder.listen(0, '127.0.0.1', resolve));
  const { port } = holder.address();
  try {
    const busy = spawnSync(binary, ['mcp', 'serve', '--bind-addr', `127.0.0.1:${port}`, '--public-base-url',
      'http://localhost', '--database-url', `sqlite://${join(dir, 'busy', 'pellox.db')}`], {
      env: environment({ PELLOX_MASTER_KEY: MASTER_KEY, PELLOX_SESSION_KEY: SESSION_KEY }), encoding: 'utf8',
    });
    assert.equal(busy.status, 1);
    assert.ok(busy.stderr.includes(
      `Error: binding HTTP listener on 127.0.0.1:${port}\n\nCaused by:\n    Address already in use\n`), busy.stderr);
  } finally {
    await new Promise((resolve) => holder.close(resolve));
  }
});
