// `qorm mcp serve` under an address-space limit (`ulimit -v`) just above
// what it takes when idle, with six signed-in clients posting pings of
// 3 MiB of empty arrays, each of which builds far more than the memory
// left: every request is answered (the ping, or 503) or has its connection
// closed, the service serves again once the load is over, and it ends with
// status 0 at SIGTERM. And under a limit set on the running service with
// room for a password check, the address space such a burst took goes back
// once it is over, so that the owner's sign-in after it can map its hash's
// work memory. Under the sanitizer the address space is its shadow and
// little else, so this runs against the release build alone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  browser, mcpPost, openSession, PASSWORD, pingOfEmptyArrays, seedAccessToken, seedToken, signUp, startService,
} from './serve.mjs';

const CLIENTS = 6;
const PINGS_EACH = 8;
// Above the idle size by a few MiB: far less than what one message builds.
const MARGIN_KIB = 8 * 1024;
// Above the idle size by room for a password check (Argon2's 19 MiB of work
// memory and the request's own), and far less than what the burst builds.
const ROOM_KIB = 64 * 1024;
// What the heap may keep of the burst's address space: the rest of the room
// is the password check's.
const KEPT_KIB = 16 * 1024;

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-address-space-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

function addressSpaceKib(pid) {
  return Number(/^VmSize:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}

function sanitized(pid) {
  return readFileSync(`/proc/${pid}/maps`, 'utf8').includes('/libasan.so');
}

async function terminate(service) {
  service.child.kill('SIGTERM');
  return service.exited;
}

// What one POST of `body` got: its status, or 'closed' when the service
// closed the connection without an answer.
async function post(base, token, session, body) {
  try {
    return String((await mcpPost(base, token, body, session)).status);
  } catch {
    return 'closed';
  }
}

// Each session's PINGS_EACH pings of empty arrays, one after another, the
// sessions at once: how many of each outcome (post) they got.
async function burst(base, token, sessions) {
  const ping = pingOfEmptyArrays();
  const outcomes = {};
  await Promise.all(sessions.map(async (session) => {
    for (let n = 0; n < PINGS_EACH; ++n) {
      const outcome = await post(base, token, session, ping);
      outcomes[outcome] = (outcomes[outcome] ?? 0) + 1;
    }
  }));
  return outcomes;
}

test('out of address space, requests are refused or closed and the service lives on', async (t) => {
  // Its idle size, with every thread it starts.
  mkdirSync(join(dir, 'idle'));
  const idle = await startService(dir, 'idle');
  const asan = sanitized(idle.child.pid);
  const idleKib = addressSpaceKib(idle.child.pid);
  assert.deepEqual(await terminate(idle), { code: 0, signal: null });
  if (asan) {
    t.skip('the sanitizer reserves terabytes of address space for its shadow: run against the release build');
    return;
  }

  mkdirSync(join(dir, 'limited'));
  const service = await startService(dir, 'limited', {}, undefined,
    { addressSpaceKib: idleKib + MARGIN_KIB, more: ['--max-body-memory', '172'] });
  // One that fails below is not left running.
  t.after(() => service.child.kill('SIGKILL'));
  const token = seedToken(service.database, 'a@example.test');
  const sessions = [];
  for (let i = 0; i < CLIENTS; ++i) sessions.push(await openSession(service.base, token));

  const outcomes = await burst(service.base, token, sessions);
  for (const outcome of Object.keys(outcomes)) {
    assert.ok(['200', '503', 'closed'].includes(outcome), `${outcome}\n${service.stderr().slice(-3000)}`);
  }
  assert.ok((outcomes['503'] ?? 0) + (outcomes.closed ?? 0) > 0, `the limit was never reached: ${JSON.stringify(outcomes)}`);

  // The load's memory goes back as its messages are freed, off the request path.
  let answer;
  for (let tries = 0; tries < 50; ++tries) {
    answer = await mcpPost(service.base, token, { jsonrpc: '2.0', id: 8, method: 'ping' }, sessions[0])
      .catch((error) => ({ status: error.message }));
    if (answer.status === 200) break;
    await sleep(200);
  }
  assert.equal(answer.status, 200, JSON.stringify(answer));
  assert.deepEqual(answer.message, { jsonrpc: '2.0', id: 8, result: {} });
  assert.deepEqual(await terminate(service), { code: 0, signal: null }, service.stderr().slice(-4000));
});

test('the address space a burst took under a limit goes back, and the owner signs in after it', async (t) => {
  mkdirSync(join(dir, 'burst'));
  const service = await startService(dir, 'burst', {}, undefined, { more: ['--max-body-memory', '172'] });
  t.after(() => service.child.kill('SIGKILL'));
  const { pid } = service.child;
  if (sanitized(pid)) {
    t.skip('the sanitizer reserves terabytes of address space for its shadow: run against the release build');
    return;
  }
  const email = 'owner@example.test';
  await signUp(browser(service.base), email);
  const token = seedAccessToken(service.database, email);
  const sessions = [];
  for (let i = 0; i < CLIENTS; ++i) sessions.push(await openSession(service.base, token));
  const idleKib = addressSpaceKib(pid);
  const limit = spawnSync('prlimit', ['--pid', String(pid), `--as=${(idleKib + ROOM_KIB) * 1024}`], { encoding: 'utf8' });
  assert.equal(limit.status, 0, limit.stderr);

  const outcomes = await burst(service.base, token, sessions);
  assert.ok((outcomes['503'] ?? 0) + (outcomes.closed ?? 0) > 0, `the limit was never reached: ${JSON.stringify(outcomes)}`);

  // The heap gives back what it purges as the messages are freed and their
  // pages decay; the wait only bounds a failure.
  let kib = addressSpaceKib(pid);
  for (const giveUp = Date.now() + 30_000; kib - idleKib > KEPT_KIB && Date.now() < giveUp; kib = addressSpaceKib(pid)) {
    await sleep(200);
  }
  assert.ok(kib - idleKib <= KEPT_KIB, `address space idle ${idleKib} KiB, after the burst ${kib} KiB`);
  const signIn = await browser(service.base)('/login', { email, password: PASSWORD });
  assert.equal(signIn.status, 302, `${signIn.status} ${signIn.body.slice(0, 500)}\n${service.stderr().slice(-2000)}`);
  assert.deepEqual(await terminate(service), { code: 0, signal: null }, service.stderr().slice(-4000));
});
