// Password checks of `qorm mcp serve` when their memory cannot be had: with
// an address-space limit set on the running service a few MiB above its
// size, less than Argon2's 19 MiB of work memory, sign-in with the right
// password, sign-up, a password change and an account deletion are each
// refused 503 with Retry-After on their own page (or the server's own 503,
// when not even the page can be built), never 401 or a wrong password's
// answer, and log a rate-limited error that counts them, not a bad stored
// hash; once the limit is lifted, the same requests go through.
// Under the sanitizer the address space is its shadow and little else, so
// this runs against the release build alone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { PASSWORD, browser, signUp, startService } from './serve.mjs';

// Above the service's size by less than one check's work memory.
const MARGIN_KIB = 8 * 1024;
const CLIENTS = 8;
const SIGN_INS_EACH = 5;
const NO_MEMORY = 'The server is short of memory to check your password. Try again in a few seconds.';
const SHORT_OF_MEMORY = 'The server is short of memory; try again shortly';
const LOGGED = 'refusing a password check with 503: no memory for its work';

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-password-memory-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

function addressSpaceKib(pid) {
  return Number(/^VmSize:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}

// Its size once three readings 200 ms apart agree.
async function settledAddressSpaceKib(pid) {
  const readings = [];
  for (let n = 0; n < 50; ++n) {
    readings.push(addressSpaceKib(pid));
    if (readings.length >= 3 && new Set(readings.slice(-3)).size === 1) break;
    await sleep(200);
  }
  return readings.at(-1);
}

// The soft limit alone, which an ordinary user may raise again.
function limitAddressSpace(pid, soft) {
  const done = spawnSync('prlimit', ['--pid', String(pid), `--as=${soft}:`], { encoding: 'utf8' });
  assert.equal(done.status, 0, done.stderr);
}

test('a password check without memory for its work is refused 503, never taken for a wrong password', async (t) => {
  const service = await startService(dir, 'limited', { NO_COLOR: '1' });
  // One that fails below is not left running.
  t.after(() => service.child.kill('SIGKILL'));
  const { base, child } = service;
  if (readFileSync(`/proc/${child.pid}/maps`, 'utf8').includes('/libasan.so')) {
    t.skip('the sanitizer reserves terabytes of address space for its shadow: run against the release build');
    return;
  }
  const signedIn = browser(base);
  await signUp(signedIn, 'owner@example.test');
  const signIn = () => browser(base)('/login', { email: 'owner@example.test', password: PASSWORD });
  assert.equal((await signIn()).status, 302);

  const other = 'another long password';
  const checks = [
    { name: 'sign-in', send: signIn, page: 'action="/login"', after: 302 },
    { name: 'sign-up', send: () => browser(base)('/signup', { email: 'new@example.test', password: PASSWORD,
      password_confirm: PASSWORD }), page: 'action="/signup"', after: 302 },
    { name: 'password change', send: () => signedIn('/account/password', { current_password: PASSWORD,
      new_password: other, new_password_confirm: other }), page: '<h1>503</h1>', after: 200 },
    { name: 'account deletion', send: () => signedIn('/account/delete', { password: `not ${PASSWORD}` }),
      page: '<h1>503</h1>', after: 400 },
  ];

  limitAddressSpace(child.pid, (await settledAddressSpaceKib(child.pid) + MARGIN_KIB) * 1024);
  // Each is refused on its own page or, when even the page cannot be
  // built, with the server's own answer to memory running out.
  const assertRefused = (reply, page, what) => {
    assert.equal(reply.status, 503, `${what}: ${reply.body}\n${service.stderr().slice(-2000)}`);
    assert.equal(reply.headers.get('retry-after'), '5', what);
    assert.ok((reply.body.includes(NO_MEMORY) && reply.body.includes(page)) || reply.body === SHORT_OF_MEMORY,
      `${what}: ${reply.body}`);
  };
  const replies = [];
  await Promise.all(Array.from({ length: CLIENTS }, async () => {
    for (let n = 0; n < SIGN_INS_EACH; ++n) replies.push(await signIn());
  }));
  const statuses = {};
  for (const { status } of replies) statuses[status] = (statuses[status] ?? 0) + 1;
  const ownPage = replies.filter((reply) => reply.body.includes(NO_MEMORY)).length;
  t.diagnostic(`sign-ins under the limit: ${JSON.stringify(statuses)}, ${ownPage} on the sign-in page`);
  for (const reply of replies) assertRefused(reply, 'action="/login"', 'sign-in');
  for (const check of checks) assertRefused(await check.send(), check.page, check.name);

  limitAddressSpace(child.pid, 'unlimited');
  for (const check of checks) {
    const reply = await check.send();
    assert.equal(reply.status, check.after, `${check.name}: ${reply.body}`);
  }

  child.kill('SIGTERM');
  assert.deepEqual(await service.exited, { code: 0, signal: null }, service.stderr().slice(-4000));
  const log = service.stderr().split('\n');
  assert.deepEqual(log.filter((line) => line.includes('not a valid PHC string')), []);
  const refusals = log.filter((line) => line.includes(LOGGED));
  const counted = refusals.reduce((sum, line) => sum + Number(/ not_logged=(\d+)/.exec(line)?.[1] ?? 1), 0);
  // A refusal whose page could not be built is logged by the server too.
  assert.ok(counted >= 1 && counted <= CLIENTS * SIGN_INS_EACH + checks.length, refusals.join('\n'));
  for (const line of refusals) assert.match(line, / ERROR /);
});
