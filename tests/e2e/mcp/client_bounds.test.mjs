// What strangers and one account can make the store keep of OAuth clients,
// against the built `qorm mcp serve` behind its trusted proxy (127.0.0.1,
// so that X-Forwarded-For names each client) on a real SQLite file: a
// connector's pending client beside a flood of registrations from many
// addresses, and one account claiming and granting past its bound. The
// store is read beside the service with the sqlite3 shell.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { browser, hiddenFields, signUp, sqlite, startService, stopService } from './serve.mjs';

const REDIRECT = 'http://127.0.0.1:33418/callback';
const VERIFIER = randomBytes(32).toString('base64url');
const BEHIND_PROXY = { PELLOX_TRUSTED_PROXIES: '127.0.0.1' };

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-client-bounds-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

// A client registered by the client at `from`, as the proxy names it: its id.
async function register(base, from) {
  const reply = await fetch(`${base}/register`, {
    method: 'POST', headers: { 'content-type': 'application/json', 'x-forwarded-for': from },
    body: JSON.stringify({ client_name: 'bounds', redirect_uris: [REDIRECT] }),
  });
  assert.equal(reply.status, 201, from);
  return (await reply.json()).client_id;
}

const authorizeQuery = (clientId) => new URLSearchParams({ response_type: 'code', client_id: clientId,
  redirect_uri: REDIRECT, code_challenge: createHash('sha256').update(VERIFIER).digest('base64url'),
  code_challenge_method: 'S256' });

// The consent page of the client, which claims it for the signed-in account.
async function consentPage(browse, clientId) {
  const page = await browse(`/authorize?${authorizeQuery(clientId)}`);
  assert.equal(page.status, 200, page.body);
  return page;
}

// The code of a consent granted now.
async function grant(browse, clientId) {
  const page = await consentPage(browse, clientId);
  const granted = await browse(`/authorize?${new URLSearchParams([...hiddenFields(page.body), ['consent', 'granted']])}`);
  assert.equal(granted.status, 302, granted.body);
  return new URL(granted.location).searchParams.get('code');
}

function token(base, fields) {
  return fetch(`${base}/token`, { method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(fields) });
}

test('a flood of registrations from 170 addresses keeps a connector pending from its own address', async () => {
  const service = await startService(dir, 'flood', BEHIND_PROXY);
  try {
    const browse = browser(service.base);
    await signUp(browse, 'connector@example.test');
    // Registered, its user not yet at the consent page; an IPv6 client
    // counts by its /64.
    const connector = await register(service.base, '2001:db8:7:1::9');
    // 60 from each address, its hourly bound: 10,200, past the 10,000
    // never-claimed clients the store keeps. 34 addresses at a time.
    const addresses = Array.from({ length: 170 }, (_, i) => `198.18.${Math.floor(i / 100)}.${i % 100 + 1}`);
    for (let at = 0; at < addresses.length; at += 34) {
      await Promise.all(addresses.slice(at, at + 34).map(async (from) => {
        for (let i = 0; i < 60; ++i) await register(service.base, from);
      }));
    }
    const db = service.database;
    assert.equal(sqlite(db, 'SELECT COUNT(*) FROM oauth_clients WHERE granted_at IS NULL;'), '10000');
    assert.equal(sqlite(db, `SELECT registered_from FROM oauth_clients WHERE client_id = '${connector}';`),
      '2001:db8:7:1::/64');
    // The flood gave up its own: each address keeps as many as another, give or take one.
    assert.equal(sqlite(db, "SELECT MAX(n) - MIN(n) <= 1 FROM (SELECT COUNT(*) AS n FROM oauth_clients " +
      "WHERE registered_from LIKE '198.18.%' GROUP BY registered_from);"), '1');
    await consentPage(browse, connector);
    assert.match(service.stderr(), /removed the oldest oauth client that no account took into use/);
  } finally {
    await stopService(service);
  }
});

test('one account claiming and granting past its bound keeps the 200 of each it used last', async () => {
  const service = await startService(dir, 'account', BEHIND_PROXY);
  const db = service.database;
  try {
    const browse = browser(service.base);
    await signUp(browse, 'hoarder@example.test');
    let registered = 0;
    const next = () => register(service.base, `198.51.100.${Math.floor(registered++ / 50) + 1}`);
    const exchange = (clientId, code) => token(service.base, { grant_type: 'authorization_code', code,
      client_id: clientId, redirect_uri: REDIRECT, code_verifier: VERIFIER });
    const refresh = (clientId, pair) => token(service.base, { grant_type: 'refresh_token',
      refresh_token: pair.refresh_token, client_id: clientId });

    const granted = [];
    for (let i = 0; i < 200; ++i) granted.push(await next());
    const pairs = [];
    for (const [i, clientId] of granted.entries()) {
      const code = await grant(browse, clientId);
      if (i < 2) pairs.push(await (await exchange(clientId, code)).json());
    }
    // The first is used again, so the second is the least recently used
    // when the 201st is granted: it goes with its tokens.
    const used = await refresh(granted[0], pairs[0]);
    assert.equal(used.status, 200);
    const kept = await used.json();
    await grant(browse, await next());
    assert.equal((await refresh(granted[1], pairs[1])).status, 400);
    const gone = await browse(`/authorize?${authorizeQuery(granted[1])}`);
    assert.equal(gone.status, 400);
    assert.match(gone.body, /unknown client_id/);
    assert.equal((await refresh(granted[0], kept)).status, 200);
    assert.equal(sqlite(db, 'SELECT COUNT(*) FROM oauth_clients;'), '200');

    // 201 consent pages reached without a grant: the first claimed goes.
    const claimed = [];
    for (let i = 0; i < 201; ++i) {
      claimed.push(await next());
      await consentPage(browse, claimed.at(-1));
    }
    assert.equal((await browse(`/authorize?${authorizeQuery(claimed[0])}`)).status, 400);
    await consentPage(browse, claimed[1]);
    assert.equal(sqlite(db, 'SELECT COUNT(*) FROM oauth_clients;'), '400');
    assert.equal(sqlite(db, 'SELECT granted, COUNT(*) FROM oauth_client_uses GROUP BY granted;'), '0|200\n1|200');
    const log = service.stderr();
    assert.match(log, /removed the oauth client an account granted least recently, with its tokens/);
    assert.match(log, /removed the oauth client an account claimed least recently/);
  } finally {
    await stopService(service);
  }
});
