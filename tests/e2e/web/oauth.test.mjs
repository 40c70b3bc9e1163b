// A standard OAuth client library against the hosted front: discovery,
// dynamic registration, the authorization request with PKCE, sign-in and
// consent by form posts, the code exchange, refresh, and the refusals of a
// replayed code and a replayed refresh token.
//
// The front's public base URL is http://127.0.0.1 (as behind a proxy that
// owns the port); the client's requests are sent to the real port.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import * as oauth from 'oauth4webapi';
import { startServer, stop } from './front.mjs';

const data = mkdtempSync(join(tmpdir(), 'front-oauth-'));
const { child, port } = await startServer(data);
const publicBase = 'http://127.0.0.1';
const toServer = (url) => String(url).replace(/^http:\/\/127\.0\.0\.1(?=\/|$)/, `http://127.0.0.1:${port}`);
const options = {
  [oauth.allowInsecureRequests]: true,
  [oauth.customFetch]: (url, init) => fetch(toServer(url), init),
};

// A browser of one cookie that follows no redirect by itself.
let cookie = '';
async function browse(url, form) {
  const init = { redirect: 'manual', headers: {} };
  if (cookie) init.headers.cookie = `dorvane_session=${cookie}`;
  if (form) {
    init.method = 'POST';
    init.headers['content-type'] = 'application/x-www-form-urlencoded';
    init.body = new URLSearchParams(form).toString();
  }
  const response = await fetch(toServer(new URL(url, publicBase)), init);
  const set = response.headers.get('set-cookie');
  if (set) cookie = /^dorvane_session=([^;]*)/.exec(set)[1];
  return { response, location: response.headers.get('location'), body: await response.text() };
}

function hiddenFields(page) {
  const decode = (text) => text.replaceAll('&quot;', '"').replaceAll('&#x27;', "'").replaceAll('&lt;', '<')
    .replaceAll('&gt;', '>').replaceAll('&amp;', '&');
  return [...page.matchAll(/<input type="hidden" name="([^"]*)" value="([^"]*)">/g)].map((m) => [decode(m[1]), decode(m[2])]);
}

async function expectRefused(promise, error) {
  await assert.rejects(promise, (e) => e instanceof oauth.ResponseBodyError && e.error === error);
}

try {
  const issuer = new URL(publicBase);
  const as = await oauth.processDiscoveryResponse(issuer, await oauth.discoveryRequest(issuer, { ...options, algorithm: 'oauth2' }));
  assert.equal(as.authorization_endpoint, `${publicBase}/authorize`);

  const redirectUri = 'http://127.0.0.1:33418/callback';
  const client = await oauth.processDynamicClientRegistrationResponse(
    await oauth.dynamicClientRegistrationRequest(as, { redirect_uris: [redirectUri], client_name: 'oauth4webapi' }, options));
  assert.equal(client.token_endpoint_auth_method, 'none');

  const verifier = oauth.generateRandomCodeVerifier();
  const state = oauth.generateRandomState();
  const authorization = new URL(as.authorization_endpoint);
  authorization.search = new URLSearchParams({
    response_type: 'code',
    client_id: client.client_id,
    redirect_uri: redirectUri,
    code_challenge: await oauth.calculatePKCECodeChallenge(verifier),
    code_challenge_method: 'S256',
    state,
    scope: 'offline_access',
  }).toString();

  const password = 'correct horse battery';
  assert.equal((await browse('/signup', { email: 'user@example.test', password, password_confirm: password })).response.status, 302);
  cookie = '';

  // Signed out: to sign-in and back to the same request, then the consent page.
  const detour = await browse(authorization);
  assert.equal(detour.location, '/login');
  const signedIn = await browse('/login', { email: 'user@example.test', password });
  assert.equal(signedIn.location, authorization.pathname + authorization.search);
  const consent = await browse(signedIn.location);
  assert.equal(consent.response.status, 200);
  assert.match(consent.body, /oauth4webapi<\/span> is requesting access/);
  const fields = hiddenFields(consent.body);

  // The same answer without the page's marker only shows the page again.
  const forged = new URL('/authorize', publicBase);
  forged.search = new URLSearchParams([...fields.filter(([name]) => name !== 'consent_token'), ['consent', 'granted']]);
  assert.equal((await browse(forged)).response.status, 200);

  const approve = new URL('/authorize', publicBase);
  approve.search = new URLSearchParams([...fields, ['consent', 'granted']]).toString();
  const granted = await browse(approve);
  assert.equal(granted.response.status, 302);
  const callback = oauth.validateAuthResponse(as, client, new URL(granted.location), state);

  const exchange = () => oauth.authorizationCodeGrantRequest(as, client, oauth.None(), callback, redirectUri, verifier, options);
  const tokens = await oauth.processAuthorizationCodeResponse(as, client, await exchange());
  assert.equal(tokens.token_type, 'bearer');
  assert.equal(tokens.expires_in, 3600);
  assert.equal(tokens.scope, 'offline_access');
  assert.match(tokens.access_token, /^[A-Za-z0-9_-]{43}$/);

  const refresh = (pair) => oauth.refreshTokenGrantRequest(as, client, oauth.None(), pair.refresh_token, options);
  const rotated = await oauth.processRefreshTokenResponse(as, client, await refresh(tokens));
  assert.notEqual(rotated.refresh_token, tokens.refresh_token);
  await expectRefused(oauth.processRefreshTokenResponse(as, client, await refresh(tokens)), 'invalid_grant');

  // The code again: refused, and the tokens of its grant are revoked, the rotated pair included.
  await expectRefused(oauth.processAuthorizationCodeResponse(as, client, await exchange()), 'invalid_grant');
  await expectRefused(oauth.processRefreshTokenResponse(as, client, await refresh(rotated)), 'invalid_grant');

  // A wrong verifier on a fresh code.
  const second = await browse(approve);
  const wrong = oauth.validateAuthResponse(as, client, new URL(second.location), state);
  await expectRefused(oauth.processAuthorizationCodeResponse(as, client,
    await oauth.authorizationCodeGrantRequest(as, client, oauth.None(), wrong, redirectUri, oauth.generateRandomCodeVerifier(), options)),
  'invalid_grant');
  console.log('oauth flow passed');
} finally {
  await stop(child);
  rmSync(data, { recursive: true, force: true });
}
