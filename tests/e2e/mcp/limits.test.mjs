// What `qorm mcp serve` holds for a request's head and trailer: a trailer
// section is bounded as a head is, and one past the bound, or with a field
// the parser cannot store, ends its own request and nothing else. The cases
// run side by side, each against its own service.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { firstAnswer, rawExchange } from './raw.mjs';
import { openSession, seedToken, startService, stopService } from './serve.mjs';

const KiB = 1024;
// What a request head may hold, and so a trailer section too.
const HEAD_LIMIT = 64 * KiB;

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-limits-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

async function healthy(base) {
  const { text } = await rawExchange(base, 'GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n',
    { limit: 5000 });
  return text.startsWith('HTTP/1.1 200 ') && text.endsWith('\r\n\r\nok');
}

// The last chunk and a trailer section of `fields`, and the section's size
// from the last-chunk line to the final CRLF.
function trailer(fields) {
  const section = `0\r\n${fields.map(([name, value]) => `${name}: ${value}\r\n`).join('')}\r\n`;
  return { section, size: section.length };
}

const chunk = (text) => `${Buffer.byteLength(text).toString(16)}\r\n${text}\r\n`;
const value = (bytes) => 'v'.repeat(bytes);

const trailers = [
  { name: 'a value of 65,533 bytes', fields: [['X-Trailer', value(65533)]] },
  { name: 'a value of 65,534 bytes', fields: [['X-Trailer', value(65534)]] },
  { name: 'a name of 65,533 bytes', fields: [['n'.repeat(65533), 'v']] },
  { name: 'a name of 65,534 bytes', fields: [['n'.repeat(65534), 'v']] },
  { name: 'a value of 200,000 bytes', fields: [['X-Trailer', value(200000)]] },
  { name: '3,000 fields of 40 bytes',
    fields: Array.from({ length: 3000 }, (_, i) => [`X-T${String(i).padStart(4, '0')}`, value(29)]) },
  { name: 'one field that makes the section exactly 64 KiB',
    fields: [['X-Trailer', value(HEAD_LIMIT - trailer([['X-Trailer', '']]).size)]] },
  { name: 'a few small fields', fields: [['X-Checksum', 'sha256=abc'], ['X-Note', 'done'], ['X-Parts', '1']] },
].map((c) => ({ ...c, ...trailer(c.fields) }));

// Each route reads the body; `served` tells its own answer.
const trailerRoutes = [
  { path: '/healthz', signedIn: false,
    request: (service, section) => 'GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n' +
      `Connection: close\r\n\r\n${chunk('hello')}${section}`,
    served: (answer) => answer.status === 200 && answer.body === 'ok' },
  { path: '/login', signedIn: false,
    request: (service, section) => `POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: ${service.base}\r\n` +
      'Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n' +
      `${chunk('email=nobody%40example.test&password=not+the+password')}${section}`,
    served: (answer) => answer.status < 500 },
  { path: '/mcp', signedIn: true,
    request: (service, section, token, session) => `POST /mcp HTTP/1.1\r\nHost: ${new URL(service.base).host}\r\n` +
      `Authorization: Bearer ${token}\r\nMcp-Session-Id: ${session}\r\nMcp-Protocol-Version: 2025-06-18\r\n` +
      'Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n' +
      'Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n' +
      `${chunk(JSON.stringify({ jsonrpc: '2.0', id: 7, method: 'ping' }))}${section}`,
    served: (answer) => answer.status === 200 && answer.body.includes('data: {"jsonrpc":"2.0","id":7,"result":{}}') },
];

describe('limits', { concurrency: true }, () => {
  for (const route of trailerRoutes) {
    describe(`trailers on ${route.path}`, { concurrency: false }, () => {
      const name = `trailers-${route.path.slice(1)}`;
      let service;
      let token;
      let session;
      // A new service in the same store, for the cases after one that ended it.
      const up = async () => {
        service = await startService(dir, name);
        if (!route.signedIn) return;
        token ??= seedToken(service.database, `${route.path.slice(1)}@example.test`);
        session = await openSession(service.base, token);
      };
      before(up);
      after(() => stopService(service));

      for (const c of trailers) {
        const past = c.size > HEAD_LIMIT;
        it(`${c.name} (a ${c.size}-byte section) ${past ? 'gets 431 or 400 and a close' : 'is served'}, ` +
          'and the service goes on', async () => {
          if (service.child.exitCode !== null || service.child.signalCode !== null) await up();
          const { text, closed } = await rawExchange(service.base,
            route.request(service, c.section, token, session), { limit: 15000 });
          // Each case on its own connection; the process must outlive it.
          if (!(await healthy(service.base))) {
            const exit = await Promise.race([service.exited, sleep(3000)]);
            assert.fail(`/healthz is no longer answered (${exit ? `exit ${exit.code ?? exit.signal}` : 'still running'}` +
              `):\n${service.stderr().slice(-600)}`);
          }
          const answer = firstAnswer(text);
          if (past) {
            assert.ok([431, 400].includes(answer.status), `${answer.status}, not 431 or 400: ${text.slice(0, 200)}`);
            assert.equal(answer.headers.connection, 'close', text.slice(0, 200));
            assert.ok(closed, 'still open');
          } else {
            assert.ok(answer.status < 500 && route.served(answer), `not served: ${text.slice(0, 300)}`);
          }
        });
      }
    });
  }
});
