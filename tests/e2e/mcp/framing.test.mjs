// How `qorm mcp serve` reads HTTP/1.1 off the wire: a body whose framing it
// cannot trust is refused before routing and the connection closed, so that
// no request hidden in it ever runs; an HTTP/1.0 client gets neither 100
// Continue nor chunks; a request names one Host that is a host, and an
// absolute target's authority stands in for it; only origin-form and
// http(s) absolute targets are served.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { firstAnswer, rawExchange, statusLines } from './raw.mjs';
import { openSession, seedToken, startService, stopService } from './serve.mjs';

let dir;
let service;
let token;
let host;

// Every request the service handles is logged with its path, at info.
const logged = { QORM_LOG: 'dorvane::web=info', LOG_FORMAT: 'json' };

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-framing-'));
  service = await startService(dir, 'framing', logged);
  token = seedToken(service.database, 'framing@example.test');
  host = new URL(service.base).host;
});

after(async () => {
  await stopService(service);
  rmSync(dir, { recursive: true, force: true });
});

function handledPaths() {
  return service.stderr().split('\n').filter((line) => line.includes('"handled request"'))
    .map((line) => JSON.parse(line).span.path);
}

const hidden = 'GET /smuggled-probe HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n';
const lastChunk = '0\r\n\r\n';

test('a body framed in a way the service cannot trust is refused and closed; the request hidden in it never runs',
  async () => {
    const heads = {
      '/token': 'POST /token HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n',
      // Without a token: an early 401 once routed.
      '/mcp': 'POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n' +
        'Accept: application/json, text/event-stream\r\n',
      '/nothing': 'POST /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n',
    };
    const framings = [
      ['Transfer-Encoding: chunked, identity\r\n', `5\r\nhello\r\n${lastChunk}`, 400],
      ['Transfer-Encoding: identity\r\n', '', 400],
      ['Transfer-Encoding: gzip\r\n', '', 400],
      ['Transfer-Encoding: xchunked\r\n', '', 400],
      ['Transfer-Encoding: "chunked"\r\n', '', 400],
      ['Transfer-Encoding: identity\r\nContent-Length: 0\r\n', '', 400],
      ['Content-Length: 0\r\nTransfer-Encoding: chunked\r\n', lastChunk, 400],
      ['Transfer-Encoding: chunked\r\nContent-Length: 0\r\n', lastChunk, 400],
      ['Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n', lastChunk, 400],
      ['Transfer-Encoding: gzip, chunked\r\n', lastChunk, 501],
      ['Content-Length: 0\r\nContent-Length: 7\r\n', '', 400],
    ];
    const cases = [];
    for (const [path, head] of Object.entries(heads)) {
      for (const [framing, body, status] of framings) {
        cases.push({ name: `${path} ${JSON.stringify(framing)}`, bytes: `${head}${framing}\r\n${body}${hidden}`, status });
      }
    }
    cases.push(
      { name: 'HTTP/1.0 chunked', bytes: `POST /token HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n${lastChunk}${hidden}`,
        status: 400 },
      { name: 'bare LF', bytes: `POST /token HTTP/1.1\nHost: 127.0.0.1\nContent-Length: 0\n\n${hidden}`, status: 400 },
      { name: 'NUL in a field', bytes: `POST /token HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Note: a\0b\r\n\r\n${hidden}`,
        status: 400 },
      { name: 'a chunk size past 64 bits',
        bytes: `${heads['/token']}Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\n${hidden}`, status: 400 },
      { name: 'a head past 64 KiB', bytes: `GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: ${'a'.repeat(70 * 1024)}` +
        `\r\n\r\n${hidden}`, status: 431 },
    );
    const replies = await Promise.all(cases.map((c) => rawExchange(service.base, c.bytes)));
    cases.forEach((c, i) => {
      const { text, closed } = replies[i];
      assert.ok(closed, `${c.name}: still open`);
      assert.equal(statusLines(text), 1, `${c.name}: ${text}`);
      const answer = firstAnswer(text);
      assert.equal(answer.status, c.status, `${c.name}: ${text}`);
      assert.equal(answer.headers.connection, 'close', c.name);
    });
    // The refusals come before routing: nothing was handled, hidden or not,
    // until a request that is.
    const routed = await rawExchange(service.base, `${heads['/nothing']}Content-Length: 0\r\nConnection: close\r\n\r\n`);
    assert.equal(firstAnswer(routed.text).status, 404);
    // Its log line may still be on its way through the pipe.
    for (let tries = 0; tries < 100 && !handledPaths().includes('/nothing'); tries++) await sleep(50);
    assert.deepEqual(handledPaths(), ['/nothing']);
  });

test('an HTTP/1.0 client gets no 100 Continue, and a streamed answer without chunks that the close ends', async () => {
  const form = 'email=nobody%40example.test&password=wrong';
  const login = await rawExchange(service.base, 'POST /login HTTP/1.0\r\nExpect: 100-continue\r\n' +
    `Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ${form.length}\r\n\r\n${form}`);
  assert.ok(login.closed);
  assert.ok(!login.text.includes(' 100 '), login.text);
  assert.equal(statusLines(login.text), 1, login.text);

  const initialize = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'e2e', version: '1' } } });
  const post = (version) => rawExchange(service.base, `POST /mcp HTTP/${version}\r\nHost: ${host}\r\n` +
    `Authorization: Bearer ${token}\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n` +
    `Expect: 100-continue\r\nConnection: close\r\nContent-Length: ${initialize.length}\r\n\r\n${initialize}`);
  const [old, current] = await Promise.all([post('1.0'), post('1.1')]);
  for (const { text } of [old, current]) assert.match(text, /data: \{"jsonrpc":"2.0","id":1,"result":/);
  assert.ok(old.closed);
  const answer = firstAnswer(old.text);
  assert.equal(answer.status, 200, old.text);
  assert.equal(answer.headers['content-type'], 'text/event-stream');
  assert.equal(answer.headers['transfer-encoding'], undefined, old.text);
  assert.equal(answer.headers.connection, 'close');
  assert.match(answer.body, /^(id: [^\n]*\n)?(event: message\n)?data: \{/);
  // The same request over HTTP/1.1: the continue line, then chunks.
  assert.ok(current.text.startsWith('HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 '), current.text);
  assert.equal(firstAnswer(current.text.slice(25)).headers['transfer-encoding'], 'chunked');
});

test('a request names exactly one Host that is a host, and an absolute target\'s authority is what every check then sees', async () => {
  const health = (target, headers) => rawExchange(service.base, `GET ${target} HTTP/1.1\r\n${headers}Connection: close\r\n\r\n`);
  const session = await openSession(service.base, token);
  const mcp = (target, headers) => rawExchange(service.base, `GET ${target} HTTP/1.1\r\n${headers}` +
    `Authorization: Bearer ${token}\r\nAccept: text/event-stream\r\nMcp-Session-Id: ${session}\r\n` +
    'Connection: close\r\n\r\n', { limit: 2000 });
  const cases = [
    [health('/healthz', ''), 400, ''],
    [health('/healthz', 'Host: 127.0.0.1\r\nHost: 127.0.0.1\r\n'), 400, ''],
    [health(`http://${host}/healthz?probe=1`, 'Host: x\r\n'), 200, 'ok'],
    [health(`http://${host}/healthz`, 'Host: evil.example\r\n'), 200, 'ok'],
    // An HTTP/1.1 client sends Host whatever the target's form.
    [health(`http://${host}/healthz`, ''), 400, ''],
    [health(`http://user@${host}/healthz`, 'Host: x\r\n'), 400, ''],
    // A Host is uri-host [ ":" port ].
    [health('/healthz', 'Host: [::1]:80\r\n'), 200, 'ok'],
    [health('/healthz', 'Host: localhost.\r\n'), 200, 'ok'],
    ...['a b', 'a/b', 'user@a', 'localhost:8x', '[::1'].map((value) =>
      [health('/healthz', `Host: ${value}\r\n`), 400, '']),
    // The MCP endpoint's own Host check: two Hosts pass it in neither order.
    [mcp('/mcp', 'Host: localhost\r\nHost: evil.example\r\n'), 400, ''],
    [mcp('/mcp', 'Host: evil.example\r\nHost: localhost\r\n'), 400, ''],
    [mcp(`http://evil.example/mcp`, `Host: ${host}\r\n`), 403, 'Forbidden: Host header is not allowed'],
    // The session's event stream opens: the absolute target's host passed.
    [mcp(`http://${host}/mcp`, 'Host: evil.example\r\n'), 200, undefined],
  ];
  for (const [reply, status, body] of cases) {
    const { text, closed } = await reply;
    const answer = firstAnswer(text);
    assert.equal(answer.status, status, text);
    if (body !== undefined) assert.equal(answer.body, body, text);
    if (status === 400) {
      assert.ok(closed, text);
      assert.equal(answer.headers.connection, 'close', text);
    }
  }
});

test('only origin-form targets and absolute ones with http or https are served; CONNECT is not', async () => {
  const cases = [
    [`GET http://${host}/healthz`, 200],
    [`GET HTTPS://${host}/healthz`, 200],
    [`GET ftp://${host}/healthz`, 400],
    [`GET http://${host}#/healthz`, 400],
    ['GET /healthz#x', 400],
    [`GET ${host}`, 400],
    [`OPTIONS ${host}`, 400],
    [`POST ${host}`, 400],
    ['GET healthz', 400],
    [`CONNECT ${host}`, 501],
    ['CONNECT /healthz', 501],
  ];
  const replies = await Promise.all(cases.map(([line]) =>
    rawExchange(service.base, `${line} HTTP/1.1\r\nHost: ${host}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`)));
  cases.forEach(([line, status], i) => {
    const { text, closed } = replies[i];
    assert.ok(closed, `${line}: still open`);
    const answer = firstAnswer(text);
    assert.equal(answer.status, status, `${line}: ${text}`);
    assert.equal(answer.headers.connection, 'close', line);
  });
});
