// The hosted service as an assistant meets it: the SDK's own OAuth flow
// (discovery from the 401, registration, PKCE, sign-in and consent by form
// posts, code exchange, refresh), then the tools before and after the
// account connects a tracker on the instance page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { auth, UnauthorizedError } from '@modelcontextprotocol/sdk/client/auth.js';

import {
  PASSWORD, TRACKER_TOKEN, assertNotConfigured, browser, hiddenFields, startService, startTracker, stopService,
} from './serve.mjs';

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-hosted-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

// Keeps what the SDK hands it; "redirecting" signs in and consents by form
// posts and keeps the code from the callback.
class FormPostProvider {
  constructor(browse, credentials) {
    this.browse = browse;
    this.credentials = credentials;
    this.saved = {};
    this.code = undefined;
  }

  get redirectUrl() { return 'http://127.0.0.1:33418/callback'; }
  get clientMetadata() {
    return { client_name: 'qorm-e2e', redirect_uris: [this.redirectUrl], grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'], token_endpoint_auth_method: 'none' };
  }
  clientInformation() { return this.saved.client; }
  saveClientInformation(client) { this.saved.client = client; }
  tokens() { return this.saved.tokens; }
  saveTokens(tokens) { this.saved.tokens = tokens; }
  saveCodeVerifier(verifier) { this.saved.verifier = verifier; }
  codeVerifier() { return this.saved.verifier; }

  async redirectToAuthorization(url) {
    const detour = await this.browse(url);
    assert.equal(detour.location, '/login');
    const signedIn = await this.browse('/login', this.credentials);
    assert.equal(signedIn.location, url.pathname + url.search);
    const consent = await this.browse(signedIn.location);
    assert.equal(consent.status, 200, consent.body);
    assert.match(consent.body, /qorm-e2e<\/span> is requesting access/);
    const approve = new URL('/authorize', url);
    approve.search = new URLSearchParams([...hiddenFields(consent.body), ['consent', 'granted']]).toString();
    const granted = await this.browse(approve);
    assert.equal(granted.status, 302, granted.body);
    const callback = new URL(granted.location);
    assert.equal(callback.origin + callback.pathname, this.redirectUrl);
    this.code = callback.searchParams.get('code');
  }
}

test('after the OAuth flow the SDK lists the tools, and reaches the tracker once the instance page connects it',
  async () => {
    const tracker = await startTracker();
    const service = await startService(dir, 'hosted', { PELLOX_ALLOW_PRIVATE_UPSTREAMS: '1' });
    try {
      const browse = browser(service.base);
      const credentials = { email: 'user@example.test', password: PASSWORD };
      const signup = await browse('/signup', { ...credentials, password_confirm: credentials.password });
      assert.equal(signup.status, 302, signup.body);

      const provider = new FormPostProvider(browser(service.base), credentials);
      const url = new URL(`${service.base}/mcp`);
      await assert.rejects(new Client({ name: 'qorm-e2e', version: '1.0.0' })
        .connect(new StreamableHTTPClientTransport(url, { authProvider: provider })), UnauthorizedError);
      assert.ok(provider.code, 'the consent gave a code');
      await new StreamableHTTPClientTransport(url, { authProvider: provider }).finishAuth(provider.code);
      const first = provider.tokens();
      assert.ok(first.access_token && first.refresh_token);

      // A refresh rotates both tokens; the client goes on with the new pair.
      assert.equal(await auth(provider, { serverUrl: url }), 'AUTHORIZED');
      assert.notEqual(provider.tokens().access_token, first.access_token);
      assert.notEqual(provider.tokens().refresh_token, first.refresh_token);

      const client = new Client({ name: 'qorm-e2e', version: '1.0.0' });
      await client.connect(new StreamableHTTPClientTransport(url, { authProvider: provider }));
      const { tools } = await client.listTools();
      assert.equal(tools.length, 38);

      await assertNotConfigured(client, service.base);

      const connected = await browse('/instance', { base_url: tracker.base, token: TRACKER_TOKEN, label: 'fake' });
      assert.equal(connected.status, 200);
      assert.match(connected.body, /Saved and connected as wanda \(Wanda Fake\)\./);

      const result = await client.callTool({ name: 'get_current_user', arguments: {} });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      const text = result.content.map((part) => part.text).join('\n');
      assert.match(text, /wanda/);
      assert.match(text, /Wanda Fake/);
      await client.close();
    } finally {
      await stopService(service);
      await tracker.stop();
    }
  });
