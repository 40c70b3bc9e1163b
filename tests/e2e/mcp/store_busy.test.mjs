// The built `qorm mcp serve` while another process, a sqlite3 shell, holds
// its store's write lock: a client registration and a refresh wait out the
// busy timeout and are refused 503 with Retry-After and OAuth's
// temporarily_unavailable, logged as warnings, not errors; once the shell
// commits, both go through.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { seedToken, sqlite, startService, stopService } from './serve.mjs';

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-store-busy-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

const sha256 = (text) => createHash('sha256').update(text).digest('hex');

// A sqlite3 shell on `database` inside BEGIN IMMEDIATE, once it holds the
// lock; commit() ends its transaction and the shell.
async function holdWriteLock(database) {
  const shell = spawn('sqlite3', [database], { stdio: ['pipe', 'pipe', 'inherit'] });
  const closed = new Promise((resolve) => shell.once('close', resolve));
  let out = '';
  const held = new Promise((resolve, reject) => {
    shell.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('held')) resolve();
    });
    closed.then((code) => reject(new Error(`sqlite3 ended with ${code} before holding the lock`)));
  });
  // Its own wait, should the service's sweep be writing just then.
  shell.stdin.write(".timeout 5000\nBEGIN IMMEDIATE;\nSELECT 'held';\n");
  await held;
  return {
    async commit() {
      shell.stdin.end('COMMIT;\n');
      assert.equal(await closed, 0);
    },
  };
}

test('a registration and a refresh while another process holds the store are refused as busy, then go through', async () => {
  const service = await startService(dir, 'busy');
  let lock;
  try {
    const db = service.database;
    seedToken(db, 'busy@example.test');
    const refreshToken = 'e2e-busy-refresh';
    sqlite(db, `INSERT INTO refresh_tokens (token_hash, client_id, account_id, expires_at)
      VALUES ('${sha256(refreshToken)}', 'e2e-client', (SELECT id FROM accounts WHERE email = 'busy@example.test'),
      4102444800);`);
    const register = () => fetch(`${service.base}/register`, {
      method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ client_name: 'busy', redirect_uris: ['http://127.0.0.1:33418/callback'] }),
    });
    const refresh = () => fetch(`${service.base}/token`, {
      method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ grant_type: 'refresh_token', refresh_token: refreshToken, client_id: 'e2e-client' }),
    });

    lock = await holdWriteLock(db);
    const answers = await Promise.all([register(), refresh()]);
    for (const [name, answer] of [['register', answers[0]], ['refresh', answers[1]]]) {
      assert.equal(answer.status, 503, name);
      assert.equal(answer.headers.get('retry-after'), '1', name);
      assert.equal(answer.headers.get('content-type'), 'application/json', name);
      assert.deepEqual(await answer.json(), {
        error: 'temporarily_unavailable',
        error_description: "the service's store is busy with another writer; try again in a few seconds",
      }, name);
    }
    await lock.commit();
    lock = undefined;

    const registered = await register();
    assert.equal(registered.status, 201);
    assert.ok((await registered.json()).client_id);
    const refreshed = await refresh();
    assert.equal(refreshed.status, 200);
    assert.ok((await refreshed.json()).access_token);

    const lines = service.stderr().split('\n');
    assert.ok(lines.some((line) => line.includes('the store stayed locked by another writer past its busy timeout')),
      service.stderr());
    assert.deepEqual(lines.filter((line) => /\bERROR\b/.test(line)), []);
  } finally {
    await lock?.commit();
    await stopService(service);
  }
});
