// What the built `qorm mcp serve` refuses at start and what it does to the
// store file: database URLs of another scheme, public base URLs that are no
// plain origin, files that are no database, a store made through a link,
// another user's store; and the start itself logs no warning.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  chmodSync, chownSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, symlinkSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { MASTER_KEY, SESSION_KEY, binary, environment, startService, stopService } from './serve.mjs';

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-startup-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

// A start that is refused before it listens, run in `cwd`.
function refusedStart(cwd, { database = 'sqlite://pellox.db', publicBase = 'http://127.0.0.1:9' } = {}) {
  return spawnSync(binary, ['mcp', 'serve', '--bind-addr', '127.0.0.1:0', '--public-base-url', publicBase,
    '--database-url', database], {
    cwd, encoding: 'utf8',
    env: environment(cwd, { PELLOX_MASTER_KEY: MASTER_KEY, PELLOX_SESSION_KEY: SESSION_KEY }),
  });
}

// The JSON events a service wrote to standard error.
const events = (stderr) => stderr.split('\n').filter((line) => line.startsWith('{')).map(JSON.parse);

test('a database URL of another scheme stops the start, naming the forms, and makes no folder', () => {
  for (const [url, scheme] of [['sqllite:///var/lib/pellox/pellox.db', 'sqllite'], ['postgres://x/y', 'postgres']]) {
    const cwd = mkdtempSync(join(dir, 'scheme-'));
    const run = refusedStart(cwd, { database: url });
    assert.equal(run.status, 1, run.stderr);
    assert.ok(run.stderr.endsWith(`Error: invalid SQLite URL: ${url}\n\nCaused by:\n    unsupported database URL ` +
      `scheme \`${scheme}\`: use sqlite://PATH, sqlite:PATH, a bare PATH or sqlite::memory:\n`), run.stderr);
    assert.deepEqual(readdirSync(cwd), [], url);
  }
});

test('a public base URL with a query, fragment, path or foreign scheme stops the start with its text', () => {
  const rows = [
    ['https://mcp.test?x=1', 'public base URL must not have a query or fragment: https://mcp.test?x=1'],
    ['https://mcp.test#x', 'public base URL must not have a query or fragment: https://mcp.test#x'],
    ['https://mcp.test/pellox',
      "public base URL must not have a path (the service's routes are at the root): https://mcp.test/pellox"],
    ['ftp://mcp.test', 'public base URL must use http or https: ftp://mcp.test'],
  ];
  for (const [url, text] of rows) {
    const cwd = mkdtempSync(join(dir, 'public-'));
    const run = refusedStart(cwd, { publicBase: url });
    assert.equal(run.status, 1, run.stderr);
    assert.equal(run.stderr, `Error: ${text}\n`);
    assert.deepEqual(readdirSync(cwd), [], url);
  }
});

test('a start logs no warning; an over-size registration logs one when it is refused', async () => {
  // Every target's warnings.
  const service = await startService(dir, 'quiet', { LOG_FORMAT: 'json', QORM_LOG: 'warn' });
  const refusal = { error: 'invalid_client_metadata',
    error_description: 'the registration request is larger than 65536 bytes' };
  try {
    const warnings = () => events(service.stderr()).filter((event) => event.level === 'WARN');
    assert.deepEqual(warnings(), [], service.stderr());
    const reply = await fetch(`${service.base}/register`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ redirect_uris: ['http://localhost/cb'], client_name: 'n'.repeat(70000) }),
    });
    assert.equal(reply.status, 400);
    assert.deepEqual(await reply.json(), refusal);
  } finally {
    await stopService(service);
  }
  const warnings = events(service.stderr()).filter((event) => event.level === 'WARN');
  assert.deepEqual(warnings.map((event) => [event.fields.error, event.fields.description, event.fields.status]),
    [[refusal.error, refusal.error_description, 400]], service.stderr());
});

test('a file that is no database keeps its mode and content, named directly or through a link', () => {
  const cwd = mkdtempSync(join(dir, 'text-'));
  const text = 'root:x:0:0:root:/root:/bin/bash\n';
  writeFileSync(join(cwd, 'passwd'), text);
  chmodSync(join(cwd, 'passwd'), 0o644);
  symlinkSync(join(cwd, 'passwd'), join(cwd, 'store.db'));
  for (const name of ['passwd', 'store.db']) {
    const run = refusedStart(cwd, { database: `sqlite://${join(cwd, name)}` });
    assert.equal(run.status, 1, run.stderr);
    assert.ok(run.stderr.includes('file is not a database'), run.stderr);
    assert.equal(statSync(join(cwd, 'passwd')).mode & 0o777, 0o644, name);
    assert.equal(readFileSync(join(cwd, 'passwd'), 'utf8'), text, name);
  }
});

test('a store made through a link to a missing file is owner-only under umask 022', async () => {
  mkdirSync(join(dir, 'linked'));
  symlinkSync('data.db', join(dir, 'linked', 'pellox.db'));
  const service = await startService(dir, 'linked', {}, undefined, { umask: '022' });
  await stopService(service);
  assert.equal(statSync(join(dir, 'linked', 'data.db')).mode & 0o777, 0o600);
});

test("another user's store that others may read is left as it is, with one warning naming it", async (t) => {
  if (process.getuid() !== 0) {
    t.skip('only root can give a file to another user');
    return;
  }
  let service = await startService(dir, 'theirs');
  await stopService(service);
  chownSync(service.database, 65534, 65534);
  chmodSync(service.database, 0o644);
  // The default log filter shows it.
  service = await startService(dir, 'theirs', { LOG_FORMAT: 'json' });
  await stopService(service);
  const text = 'store file belongs to another user and is open to group or others; left as it is';
  const named = events(service.stderr()).filter((event) => event.fields.message === text)
    .map((event) => [event.level, event.fields.file, event.fields.owner, event.fields.mode]);
  assert.deepEqual(named, [['WARN', service.database, 'nobody (65534)', '0644']], service.stderr());
  assert.equal(statSync(service.database).mode & 0o777, 0o644);
});
