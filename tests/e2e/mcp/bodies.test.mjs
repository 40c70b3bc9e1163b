// Request bodies against the built `qorm mcp serve`: a refused request costs
// its head, not its body, however much the client means to send, and the
// client reads the refusal while it is still sending; a body within its
// route's bound still goes through.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import {
  TRACKER_TOKEN, browser, mcpPost, openSession, resident, residentPeak, seedAccessToken, seedToken, settledResident,
  signUp, startService, startTracker, stopService,
} from './serve.mjs';

const MiB = 1024 * 1024;
// What may have left the client before it reads the answer: the 4 MiB the
// service drops after answering, and what the kernel's buffers on both ends
// of a loopback connection hold (up to 10 MiB when tuned up).
const SENT_BEFORE_ANSWER = 16 * MiB;

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-bodies-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

// POSTs `total` bytes in 256 KiB pieces, declared up front with
// Content-Length unless `chunked`, and stops sending once the answer has
// come: its status, headers and text, and how much had been sent by then.
// It never rejects: a connection that fails before the answer is read
// gives `error` instead.
function postUntilAnswered(base, path, headers, { total = 60 * MiB, chunked = false } = {}) {
  return new Promise((resolve) => {
    const all = { ...headers };
    if (!chunked) all['Content-Length'] = String(total);
    const req = request(new URL(path, base), { method: 'POST', headers: all, agent: false });
    const piece = Buffer.alloc(256 * 1024, 'x');
    let sent = 0;
    let answered = false;
    const pump = () => {
      while (!answered && sent < total) {
        sent += piece.length;
        if (!req.write(piece)) {
          req.once('drain', pump);
          return;
        }
      }
      if (!answered) req.end();
    };
    req.on('response', (response) => {
      answered = true;
      const sentBefore = sent;
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => {
        resolve({ status: response.statusCode, headers: response.headers, text, sent: sentBefore });
        req.destroy();
      });
      response.on('error', (error) => resolve({ error }));
    });
    req.on('error', (error) => { if (!answered) resolve({ error }); });
    pump();
  });
}

const mcpHeaders = { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' };
const refusals = [
  { path: '/login', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, status: 413,
    text: 'Failed to buffer the request body: length limit exceeded' },
  { path: '/register', headers: { 'Content-Type': 'application/json' }, status: 400,
    text: JSON.stringify({ error: 'invalid_client_metadata',
      error_description: 'the registration request is larger than 65536 bytes' }) },
  { path: '/mcp', headers: mcpHeaders, status: 401, text: 'Unauthorized' },
];

function assertRefused(reply, c) {
  assert.equal(reply.error, undefined, `${c.path}: ${reply.error}`);
  assert.equal(reply.status, c.status, `${c.path}: ${reply.text}`);
  assert.equal(reply.text, c.text, c.path);
  assert.equal(reply.headers.connection, 'close', c.path);
  assert.ok(reply.sent <= SENT_BEFORE_ANSWER, `${c.path}: ${reply.sent} bytes sent before the answer`);
}

// The statuses the service answered, by path, from its own log.
function answeredStatuses(service) {
  const out = {};
  for (const line of service.stderr().split('\n')) {
    if (!line.includes('"handled request"')) continue;
    const { span, fields } = JSON.parse(line);
    (out[span.path] ??= []).push(fields.status);
  }
  return out;
}

test('32 parallel unauthenticated 60 MiB POSTs to each of /login, /register and /mcp are refused from their heads',
  async (t) => {
    const service = await startService(dir, 'flood', { QORM_LOG: 'dorvane::web=info', LOG_FORMAT: 'json' });
    try {
      const token = seedToken(service.database, 'held@example.test');
      const session = await openSession(service.base, token);
      const pid = service.child.pid;
      const idle = await settledResident(pid);
      const peak = residentPeak(pid);  // the peak counts from here

      // Settled as they come, so that none can fail unheard while the
      // checks below run.
      const flood = Promise.all(refusals.flatMap((c) => Array.from({ length: 32 },
        () => postUntilAnswered(service.base, c.path, c.headers).then((reply) => ({ c, reply })))));
      // Meanwhile the service goes on for everyone else.
      const health = await fetch(`${service.base}/healthz`);
      assert.equal(await health.text(), 'ok');
      const ping = await mcpPost(service.base, token, { jsonrpc: '2.0', id: 2, method: 'ping' }, session);
      assert.deepEqual(ping.message, { jsonrpc: '2.0', id: 2, result: {} });
      const replies = await flood;

      // A loaded client may still be writing when the service, having
      // answered and lingered, closes: it sees its write fail before it has
      // read the answer. That is no fault of the service, whose log says
      // what it answered each of them.
      let reset = 0;
      for (const { c, reply } of replies) {
        if (reply.error && ['EPIPE', 'ECONNRESET'].includes(reply.error.code)) {
          reset += 1;
          continue;
        }
        assertRefused(reply, c);
      }
      if (reset > 0) t.diagnostic(`${reset} clients were reset before they read their answer`);
      const refused = (answered, c) => (answered[c.path] ?? []).filter((status) => status === c.status).length;
      let answered = {};
      for (let tries = 0; tries < 100; tries++) {
        // The last lines may still be on their way through the pipe.
        answered = answeredStatuses(service);
        if (refusals.every((c) => refused(answered, c) >= 32)) break;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      for (const c of refusals) assert.equal(refused(answered, c), 32, `${c.path}: ${answered[c.path]}`);

      const grown = peak.stop() - idle;
      t.diagnostic(`peak RSS grew by ${(grown / 1024).toFixed(1)} MiB`);
      assert.ok(grown < 64 * 1024, `peak RSS grew by ${(grown / 1024).toFixed(1)} MiB`);
      const after = await mcpPost(service.base, token, { jsonrpc: '2.0', id: 3, method: 'ping' }, session);
      assert.equal(after.status, 200, after.body);
    } finally {
      await stopService(service);
    }
  });

test('a chunked body is refused as soon as it passes its route\'s bound', async () => {
  const service = await startService(dir, 'chunked');
  try {
    for (const c of refusals.slice(0, 2)) {
      const reply = await postUntilAnswered(service.base, c.path, c.headers, { chunked: true });
      assertRefused(reply, c);
    }
  } finally {
    await stopService(service);
  }
});

test('an authenticated /mcp call may carry an attachment of a few MiB', async () => {
  const tracker = await startTracker();
  const service = await startService(dir, 'large', { PELLOX_ALLOW_PRIVATE_UPSTREAMS: '1' });
  try {
    const email = 'large@example.test';
    const browse = browser(service.base);
    await signUp(browse, email);
    const connected = await browse('/instance', { base_url: tracker.base, token: TRACKER_TOKEN, label: 'fake' });
    assert.equal(connected.status, 200, connected.body);
    const token = seedAccessToken(service.database, email);
    const session = await openSession(service.base, token);

    const content = Buffer.alloc(6 * MiB, 7).toString('base64');  // 8 MiB of JSON, over the front's 4 MiB
    const call = await mcpPost(service.base, token, { jsonrpc: '2.0', id: 2, method: 'tools/call',
      params: { name: 'add_issue_attachment', arguments: { issue_id: 'DEMO-1', content, filename: 'big.bin' } } },
    session);
    assert.equal(call.status, 200, call.body.slice(0, 400));
    const result = call.message.result;
    assert.notEqual(result.isError, true, JSON.stringify(result).slice(0, 400));
    const [created] = JSON.parse(result.content[0].text);
    assert.ok(created.size > 6 * MiB, JSON.stringify(created));
  } finally {
    await stopService(service);
    await tracker.stop();
  }
});
