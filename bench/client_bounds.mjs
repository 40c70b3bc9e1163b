// The load of bench/client-bounds, against the build QORM_BINARY names,
// behind its trusted proxy (127.0.0.1, so that X-Forwarded-For names each
// client), on a store of its own in DIR: a connector registers from an
// address of its own, its user signed in but not yet at the consent page,
// then 10,200 registrations from 170 other addresses (60 each, the hourly
// bound of one), 34 addresses at a time; then the connector's /authorize.
// Then, on a new store, one signed-up account reaches the consent pages of
// 2,000 clients registered from 40 addresses (50 each). Prints the
// connector's fate, the clients the store keeps and how long each took.
//
//   QORM_BINARY=... node bench/client_bounds.mjs DIR
import { createHash, randomBytes } from 'node:crypto';

import { browser, signUp, sqlite, startService, stopService } from '../tests/e2e/mcp/serve.mjs';

const dir = process.argv[2];
const REDIRECT = 'http://127.0.0.1:33418/callback';
const challenge = createHash('sha256').update(randomBytes(32).toString('base64url')).digest('base64url');

async function register(base, from) {
  const reply = await fetch(`${base}/register`, {
    method: 'POST', headers: { 'content-type': 'application/json', 'x-forwarded-for': from },
    body: JSON.stringify({ client_name: 'bench', redirect_uris: [REDIRECT] }),
  });
  if (reply.status !== 201) throw new Error(`registration from ${from} answered ${reply.status}`);
  return (await reply.json()).client_id;
}

const authorize = (browse, clientId) => browse(`/authorize?${new URLSearchParams({ response_type: 'code',
  client_id: clientId, redirect_uri: REDIRECT, code_challenge: challenge, code_challenge_method: 'S256' })}`);

const env = { PELLOX_TRUSTED_PROXIES: '127.0.0.1' };
const seconds = (since) => `${((Date.now() - since) / 1000).toFixed(1)} s`;

{
  const service = await startService(dir, 'flood', env);
  try {
    const browse = browser(service.base);
    await signUp(browse, 'connector@example.test');
    const connector = await register(service.base, '203.0.113.9');
    const addresses = Array.from({ length: 170 }, (_, i) => `198.18.${Math.floor(i / 100)}.${i % 100 + 1}`);
    const started = Date.now();
    for (let at = 0; at < addresses.length; at += 34) {
      await Promise.all(addresses.slice(at, at + 34).map(async (from) => {
        for (let i = 0; i < 60; ++i) await register(service.base, from);
      }));
    }
    const took = seconds(started);
    const kept = sqlite(service.database, 'SELECT COUNT(*) FROM oauth_clients WHERE granted_at IS NULL;');
    const page = await authorize(browse, connector);
    const fate = page.status === 200 ? 'kept: its consent page is 200'
      : `gone: /authorize answers ${page.status} ${page.body.trim().slice(0, 40)}`;
    console.log(`  10,200 registrations from 170 addresses in ${took}: the connector's client ${fate}; ` +
                `never-claimed clients kept ${kept}`);
  } finally {
    await stopService(service);
  }
}
{
  const service = await startService(dir, 'claims', env);
  try {
    const browse = browser(service.base);
    await signUp(browse, 'hoarder@example.test');
    const started = Date.now();
    let claimed = 0;
    for (let address = 1; address <= 40; ++address) {
      for (let i = 0; i < 50; ++i) {
        const page = await authorize(browse, await register(service.base, `198.51.100.${address}`));
        if (page.status === 200) ++claimed;
      }
    }
    console.log(`  one account's 2,000 claims from 40 addresses in ${seconds(started)} (${claimed} consent pages): ` +
                `client rows kept ${sqlite(service.database, 'SELECT COUNT(*) FROM oauth_clients;')}`);
  } finally {
    await stopService(service);
  }
}
