// Password checks shared by client address, against the built `qorm mcp
// serve`: one address flooding the sign-in page with wrong passwords gets
// 429 with Retry-After on the sign-in page once it holds its share of the
// hashing queue, while the owner of another account, from another address,
// is let in on every sign-in. The addresses are those of X-Forwarded-For
// behind the trusted proxy, or of the connections themselves when the
// service is reached directly. The service runs on one CPU, so that its
// hashing pool is one thread and its queue's share four, whatever the
// machine.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { PASSWORD, browser, dropFetchConnections, oneCpu, signUp, startService, stopService } from './serve.mjs';

const FLOOD_CLIENTS = 40;
const OWNER_SIGN_INS = 20;
const SHARE_TEXT = 'Too many passwords are being checked from your address right now. Try again in a few seconds.';

let dir;
let Agent;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-signin-shares-'));
  Agent = await dropFetchConnections();
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

// A client at `address`: its own connections from that loopback address,
// or, behind the proxy, the proxy's with `address` in X-Forwarded-For.
function clientAt(row, address) {
  if (row.forwarded) return { headers: { 'x-forwarded-for': address } };
  return { dispatcher: new Agent({ localAddress: address }) };
}

// One sign-in POST of `email` and `password` as `client`: its status,
// Retry-After and page.
async function signIn(base, client, email, password) {
  const reply = await fetch(`${base}/login`, {
    method: 'POST', redirect: 'manual', dispatcher: client.dispatcher,
    headers: { origin: base, 'content-type': 'application/x-www-form-urlencoded', ...client.headers },
    body: new URLSearchParams({ email, password }).toString(),
  });
  return { status: reply.status, retryAfter: reply.headers.get('retry-after'), body: await reply.text() };
}

const rows = [
  { name: 'behind the trusted proxy, clients named by X-Forwarded-For', forwarded: true, more: [],
    flooder: '192.0.2.66', owner: '198.51.100.7' },
  { name: 'reached directly, each loopback address a client', forwarded: false,
    more: ['--trusted-proxies', '127.0.0.1'], flooder: '127.0.0.2', owner: '127.0.0.3' },
];

for (const row of rows) {
  test(`${row.name}: 40 clients of one address signing in with a wrong password get 429 past its share, ` +
    'and another address\'s owner is let in on every sign-in', async (t) => {
    const service = await startService(dir, `shares-${row.forwarded ? 'proxy' : 'direct'}`, {}, undefined,
      { cpus: oneCpu(), more: row.more });
    t.after(() => stopService(service));
    const { base } = service;
    await signUp(browser(base), 'flooder@example.test');
    await signUp(browser(base), 'owner@example.test');

    const flooder = clientAt(row, row.flooder);
    const owner = clientAt(row, row.owner);
    const flood = {};
    const refusals = [];
    let ownerDone = false;
    const flooding = Promise.all(Array.from({ length: FLOOD_CLIENTS }, async () => {
      // Until the owner is done and the flood has been refused; bounded so
      // that a service that never refuses fails here rather than hanging.
      for (let n = 0; n < 2000 && !(ownerDone && refusals.length > 0); ++n) {
        const reply = await signIn(base, flooder, 'flooder@example.test', `not ${PASSWORD}`);
        flood[reply.status] = (flood[reply.status] ?? 0) + 1;
        if (reply.status === 429) refusals.push(reply);
      }
    }));
    const owners = {};
    try {
      for (let n = 0; n < OWNER_SIGN_INS; ++n) {
        const reply = await signIn(base, owner, 'owner@example.test', PASSWORD);
        owners[reply.status] = (owners[reply.status] ?? 0) + 1;
      }
    } finally {
      ownerDone = true;
      await flooding;
    }
    const figures = `owner: ${JSON.stringify(owners)} of ${OWNER_SIGN_INS}; flood: ${JSON.stringify(flood)}`;
    t.diagnostic(figures);
    assert.deepEqual(owners, { 302: OWNER_SIGN_INS }, figures);
    assert.deepEqual(Object.keys(flood).sort(), ['401', '429'], figures);
    for (const refusal of refusals) {
      assert.equal(refusal.retryAfter, '1', figures);
      assert.ok(refusal.body.includes(SHARE_TEXT) && refusal.body.includes('action="/login"'), refusal.body);
    }
  });
}
