// The bench's HTTP/1.1 client over a scripted socket server: the request
// bytes, replies framed by length or by chunks and cut at every byte,
// reconnecting after the server closed, and the errors.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { setImmediate as tick } from 'node:timers/promises';

import { connect, exchange, post } from '../../bench/mcp_http.mjs';

// A server that reads whole requests and answers each with reply(request,
// connection number): { parts, end }: the parts written one by one, then
// the connection ended if end is set.
async function scripted(reply) {
  const seen = [];
  let connections = 0;
  let closed = 0;
  const waiting = [];
  const server = createServer((socket) => {
    const number = ++connections;
    socket.setNoDelay(true);
    socket.on('close', () => {
      ++closed;
      for (const w of waiting.splice(0)) w();
    });
    let buffer = '';
    socket.on('data', async (chunk) => {
      buffer += chunk.toString('latin1');
      for (;;) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        const length = Number(/\r\ncontent-length: (\d+)/i.exec(buffer.slice(0, end))?.[1] ?? 0);
        if (buffer.length < end + 4 + length) return;
        const request = buffer.slice(0, end + 4 + length);
        buffer = buffer.slice(request.length);
        seen.push({ request, connection: number });
        const { parts, end: close } = reply(request, number);
        for (const part of parts) {
          if (socket.writableEnded) return;
          socket.write(part);
          await tick();
        }
        if (close) socket.end();
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/mcp?x=1`;
  // Resolves once n connections are closed on both sides.
  const closedCount = async (n) => {
    while (closed < n) await new Promise((resolve) => waiting.push(resolve));
  };
  return { url, seen, closedCount, stop: () => new Promise((resolve) => server.close(resolve)) };
}

const bytes = (text) => [...Buffer.from(text)].map((b) => Buffer.from([b]));

test('one request is one write of line, Host, headers and body; replies keep the connection', async () => {
  const body = '{"ok":"é"}';
  const server = await scripted(() => ({
    parts: [`HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nMcp-Session-Id: s1\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`],
  }));
  const conn = connect(server.url);
  try {
    const first = await post(conn, server.url, 'tok', 's0', { jsonrpc: '2.0', id: 1, method: 'ping' });
    assert.equal(first.status, 200);
    assert.equal(first.headers['mcp-session-id'], 's1');
    assert.equal(first.text, body);
    await exchange(conn, server.url, 'DELETE', { authorization: 'Bearer tok' });
    const port = new URL(server.url).port;
    const message = '{"jsonrpc":"2.0","id":1,"method":"ping"}';
    assert.deepEqual(server.seen, [
      {
        connection: 1,
        request: `POST /mcp?x=1 HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nauthorization: Bearer tok\r\n` +
                 'content-type: application/json\r\naccept: application/json, text/event-stream\r\n' +
                 `content-length: ${message.length}\r\nmcp-session-id: s0\r\nConnection: keep-alive\r\n\r\n${message}`,
      },
      {
        connection: 1,
        request: `DELETE /mcp?x=1 HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nauthorization: Bearer tok\r\nConnection: keep-alive\r\n\r\n`,
      },
    ]);
  } finally {
    conn.close();
    await server.stop();
  }
});

test('replies by length and by chunks, cut at every byte, come back whole', async () => {
  const cases = [
    ['content-length', 'HTTP/1.1 202 Accepted\r\ncontent-length: 5\r\n\r\nhello', 202, 'hello'],
    ['chunked event stream with extension and trailer',
     'HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n' +
     '7;x=y\r\nevent: \r\n12\r\nmessage\ndata: {}\n\n\r\n0\r\nX-Trailer: 1\r\n\r\n', 200, 'event: message\ndata: {}\n\n'],
    ['interim reply first', 'HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok', 200, 'ok'],
    ['empty 204', 'HTTP/1.1 204 No Content\r\n\r\n', 204, ''],
  ];
  for (const [name, reply, status, text] of cases) {
    for (const split of [false, true]) {
      const server = await scripted(() => ({ parts: split ? bytes(reply) : [reply] }));
      const conn = connect(server.url);
      try {
        for (let i = 0; i < 2; ++i) {
          const got = await exchange(conn, server.url, 'GET', {});
          assert.deepEqual([got.status, got.text], [status, text], `${name}, split ${split}`);
        }
        assert.deepEqual(server.seen.map((s) => s.connection), [1, 1], name);
      } finally {
        conn.close();
        await server.stop();
      }
    }
  }
});

test('a connection the server closed is opened again for the next request', async () => {
  const cases = [
    ['Connection: close', () => ({ parts: ['HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx'] })],
    ['socket ended', () => ({ parts: ['HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx'], end: true })],
    ['body up to the end', () => ({ parts: ['HTTP/1.1 200 OK\r\n\r\n', 'x'], end: true })],
  ];
  for (const [name, reply] of cases) {
    const server = await scripted(reply);
    const conn = connect(server.url);
    try {
      for (let i = 0; i < 3; ++i) {
        assert.equal((await exchange(conn, server.url, 'GET', {})).text, 'x', name);
        await server.closedCount(i + 1);  // an idle close, not one racing the next request
      }
      assert.deepEqual(server.seen.map((s) => s.connection), [1, 2, 3], name);
    } finally {
      conn.close();
      await server.stop();
    }
  }
});

test('a bad reply or a lost connection rejects the request, and the next one still works', async () => {
  const cases = [
    ['bad status line', 'HTCPCP/1.0 418\r\n\r\n', /GET \/mcp: bad status line: "HTCPCP\/1.0 418"/],
    ['bad chunk size', 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n', /GET \/mcp: bad chunk size line/],
    ['closed mid-reply', 'HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc', /GET \/mcp: server closed the connection before the reply ended/],
  ];
  for (const [name, bad, error] of cases) {
    const server = await scripted((request, connection) => connection === 1
      ? { parts: [bad], end: true }
      : { parts: ['HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok'] });
    const conn = connect(server.url);
    try {
      await assert.rejects(exchange(conn, server.url, 'GET', {}), error, name);
      assert.equal((await exchange(conn, server.url, 'GET', {})).text, 'ok', name);
    } finally {
      conn.close();
      await server.stop();
    }
  }
  const server = await scripted(() => ({ parts: [] }));
  await server.stop();
  await assert.rejects(exchange(connect(server.url), server.url, 'GET', {}), /GET \/mcp: socket error: connect ECONNREFUSED/);
});
