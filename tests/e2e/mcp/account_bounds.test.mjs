// What one account can make `qorm mcp serve` hold open is bounded, and the
// rest of the service goes on beside it: an account's calls past its bound
// are refused at once, a call whose client has gone is cancelled and gives
// its place back, and with accounts holding calls and streams at their
// bounds under a small --max-connections, a newcomer's /healthz, a sign-in
// and another account's call are still answered.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { account, call, sendCall, startHoldingTracker as startTracker, until, whoami } from './held_calls.mjs';
import { firstAnswer, rawExchange } from './raw.mjs';
import { PASSWORD, browser, mcpHead, openSession, signUp, startService, stopService } from './serve.mjs';

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-account-bounds-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

// An open GET /mcp stream on a raw connection: the socket, and whether the
// service has ended it.
async function holdStream(service, token, session) {
  const { port, host } = new URL(service.base);
  const socket = connect(Number(port), '127.0.0.1');
  const state = { socket, text: '', closed: false };
  socket.on('data', (chunk) => { state.text += chunk.toString('latin1'); });
  socket.on('error', () => {});
  socket.once('close', () => { state.closed = true; });
  socket.write(`GET /mcp HTTP/1.1\r\nHost: ${host}\r\nAuthorization: Bearer ${token}\r\nAccept: text/event-stream\r\n` +
    `Mcp-Session-Id: ${session}\r\nMcp-Protocol-Version: 2025-06-18\r\n\r\n`);
  while (!state.text.includes('\r\n\r\n') && !state.closed) await sleep(10);
  assert.ok(state.text.startsWith('HTTP/1.1 200 '), state.text);
  return state;
}

const answeredWithResult = (reply) => reply.status === 200 && /wanda/.test(reply.message?.result?.content?.[0]?.text);

test('past its bound an account\'s call is refused at once with 429; a call whose client has gone is cancelled and ' +
  'gives its place back', async () => {
  const tracker = await startTracker();
  const service = await startService(dir, 'calls', { PELLOX_ALLOW_PRIVATE_UPSTREAMS: '1' }, undefined,
    { more: ['--mcp-calls-per-account', '3'] });
  try {
    const token = await account(service, tracker, 'busy@example.test', 'perm:slow');
    const other = await account(service, tracker, 'other@example.test', 'perm:fast');
    const session = await openSession(service.base, token);
    const otherSession = await openSession(service.base, other);
    tracker.hold();
    const calls = [1, 2, 3].map((id) => sendCall(service, token, session, id));
    assert.ok(await until(() => tracker.counts.held === 3));

    // At the bound: the next is refused from its head, the other account is answered.
    const refused = await call(service, token, session, 4);
    assert.equal(refused.status, 429, refused.body);
    assert.equal(refused.headers['retry-after'], '1');
    assert.deepEqual(JSON.parse(refused.body), {
      jsonrpc: '2.0', id: 4, error: { code: -32003, message: 'Too Many Requests: this account already has 3 ' +
        'requests in flight; send it again once one is answered' } });
    assert.ok(answeredWithResult(await call(service, other, otherSession, 5)));

    // Their clients go: the calls are cancelled, their tracker requests
    // end, and their places come back (once each call's work has ended).
    for (const c of calls) c.socket.destroy();
    assert.ok(await until(() => tracker.counts.gone === 3));
    tracker.release();
    let again;
    for (let i = 0; i < 100; i++) {
      again = await call(service, token, session, 6);
      if (again.status !== 429) break;
      await sleep(20);
    }
    assert.ok(answeredWithResult(again), again.body);
    const next = await Promise.all([7, 8, 9].map((id) => call(service, token, session, id)));
    assert.deepEqual(next.map(answeredWithResult), [true, true, true]);
    assert.equal(tracker.counts.gone, 3);
  } finally {
    await stopService(service);
    await tracker.close();
  }
});

test('an account at its bound is refused from the head of a large call, unread, while its notifications pass, and ' +
  'its places stay exact', async () => {
  const tracker = await startTracker();
  const service = await startService(dir, 'head-calls', { PELLOX_ALLOW_PRIVATE_UPSTREAMS: '1' }, undefined,
    { more: ['--mcp-calls-per-account', '1'] });
  try {
    const token = await account(service, tracker, 'head@example.test', 'perm:slow');
    const session = await openSession(service.base, token);
    const head = mcpHead(service.base, token, session, 0).replace('Content-Length: 0\r\n\r\n', '');
    const chunk = (text) => `${Buffer.byteLength(text).toString(16)}\r\n${text}\r\n`;
    const cancel = JSON.stringify({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 99 } });
    const large = JSON.stringify(whoami(5)).replace('"arguments":{}', `"arguments":{"a":"${'a'.repeat(80 * 1024)}"}`);
    const ping = JSON.stringify({ jsonrpc: '2.0', id: 6, method: 'ping' });
    const busy = (id) => ({ jsonrpc: '2.0', id, error: { code: -32003, message: 'Too Many Requests: this account ' +
      'already has 1 request in flight; send it again once one is answered' } });
    tracker.hold();
    const held = sendCall(service, token, session, 1);
    assert.ok(await until(() => tracker.counts.held === 1));

    // Each sent alone on its connection; what is left out of a body is never sent.
    const cases = [
      { what: 'a declared 20 MB call, its body never sent', bytes: `${head}Content-Length: 20000000\r\n\r\n`,
        status: 429, body: busy(null) },
      { what: 'a chunked call past 64 KiB, the rest never sent',
        bytes: `${head}Transfer-Encoding: chunked\r\n\r\n${chunk(large)}`, status: 429, body: busy(null) },
      { what: 'a chunked cancellation', bytes: `${head}Transfer-Encoding: chunked\r\n\r\n${chunk(cancel)}0\r\n\r\n`,
        status: 202 },
      { what: 'a small request, read', bytes: mcpHead(service.base, token, session, ping.length) + ping, status: 429,
        body: busy(6) },
      { what: 'a small cancellation', bytes: mcpHead(service.base, token, session, cancel.length) + cancel,
        status: 202 },
    ];
    for (const c of cases) {
      const answer = firstAnswer((await rawExchange(service.base, c.bytes)).text);
      assert.equal(answer.status, c.status, `${c.what}: ${answer.body}`);
      if (c.body) assert.deepEqual(JSON.parse(answer.body), c.body, c.what);
    }

    // The held call's place comes back with its answer, and there is one place still.
    tracker.release();
    assert.match(await held.ended, /wanda/);
    tracker.hold();
    const next = sendCall(service, token, session, 7);
    assert.ok(await until(() => tracker.counts.held === 2));
    const refused = firstAnswer((await rawExchange(service.base, `${head}Content-Length: 20000000\r\n\r\n`)).text);
    assert.equal(refused.status, 429, refused.body);
    tracker.release();
    assert.match(await next.ended, /wanda/);
    assert.ok(answeredWithResult(await call(service, token, session, 8)));
  } finally {
    await stopService(service);
    await tracker.close();
  }
});

test('with accounts holding calls and streams at their bounds under --max-connections 16, a newcomer\'s /healthz, ' +
  'a sign-in and another account\'s call are answered', async () => {
  const tracker = await startTracker();
  const service = await startService(dir, 'room', { PELLOX_ALLOW_PRIVATE_UPSTREAMS: '1' }, undefined,
    { more: ['--max-connections', '16', '--mcp-calls-per-account', '3', '--mcp-streams-per-account', '4'] });
  const held = [];
  try {
    const busy = [];
    for (const name of ['ann', 'bea']) busy.push(await account(service, tracker, `${name}@example.test`, 'perm:slow'));
    const other = await account(service, tracker, 'cal@example.test', 'perm:fast');
    await signUp(browser(service.base), 'dee@example.test');
    const otherSession = await openSession(service.base, other);

    // Each busy account: its four streams, one a session, and its three calls.
    const streams = [];
    for (const token of busy) {
      for (let i = 0; i < 4; i++) {
        const stream = await holdStream(service, token, await openSession(service.base, token));
        streams.push(stream);
        held.push(stream.socket);
      }
    }
    tracker.hold();
    const calls = [];
    for (const token of busy) {
      const session = await openSession(service.base, token);
      for (let i = 0; i < 3; i++) calls.push(sendCall(service, token, session, 10 + calls.length));
    }
    held.push(...calls.map((c) => c.socket));
    assert.ok(await until(() => tracker.counts.held === 6));
    // And connections that sit idle, past the connection bound.
    const idle = [];
    for (let i = 0; i < 16; i++) {
      const socket = connect(Number(new URL(service.base).port), '127.0.0.1');
      socket.on('error', () => {});
      idle.push(socket);
      held.push(socket);
    }
    // Past the second a connection waits before it may make room.
    await sleep(1500);

    const health = await rawExchange(service.base, 'GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n');
    assert.equal(firstAnswer(health.text).status, 200, health.text);
    const signIn = await browser(service.base)('/login', { email: 'dee@example.test', password: PASSWORD });
    assert.equal(signIn.status, 302, signIn.body);
    const answered = await call(service, other, otherSession, 99);
    assert.ok(answeredWithResult(answered), answered.body);
    // The room for the call was an event stream's, its client opens it again;
    // every call in flight stays.
    const ended = (stream) => stream.closed || stream.text.includes('\r\n0\r\n\r\n');
    assert.ok(await until(() => streams.filter(ended).length === 1));
    assert.ok(ended(streams[0]));
    assert.equal(calls.length, 6);
    tracker.release();
    for (const c of calls) assert.match(await c.ended, /wanda/);
  } finally {
    for (const socket of held) socket.destroy();
    await stopService(service);
    await tracker.close();
  }
});
