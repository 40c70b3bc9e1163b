// What `qorm mcp serve` holds for large request heads: past what an ordinary
// head holds, a head takes room in the strangers' share of the body budget, those
// past it get 503 while small heads and signed-in calls go on, and the
// memory goes back once they close; bursts of large heads beside a
// signed-in ping are answered like bursts of small ones. It holds thousands
// of connections and measures memory, so it runs alone (see
// tests/CMakeLists.txt).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

import { padLines } from '../../../bench/loopback.mjs';
import { assertRefusedForRoom, firstAnswer, healthy, quiet, sendBody } from './raw.mjs';
import {
  mcpPost, openSession, resident, residentPeak, sanitizerLiveOnly, seedToken, settledResident, startService, stopService,
} from './serve.mjs';

const KiB = 1024;
const MiB = 1024 * KiB;

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-heads-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

const HEADS = 2000;
// What a connection's first read buffer holds free of the budget.
const FIRST_BUFFER = 16 * KiB;
const DEFAULT_BODY_MEMORY = 256 * MiB;
const STRANGERS_SHARE = DEFAULT_BODY_MEMORY / 4;
// Sockets on each side for the held heads, and the rest of the suite.
const OPEN_FILES = 8192;

// The soft limit on open files of this process (and so of the services it
// starts), raised to `need` where the hard limit, or root, allows.
function openFiles(need) {
  const read = () => {
    const line = readFileSync('/proc/self/limits', 'utf8').split('\n').find((l) => l.startsWith('Max open files'));
    const [soft, hard] = line.split(/\s+/).slice(3, 5).map((n) => (n === 'unlimited' ? Infinity : Number(n)));
    return { soft, hard };
  };
  const { soft, hard } = read();
  if (soft >= need) return soft;
  spawnSync('prlimit', ['--pid', String(process.pid), `--nofile=${need}:${Math.max(hard, need)}`]);
  return read().soft;
}

// A head's padding in two shapes: one long field, or lines of 38 bytes,
// which the service's parser takes as they come, so that its read buffer
// never grows while the request's copy of the head does.
const SHAPES = [
  { name: 'one long field', pad: () => `X-Pad: ${'p'.repeat(60000)}\r\n` },
  {
    name: '38-byte lines',
    pad: () => padLines(1580, 38),
  },
];

for (const shape of SHAPES) test(`${HEADS} held form heads of 60 KB in ${shape.name}: those past the strangers' share ` +
  'get 503, the memory stays within +176 MiB, small heads and signed-in calls go on, and it goes back once they close',
async (t) => {
  const limit = openFiles(OPEN_FILES);
  if (limit < OPEN_FILES) {
    t.skip(`needs ${OPEN_FILES} open files, and the hard limit or prlimit left ${limit}`);
    return;
  }
  const service = await startService(dir, `heads-${SHAPES.indexOf(shape)}`, sanitizerLiveOnly);
  const connections = [];
  try {
    const { base } = service;
    const port = Number(new URL(base).port);
    const token = seedToken(service.database, 'heads@example.test');
    const session = await openSession(base, token);
    const pid = service.child.pid;
    const idle = await settledResident(pid);
    const peak = residentPeak(pid);  // the peak counts from here

    // A body is declared and never sent: each head waits in the service.
    const head = `POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: ${base}\r\n` +
      `Content-Type: application/x-www-form-urlencoded\r\n${shape.pad()}Content-Length: 100\r\n\r\n`;
    const fits = Math.floor(STRANGERS_SHARE / (head.length - FIRST_BUFFER));
    const start = Date.now();
    // In batches, so that the listen queue never drops a connection.
    for (let opened = 0; opened < HEADS; opened += 100) {
      connections.push(...await Promise.all(Array.from({ length: Math.min(100, HEADS - opened) },
        () => sendBody(base, head, [].values()))));
    }
    const sent = Date.now() - start;
    // A held head whose body never comes is cut at the body's time limit,
    // 20 s on: on a slow machine some may be before the count, and they
    // must not keep it waiting.
    const timedOut = () => connections.filter((c) => firstAnswer(c.text).status === 408);
    const refused = () => connections.filter((c) => c.text && firstAnswer(c.text).status !== 408);
    // Until the service has read every head, and its refusals have come.
    let seen = -1;
    for (let tries = 0; tries < 300 && !(quiet(port) && refused().length === seen); tries++) {
      seen = refused().length;
      await sleep(100);
    }
    const read = Date.now() - start;
    const held = connections.filter((c) => !c.text);

    // Beside them: small heads are never refused, and a signed-in call
    // is answered.
    for (let i = 0; i < 3; i++) assert.ok(await healthy(base), 'a small head was not served');
    const ping = await mcpPost(base, token, { jsonrpc: '2.0', id: 2, method: 'ping' }, session);
    assert.equal(ping.status, 200, ping.body.slice(0, 200));
    assert.deepEqual(ping.message, { jsonrpc: '2.0', id: 2, result: {} });

    const highest = peak.stop();
    const figures = `${held.length} held (room for ${fits}), ${refused().length} refused, ${timedOut().length} ` +
      `timed out; ${sent} ms to send the heads, ${read} ms until read; RSS idle ${idle} KiB, ` +
      `full ${resident(pid)} KiB, peak ${highest} KiB`;
    t.diagnostic(figures);
    for (const { text } of refused()) assertRefusedForRoom(text, figures);
    for (const { text } of timedOut()) {
      assert.equal(firstAnswer(text).body, 'The request body did not arrive in time', figures);
    }
    assert.ok(refused().length > 0, figures);
    assert.ok(held.length > 0 && held.length <= fits, figures);
    assert.ok(highest - idle <= 176 * KiB, figures);

    for (const { socket } of connections) socket.destroy();
    let back = resident(pid);
    for (let tries = 0; tries < 150 && back - idle >= 64 * KiB; tries++) {
      await sleep(100);
      back = resident(pid);
    }
    t.diagnostic(`RSS ${back} KiB after the held heads closed`);
    assert.ok(back - idle < 64 * KiB, `${figures}; after ${back} KiB`);
  } finally {
    for (const { socket } of connections) socket.destroy();
    await stopService(service);
  }
});

// The load of bench/head-bursts against this service: single heads of many
// fields and of few, then bursts of 200 heads of each shape (60 KB in one
// field or in short lines; 64 KB in 16,000 empty fields, whole or in 1 KB
// pieces, or in three lines; 16 KB in 4,000 fields; 2 KB) beside an MCP
// session that pings every 2 ms.
// Every head and every ping is answered; the longest ping and the CPU of each
// burst kind are reported, for the benchmark is where they are measured.
test('bursts of 200 heads of every shape beside a signed-in ping are all answered, and the ' +
  'longest ping of each shape is reported', async (t) => {
  const service = await startService(dir, 'bursts', sanitizerLiveOnly);
  try {
    const token = seedToken(service.database, 'bursts@example.test');
    const driver = fileURLToPath(new URL('../../../bench/head_bursts.mjs', import.meta.url));
    const run = spawnSync(process.execPath, [driver, '2', token, `qorm=${service.base}@${service.child.pid}`],
      { encoding: 'utf8', timeout: 180000 });
    for (const line of run.stdout.trim().split('\n')) t.diagnostic(line.trim());
    assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
    const bursts = run.stdout.split('\n').filter((line) => / heads: longest ping/.test(line));
    assert.equal(bursts.length, 7, run.stdout);
    for (const line of bursts) assert.match(line, /; all 401$/);
  } finally {
    await stopService(service);
  }
});
