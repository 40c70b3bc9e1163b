// The hosted front's guards against the built `qorm mcp serve` on a real
// SQLite file: token grants that cannot lose a token, the second factor's
// pause, registration bounds (of one and of how many an hour), cross-site posts, cache and frame headers, the
// peer guard on the instance page, store failures in the log, the store's
// file modes (an older store narrowed at start) and the master-key check at
// start. The store is read and changed beside the service with the sqlite3
// shell.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash, createHmac, randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdtempSync, realpathSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import {
  MASTER_KEY, PASSWORD, SESSION_KEY, browser, environment, freePort, hiddenFields, serveCommand, signUp, sqlite,
  startService, stopService,
} from './serve.mjs';

const REDIRECT = 'http://127.0.0.1:33418/callback';

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-guards-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

const sha256 = (text) => createHash('sha256').update(text).digest('hex');

const escapeHtml = (text) => text.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;')
  .replaceAll('"', '&quot;').replaceAll("'", '&#x27;');

function totp(base32, seconds) {
  let bits = '';
  for (const c of base32) bits += 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567'.indexOf(c).toString(2).padStart(5, '0');
  const key = Buffer.from(bits.match(/.{8}/g).map((byte) => parseInt(byte, 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(seconds / 30)));
  const mac = createHmac('sha1', key).update(counter).digest();
  const at = mac[19] & 0xf;
  return String((mac.readUInt32BE(at) & 0x7fffffff) % 1000000).padStart(6, '0');
}

const now = () => Date.now() / 1000;

// Turns the second factor on; the secret and the recovery codes.
async function enrol(browse) {
  const page = await browse('/totp/enrol');
  const secret = /Secret: <code>([A-Z2-7]+)<\/code>/.exec(page.body)[1];
  const done = await browse('/totp/enrol', { code: totp(secret, now()) });
  assert.equal(done.status, 200, done.body);
  return { secret, recovery: [...done.body.matchAll(/<li><code>([^<]+)<\/code><\/li>/g)].map((m) => m[1]) };
}

function post(base, path, type, body) {
  return fetch(`${base}${path}`, { method: 'POST', headers: { 'content-type': type }, body });
}

const token = (base, fields) => post(base, '/token', 'application/x-www-form-urlencoded', new URLSearchParams(fields));

// A registered client's code, consented to by a signed-in browser.
async function grant(base, browse) {
  const client = await (await post(base, '/register', 'application/json',
    JSON.stringify({ client_name: 'guards', redirect_uris: [REDIRECT] }))).json();
  const verifier = randomBytes(32).toString('base64url');
  const query = new URLSearchParams({ response_type: 'code', client_id: client.client_id, redirect_uri: REDIRECT,
    code_challenge: createHash('sha256').update(verifier).digest('base64url'), code_challenge_method: 'S256' });
  const consent = await browse(`/authorize?${query}`);
  assert.equal(consent.status, 200, consent.body);
  const approve = new URLSearchParams([...hiddenFields(consent.body), ['consent', 'granted']]);
  const granted = await browse(`/authorize?${approve}`);
  assert.equal(granted.status, 302, granted.body);
  return { clientId: client.client_id, verifier, code: new URL(granted.location).searchParams.get('code') };
}

// Whether the bearer gate in front of /mcp lets the token through.
async function gatePasses(base, accessToken) {
  const reply = await fetch(`${base}/mcp`, { headers: { authorization: `Bearer ${accessToken}` } });
  return reply.status !== 401;
}

test('a grant whose token inserts fail loses nothing, and a replayed code revokes every token it gave', async () => {
  const service = await startService(dir, 'tokens');
  const db = service.database;
  const failing = (table) => sqlite(db, `CREATE TRIGGER full_disk BEFORE INSERT ON ${table} ` +
    "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  try {
    const browse = browser(service.base);
    await signUp(browse, 'tokens@example.test');
    const { clientId, verifier, code } = await grant(service.base, browse);
    const exchange = () => token(service.base, { grant_type: 'authorization_code', code, client_id: clientId,
      redirect_uri: REDIRECT, code_verifier: verifier });
    const refresh = (pair) => token(service.base, { grant_type: 'refresh_token', refresh_token: pair.refresh_token,
      client_id: clientId });

    failing('refresh_tokens');
    const lost = await exchange();
    assert.equal(lost.status, 500);
    assert.equal(lost.headers.get('cache-control'), 'no-store');
    sqlite(db, 'DROP TRIGGER full_disk;');
    assert.equal(sqlite(db, `SELECT used FROM authorization_codes WHERE code_hash = '${sha256(code)}';`), '0');
    assert.equal(sqlite(db, 'SELECT COUNT(*) FROM access_tokens;'), '0');
    const first = await (await exchange()).json();

    failing('access_tokens');
    assert.equal((await refresh(first)).status, 500);
    sqlite(db, 'DROP TRIGGER full_disk;');
    assert.equal(sqlite(db, `SELECT revoked FROM refresh_tokens WHERE token_hash = '${sha256(first.refresh_token)}';`), '0');
    assert.equal(sqlite(db, 'SELECT COUNT(*) FROM access_tokens;'), '1');
    const rotated = await refresh(first);
    assert.equal(rotated.status, 200);
    assert.equal(rotated.headers.get('cache-control'), 'no-store');
    const second = await rotated.json();
    assert.ok(await gatePasses(service.base, second.access_token));

    const replay = await exchange();
    assert.equal(replay.status, 400);
    assert.deepEqual(await replay.json(),
      { error: 'invalid_grant', error_description: 'authorization code is expired or already used' });
    assert.equal(await gatePasses(service.base, first.access_token), false);
    assert.equal(await gatePasses(service.base, second.access_token), false);
    assert.equal((await refresh(second)).status, 400);
  } finally {
    await stopService(service);
  }
});

test('five wrong codes pause the second factor for 15 minutes, across a new password sign-in', async () => {
  const clock = join(dir, 'clock');
  const service = await startService(dir, 'pause', { QORM_TEST_CLOCK_FILE: clock });
  const paused = escapeHtml(
    "Too many wrong codes: this account's second factor is paused for 15 minutes. Try again after that.");
  try {
    const owner = browser(service.base);
    await signUp(owner, 'pause@example.test');
    const { secret } = await enrol(owner);

    // With the factor on, only the account page's own link re-enrols.
    const plain = await owner('/totp/enrol');
    assert.equal(plain.status, 302);
    assert.equal(plain.location, '/account');
    const pending = "SELECT totp_pending_secret_enc IS NOT NULL FROM accounts WHERE email = 'pause@example.test';";
    assert.equal(sqlite(service.database, pending), '0');
    const link = /<a href="(\/totp\/enrol\?reenrol=[^"]+)">Re-enrol/.exec((await owner('/account')).body)[1];
    assert.equal((await owner(link)).status, 200);
    assert.equal(sqlite(service.database, pending), '1');

    const signIn = async () => {
      const browse = browser(service.base);
      const reply = await browse('/login', { email: 'pause@example.test', password: PASSWORD });
      assert.equal(reply.location, '/totp/verify');
      return browse;
    };
    let browse = await signIn();
    for (let i = 1; i <= 4; i += 1) {
      assert.equal((await browse('/totp/verify', { code: '000000' })).status, 401);
    }
    const fifth = await browse('/totp/verify', { code: '000000' });
    assert.equal(fifth.status, 429);
    assert.ok(fifth.body.includes(paused), fifth.body);

    browse = await signIn();
    const refused = await browse('/totp/verify', { code: totp(secret, now() + 30) });
    assert.equal(refused.status, 429);
    assert.ok(refused.body.includes(paused));

    writeFileSync(clock, String(15 * 60));
    const accepted = await browse('/totp/verify', { code: totp(secret, now() + 30) });
    assert.equal(accepted.status, 302, accepted.body);
    assert.equal(accepted.location, '/account');
    assert.equal((await browse('/account')).status, 200);
  } finally {
    await stopService(service);
  }
});

test('a cookie whose issue time is at the end of the 64-bit range is only refused', async () => {
  const service = await startService(dir, 'cookie');
  try {
    const browse = browser(service.base);
    await signUp(browse, 'cookie@example.test');
    for (const issuedAt of ['-9223372036854775808', '9223372036854775807']) {
      const payload = Buffer.from(`{"account_id":1,"session_epoch":0,"issued_at":${issuedAt}}`).toString('base64url');
      const mac = createHmac('sha256', Buffer.from(SESSION_KEY, 'base64')).update(payload).digest('base64url');
      browse.setCookie(`${payload}.${mac}`);
      const reply = await browse('/account');
      assert.equal(reply.status, 302, issuedAt);
      assert.equal(reply.location, '/login');
    }
    assert.equal((await fetch(`${service.base}/healthz`)).status, 200);
  } finally {
    await stopService(service);
  }
});

test('registrations past the address\'s hourly bound get 429 with Retry-After and store nothing', async () => {
  const service = await startService(dir, 'registrations', { PELLOX_REGISTRATIONS_PER_ADDRESS: '2' });
  try {
    const body = JSON.stringify({ redirect_uris: [REDIRECT], client_name: 'bounded' });
    const statuses = [];
    for (let i = 0; i < 3; ++i) {
      const reply = await post(service.base, '/register', 'application/json', body);
      statuses.push(reply.status);
      if (reply.status !== 429) continue;
      assert.equal(reply.headers.get('retry-after'), '1800');
      assert.equal(reply.headers.get('cache-control'), 'no-store');
      assert.deepEqual(await reply.json(), {
        error: 'temporarily_unavailable',
        error_description: 'too many client registrations from this address; try again later',
      });
    }
    assert.deepEqual(statuses, [201, 201, 429]);
    assert.equal(sqlite(service.database, 'SELECT COUNT(*) FROM oauth_clients;'), '2');
  } finally {
    await stopService(service);
  }
});

test('registration is bounded, foreign Referers are refused, pages are neither cached nor framed', async () => {
  const service = await startService(dir, 'front', { PELLOX_ADMIN_EMAIL: 'boss@example.test' });
  try {
    const register = (body) => post(service.base, '/register', 'application/json', JSON.stringify(body));
    const uris = (count, bytes = 30) => Array.from({ length: count },
      (_, i) => `http://localhost/${i}/`.padEnd(bytes, 'p'));
    const cases = [
      [{ redirect_uris: uris(1), client_name: 'n'.repeat(70 * 1024) }, 'invalid_client_metadata'],
      [{ redirect_uris: uris(17) }, 'invalid_redirect_uri'],
      [{ redirect_uris: uris(1, 2049) }, 'invalid_redirect_uri'],
      [{ redirect_uris: uris(1), client_name: 'n'.repeat(257) }, 'invalid_client_metadata'],
      [{ redirect_uris: uris(1), logo_uri: 'l'.repeat(257) }, 'invalid_client_metadata'],
    ];
    for (const [body, error] of cases) {
      const reply = await register(body);
      assert.equal(reply.status, 400);
      assert.equal(reply.headers.get('cache-control'), 'no-store');
      assert.equal((await reply.json()).error, error);
    }
    assert.equal(sqlite(service.database, 'SELECT COUNT(*) FROM oauth_clients;'), '0');

    const boss = browser(service.base);
    await signUp(boss, 'boss@example.test');
    await signUp(browser(service.base), 'victim@example.test');
    const victim = sqlite(service.database, "SELECT id FROM accounts WHERE email = 'victim@example.test';");
    const status = () => sqlite(service.database, `SELECT status FROM accounts WHERE id = ${victim};`);
    const foreign = await boss('/admin/accounts/ban', { account_id: victim }, { referer: 'https://evil.example/page' });
    assert.equal(foreign.status, 403);
    assert.equal(status(), 'active');
    const own = await boss('/admin/accounts/ban', { account_id: victim }, { referer: `${service.base}/admin` });
    assert.equal(own.status, 302);
    assert.equal(status(), 'banned');

    for (const path of ['/login', '/account', '/admin', '/instance']) {
      const page = await boss(path);
      assert.equal(page.status, 200, path);
      assert.equal(page.headers.get('cache-control'), 'no-store', path);
      assert.equal(page.headers.get('x-frame-options'), 'DENY', path);
      assert.equal(page.headers.get('content-security-policy'), "frame-ancestors 'none'", path);
    }
  } finally {
    await stopService(service);
  }
});

test('the instance page names the peer guard and saves nothing; store failures name their cause', async () => {
  // A listener on loopback that no request may reach.
  let connections = 0;
  const tracker = createServer((socket) => { connections += 1; socket.destroy(); });
  await new Promise((resolve) => tracker.listen(0, '127.0.0.1', resolve));
  const trackerUrl = `http://127.0.0.1:${tracker.address().port}`;
  let service = await startService(dir, 'guard');
  try {
    const browse = browser(service.base);
    await signUp(browse, 'guard@example.test');
    const saved = await browse('/instance', { base_url: trackerUrl, token: 'perm:t', label: '' });
    assert.equal(saved.status, 400);
    assert.ok(saved.body.includes(escapeHtml(
      `${trackerUrl} is a loopback, link-local or private address, which this service does not connect to.`)), saved.body);
    assert.equal(sqlite(service.database, 'SELECT COUNT(*) FROM youtrack_instances;'), '0');
    assert.equal(connections, 0);

    // A read-only store: the log says why sign-up failed, not only that it did.
    await stopService(service);
    service = await startService(dir, 'guard', { QORM_LOG: 'dorvane=error' }, undefined, { query: '?mode=ro' });
    const refused = await browser(service.base)('/signup',
      { email: 'late@example.test', password: PASSWORD, password_confirm: PASSWORD });
    assert.equal(refused.status, 500);
    const log = service.stderr();
    assert.match(log, /creating account/);
    assert.match(log, /attempt to write a readonly database/);
  } finally {
    await stopService(service);
    await new Promise((resolve) => tracker.close(resolve));
  }
});

// Runs the service on the store `name` with `masterKey` until it exits.
async function startupWith(name, masterKey) {
  const { command, args } = serveCommand(dir, name, await freePort());
  const child = spawn(command, args, {
    env: environment(dir, { PELLOX_MASTER_KEY: masterKey, PELLOX_SESSION_KEY: SESSION_KEY }),
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  // Only a guard against a start that never ends: a sanitized start on a
  // loaded machine has taken most of 20 s to refuse and exit.
  const timer = setTimeout(() => child.kill('SIGKILL'), 90000);
  const code = await new Promise((resolve) => child.once('close', resolve));
  clearTimeout(timer);
  return { code, stderr };
}

test('the store is owner-only, and a start with another master key exits 1', async () => {
  const service = await startService(dir, 'keys/data', {}, undefined, { umask: '000' });
  try {
    assert.equal(statSync(join(dir, 'keys')).mode & 0o777, 0o700);
    assert.equal(statSync(join(dir, 'keys', 'data')).mode & 0o777, 0o700);
    assert.equal(statSync(service.database).mode & 0o777, 0o600);
    const browse = browser(service.base);
    await signUp(browse, 'keys@example.test');
    await enrol(browse);
  } finally {
    await stopService(service);
  }
  const otherKey = Buffer.alloc(32, 9).toString('base64');
  const refusal = "PELLOX_MASTER_KEY is not the key this store's secrets were sealed with";
  let run = await startupWith('keys/data', otherKey);
  assert.equal(run.code, 1, run.stderr);
  assert.ok(run.stderr.includes(refusal), run.stderr);

  // A store from before the check value: the sealed TOTP secret decides.
  sqlite(join(dir, 'keys', 'data', 'pellox.db'), 'DELETE FROM sealing_key_check;');
  run = await startupWith('keys/data', otherKey);
  assert.equal(run.code, 1, run.stderr);
  assert.ok(run.stderr.includes(refusal), run.stderr);
  const again = await startService(dir, 'keys/data', { PELLOX_MASTER_KEY: MASTER_KEY });
  await stopService(again);
  assert.equal(sqlite(again.database, 'SELECT COUNT(*) FROM sealing_key_check;'), '1');
});

test('a store that an older build left readable by others is narrowed at start, with a warning for each file', async () => {
  // The default log filter shows it.
  const logged = { LOG_FORMAT: 'json' };
  const narrowed = (service) => service.stderr().split('\n').filter((line) => line.startsWith('{')).map(JSON.parse)
    .filter((event) => event.fields.message === 'store file was readable by other users; narrowed it to owner-only')
    .map((event) => [event.level, event.fields.file]);
  let service = await startService(dir, 'older');
  await stopService(service);
  const database = realpathSync(service.database);
  const journal = `${database}-journal`;
  chmodSync(database, 0o644);
  writeFileSync(journal, '', { mode: 0o640 });
  chmodSync(journal, 0o640);
  service = await startService(dir, 'older', logged);
  try {
    assert.equal(statSync(database).mode & 0o777, 0o600);
    // SQLite removes the empty journal at its first write.
    if (existsSync(journal)) assert.equal(statSync(journal).mode & 0o777, 0o600);
    assert.deepEqual(narrowed(service), [['WARN', database], ['WARN', journal]], service.stderr());
  } finally {
    await stopService(service);
  }
  service = await startService(dir, 'older', logged);
  await stopService(service);
  assert.deepEqual(narrowed(service), [], service.stderr());
});
