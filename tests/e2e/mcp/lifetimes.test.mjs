// The lifetimes of what `qorm mcp serve` holds for its clients: MCP
// sessions that end when unused or when their account holds too many, a
// stream that ends with its account's access, sessions deleted while their
// calls run, which answer each call and keep no connection, and SIGTERM or
// SIGHUP, which let the call in flight answer before the service exits, a
// second signal that ends that drain at once, a drain that runs out, which
// ends the sessions so that the call still running is answered too, and a
// signal that ends a start-up with 0 without serving, and a second signal
// that refuses the large parses still queued.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync } from 'node:fs';
import { constants, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { isDeepStrictEqual } from 'node:util';

import { firstAnswer, rawExchange, socketInodes, tcpSockets } from './raw.mjs';
import { replyJson, startScriptedServer } from './scripted_server.mjs';
import {
  MASTER_KEY, SESSION_KEY, browser, environment, freePort, mcpHead, mcpPost, oneCpu, openSession, openStream,
  pingOfEmptyArrays, seedAccessToken, seedToken, serveCommand, signUp, sqlite, startService, stopService,
} from './serve.mjs';

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-lifetimes-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

const ping = { jsonrpc: '2.0', id: 2, method: 'ping' };


test('a session unused for its idle time ends and its id is then unknown; one in use stays', async () => {
  const service = await startService(dir, 'idle', {}, undefined, { more: ['--mcp-session-idle-secs', '2'] });
  try {
    const token = seedToken(service.database, 'idle@example.com');
    const unused = await openSession(service.base, token);
    const used = await openSession(service.base, token);
    for (let second = 0; second < 4; ++second) {
      await sleep(1000);
      assert.equal((await mcpPost(service.base, token, ping, used)).status, 200);
    }
    const gone = await mcpPost(service.base, token, ping, unused);
    assert.equal(gone.status, 404);
    assert.equal(gone.body, 'Not Found: Session not found');
    assert.equal((await mcpPost(service.base, token, ping, used)).status, 200);
  } finally {
    await stopService(service);
  }
});

test("an account's 65th session ends its least recently used one", async () => {
  const service = await startService(dir, 'many');
  try {
    const token = seedToken(service.database, 'many@example.com');
    const other = seedToken(service.database, 'other@example.com');
    const theirs = await openSession(service.base, other);
    const sessions = [];
    for (let i = 0; i < 64; ++i) sessions.push(await openSession(service.base, token));
    // The first is used again, so the second is now the least recently used.
    assert.equal((await mcpPost(service.base, token, ping, sessions[0])).status, 200);
    const newest = await openSession(service.base, token);

    assert.equal((await mcpPost(service.base, token, ping, sessions[1])).status, 404);
    for (const kept of [sessions[0], sessions[2], sessions[63], newest]) {
      assert.equal((await mcpPost(service.base, token, ping, kept)).status, 200);
    }
    assert.equal((await mcpPost(service.base, other, ping, theirs)).status, 200);
  } finally {
    await stopService(service);
  }
});

test('a stream ends when its token expires, the session stays; a force-logout ends both', async () => {
  const service = await startService(dir, 'cut', { PELLOX_ADMIN_EMAIL: 'admin@example.test' });
  try {
    const admin = browser(service.base);
    await signUp(admin, 'admin@example.test');

    const email = 'user@example.test';
    seedToken(service.database, email);
    // Long enough to open a session and a stream on a loaded machine.
    const soon = seedAccessToken(service.database, email, Math.floor(Date.now() / 1000) + 6);
    const session = await openSession(service.base, soon);
    const expiring = await openStream(service.base, soon, session);
    assert.equal(await expiring.ended, '');
    const fresh = seedAccessToken(service.database, email);
    assert.equal((await mcpPost(service.base, fresh, ping, session)).status, 200);

    const stream = await openStream(service.base, fresh, session);
    const id = sqlite(service.database, `SELECT id FROM accounts WHERE email = '${email}';`);
    const out = await admin('/admin/accounts/force-logout', { account_id: id });
    assert.equal(out.status, 302, out.body);
    assert.equal(await stream.ended, '');
    const after = seedAccessToken(service.database, email);
    assert.equal((await mcpPost(service.base, after, ping, session)).status, 404);
  } finally {
    await stopService(service);
  }
});

// A service whose account `email` reaches the tracker at `tracker.url`, with
// an access token and an MCP session of that account.
async function serviceWithTracker(name, email, tracker, extra = {}) {
  const service = await startService(dir, name,
    { PELLOX_ALLOW_PRIVATE_UPSTREAMS: '1', QORM_LOG: 'dorvane::web=info,net::http=warn', ...extra });
  const browse = browser(service.base);
  await signUp(browse, email);
  const connected = await browse('/instance', { base_url: tracker.url, token: 'perm:term', label: 'slow' });
  assert.match(connected.body, /Saved and connected as wanda/);
  const token = seedAccessToken(service.database, email);
  return { service, token, session: await openSession(service.base, token) };
}

const whoami = { jsonrpc: '2.0', id: 3, method: 'tools/call', params: { name: 'get_current_user', arguments: {} } };
const wanda = { id: '1-1', login: 'wanda', fullName: 'Wanda Fake', $type: 'Me' };
// The error of a call whose session ended before answering it.
const sessionEnded = { code: -32000, message: 'Session ended: the request was cancelled' };

for (const name of ['SIGTERM', 'SIGHUP']) {
  test(`${name} with a stream open and a slow call in flight answers the call, then exits 0`, async () => {
    let slow = false;
    let reached;
    const called = new Promise((resolve) => { reached = resolve; });
    const tracker = await startScriptedServer(async (request, response) => {
      if (slow) {
        reached();
        await sleep(1500);
      }
      replyJson(response, 200, wanda);
    });
    const { service, token, session } = await serviceWithTracker(`drain-${name}`, 'term@example.test', tracker);
    try {
      const stream = await openStream(service.base, token, session);
      slow = true;
      const call = mcpPost(service.base, token, whoami, session);
      await called;
      service.child.kill(name);
      const answer = await call;
      assert.equal(answer.status, 200, answer.body);
      assert.match(answer.message.result.content[0].text, /wanda/);
      assert.equal(await stream.ended, '');
      const { code, signal } = await service.exited;
      assert.equal(signal, null, service.stderr());
      assert.equal(code, 0, service.stderr());
      assert.match(service.stderr(), /shutting down: draining open connections/);
      assert.doesNotMatch(service.stderr(), /second shutdown signal/);
    } finally {
      if (service.child.exitCode === null) service.child.kill('SIGKILL');
      await service.exited;
      await tracker.close();
    }
  });
}

for (const second of ['SIGTERM', 'SIGINT']) {
  test(`a ${second} during the drain ends a call held past the drain's bound, and exits 0`, async () => {
    let reached;
    const called = new Promise((resolve) => { reached = resolve; });
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    let held = false;
    const tracker = await startScriptedServer(async (request, response) => {
      if (held) {
        reached();
        await released;
      }
      replyJson(response, 200, wanda);
    });
    const { service, token, session } = await serviceWithTracker(`second-${second}`, 'held@example.test', tracker);
    try {
      held = true;
      // Its answer, or none when its request ends without one.
      const call = mcpPost(service.base, token, whoami, session).then((reply) => reply.message, () => undefined);
      await called;
      service.child.kill('SIGTERM');
      while (!service.stderr().includes('shutting down: draining open connections')) await sleep(10);
      service.child.kill(second);
      const { code, signal } = await service.exited;
      assert.equal(signal, null, service.stderr());
      assert.equal(code, 0, service.stderr());
      // Ended by the signal, not by the drain's own bound of 10 s.
      assert.match(service.stderr(), /received a second shutdown signal; ending the work in progress/);
      // The second signal ended its session, which answers what it cut short.
      assert.deepEqual(await call, { jsonrpc: '2.0', id: 3, error: sessionEnded });
    } finally {
      release();
      if (service.child.exitCode === null) service.child.kill('SIGKILL');
      await service.exited;
      await tracker.close();
    }
  });
}

test('a second signal refuses the large parses still queued with 503 and exits 0', async () => {
  const service = await startService(dir, 'queued-parses', { QORM_LOG: 'dorvane=info' }, undefined,
    { cpus: oneCpu(), more: ['--max-body-memory', '4096'] });
  try {
    const token = seedToken(service.database, 'queued@example.test');
    const sessions = [];
    for (let i = 0; i < 8; ++i) sessions.push(await openSession(service.base, token));
    // Each parse takes a while on the one thread.
    const large = pingOfEmptyArrays();
    const outcomes = sessions.map(async (session) => {
      try {
        const reply = await mcpPost(service.base, token, large, session);
        return `${reply.status} ${reply.status === 200 ? '' : reply.body}`.trim();
      } catch {
        return 'closed';
      }
    });
    await sleep(300);
    service.child.kill('SIGTERM');
    while (!service.stderr().includes('shutting down: draining open connections')) await sleep(10);
    service.child.kill('SIGTERM');
    const { code, signal } = await service.exited;
    assert.equal(signal, null, service.stderr());
    assert.equal(code, 0, service.stderr());
    const got = await Promise.all(outcomes);
    const shuttingDown = '503 The server is shutting down; try again shortly';
    for (const outcome of got) assert.ok(['200', shuttingDown, 'closed'].includes(outcome), outcome);
    // Eight parses cannot all have run on one thread in that time.
    assert.ok(got.includes(shuttingDown), JSON.stringify(got));
    // The stop's refusals are no fault.
    assert.doesNotMatch(service.stderr(), /ERROR/);
  } finally {
    if (service.child.exitCode === null) service.child.kill('SIGKILL');
    await service.exited;
  }
});

test('SIGTERM with a call that outlasts the drain answers it that its session ended, then exits 0', async () => {
  let reached;
  const called = new Promise((resolve) => { reached = resolve; });
  // Every request answered in 30 s: past the drain, and past the tracker
  // request's own time limit, so that the call retries until the drain ends.
  const answering = new AbortController();
  let slow = false;
  const tracker = await startScriptedServer(async (request, response) => {
    if (slow) {
      reached();
      try {
        await sleep(30000, undefined, { signal: answering.signal });
      } catch {
        return;  // the test is over
      }
    }
    replyJson(response, 200, wanda);
  });
  const { service, token, session } = await serviceWithTracker('outlasted', 'outlasted@example.test', tracker);
  try {
    slow = true;
    const call = mcpPost(service.base, token, whoami, session);
    await called;
    service.child.kill('SIGTERM');
    const answer = await call;
    assert.equal(answer.status, 200, answer.body);
    assert.deepEqual(answer.message, { jsonrpc: '2.0', id: 3, error: sessionEnded });
    const { code, signal } = await service.exited;
    assert.equal(signal, null, service.stderr());
    assert.equal(code, 0, service.stderr());
    assert.match(service.stderr(), /the drain ran out; ending the MCP sessions/);
    // Its connection went with its answer: nothing was left to close by force.
    assert.doesNotMatch(service.stderr(), /second shutdown signal|closing connections still open after the drain/);
  } finally {
    answering.abort();
    if (service.child.exitCode === null) service.child.kill('SIGKILL');
    await service.exited;
    await tracker.close();
  }
});

// The sockets process `pid` holds whose peer is 127.0.0.1 on one of `ports`,
// with their states (hexadecimal, as /proc/net/tcp gives them).
function socketsFrom(pid, ports) {
  const held = socketInodes(pid);
  return tcpSockets().filter((socket) => held.has(socket.inode))
    .map((socket) => ({ peer: parseInt(socket.remote.split(':')[1], 16), state: socket.state }))
    .filter(({ peer }) => ports.has(peer));
}

test('ten sessions, each deleted while five slow calls race the DELETE: every call is answered, no connection stays',
  async (t) => {
    let slow = false;
    const tracker = await startScriptedServer(async (request, response) => {
      if (slow) await sleep(1000);
      replyJson(response, 200, wanda);
    });
    // Fifty calls at once from one account, as ten clients of it would send them.
    const { service, token, session } = await serviceWithTracker('race', 'race@example.test', tracker,
      { PELLOX_MCP_CALLS_PER_ACCOUNT: '64' });
    try {
      const sessions = [session];
      while (sessions.length < 10) sessions.push(await openSession(service.base, token));
      slow = true;
      // Each on a connection of its own that closes after the answer, so
      // that a connection still open afterwards is one left unanswered.
      const limit = 10000;
      const call = (id, target) => {
        const body = JSON.stringify({ ...whoami, id });
        return rawExchange(service.base, mcpHead(service.base, token, target, Buffer.byteLength(body)) + body,
          { limit }).then((reply) => ({ id, ...reply }));
      };
      const remove = (target) => rawExchange(service.base,
        `DELETE /mcp HTTP/1.1\r\nHost: ${new URL(service.base).host}\r\nAuthorization: Bearer ${token}\r\n` +
        `Mcp-Session-Id: ${target}\r\nMcp-Protocol-Version: 2025-06-18\r\nConnection: close\r\n\r\n`, { limit });
      const races = sessions.map((target, n) => Promise.all([
        Promise.all(Array.from({ length: 5 }, (_, i) => call(100 * n + i, target))), remove(target)]));
      const ended = await Promise.all(races);

      // What each call got: its result, the error of its ended session, or
      // the 404 of a session already gone; anything else is a fault.
      const outcome = ({ id, text, closed }) => {
        if (!closed) return 'still open';
        const answer = firstAnswer(text);
        if (answer.status === 404 && answer.body === 'Not Found: Session not found') return 'after';
        if (answer.status !== 200) return text;
        const data = /^data: (.*)$/m.exec(answer.body);
        if (!data) return 'no answer';
        const message = JSON.parse(data[1]);
        if (message.id !== id) return data[1];
        if (message.error) return isDeepStrictEqual(message.error, sessionEnded) ? 'ended' : data[1];
        return /wanda/.test(message.result?.content?.[0]?.text) ? 'result' : data[1];
      };
      const seen = { result: 0, ended: 0, after: 0 };
      const faults = [];
      const ports = new Set();
      for (const [calls, removed] of ended) {
        ports.add(removed.localPort);
        if (!removed.closed || firstAnswer(removed.text).status !== 200) faults.push(`DELETE: ${removed.text}`);
        for (const reply of calls) {
          ports.add(reply.localPort);
          const what = outcome(reply);
          if (what in seen) {
            ++seen[what];
          } else {
            faults.push(`call ${reply.id}: ${what}`);
          }
        }
      }
      t.diagnostic(`of 50 calls: ${seen.result} answered, ${seen.ended} ended with their session, ` +
        `${seen.after} after it`);
      assert.deepEqual(faults, []);
      assert.ok(seen.ended > 0, 'no call raced its DELETE');

      // Every connection of the race is closed on the service's side too.
      let held = socketsFrom(service.child.pid, ports);
      for (let tries = 0; held.length > 0 && tries < 100; ++tries) {
        await sleep(50);
        held = socketsFrom(service.child.pid, ports);
      }
      assert.deepEqual(held, []);
      for (const target of sessions) {
        assert.equal((await mcpPost(service.base, token, ping, target)).status, 404);
      }
    } finally {
      await stopService(service);
      await tracker.close();
    }
  });

// Whether process `pid` has a handler of its own for signal `number`.
function catches(pid, number) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const caught = BigInt(`0x${/^SigCgt:\s*([0-9a-f]+)$/m.exec(status)[1]}`);
  return ((caught >> BigInt(number - 1)) & 1n) === 1n;
}

// Whether process `pid` has the file `path` open.
function holdsOpen(pid, path) {
  const fds = `/proc/${pid}/fd`;
  return readdirSync(fds).some((fd) => {
    try {
      return readlinkSync(join(fds, fd)) === path;
    } catch {
      return false;  // closed meanwhile
    }
  });
}

for (const name of ['SIGTERM', 'SIGHUP']) {
  test(`${name} while the start-up waits on the store's lock: exit 0 without serving`, async () => {
    const port = await freePort();
    const { database, command, args } = serveCommand(dir, `startup-${name}`, port);
    mkdirSync(dirname(database), { recursive: true });
    // Another process holds the new store's lock until the service has
    // ended, so the migrations wait for it.
    const holder = spawn('sqlite3', [database], { stdio: ['pipe', 'pipe', 'inherit'] });
    holder.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'locked';\n");
    await once(holder.stdout, 'data');
    const child = spawn(command, args, {
      env: environment(dir, { PELLOX_MASTER_KEY: MASTER_KEY, PELLOX_SESSION_KEY: SESSION_KEY,
        QORM_LOG: 'pellox=info,dorvane=info' }),
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const exited = new Promise((resolve) => child.once('close', (code, signal) => resolve({ code, signal })));
    try {
      // Listening for the signal, with the store open: waiting on its lock.
      for (;;) {
        assert.equal(child.exitCode, null, `ended before waiting on the store:\n${stderr}`);
        if (catches(child.pid, constants.signals[name]) && holdsOpen(child.pid, database)) break;
        await sleep(10);
      }
      child.kill(name);
      const { code, signal } = await exited;
      assert.equal(signal, null, stderr);
      assert.equal(code, 0, stderr);
      assert.match(stderr, /received shutdown signal during start-up; exiting/);
      // Ended by the signal, not by the store's busy timeout of 5 s.
      assert.doesNotMatch(stderr, /serving MCP web service|opened SQLite pool|database is locked/);
    } finally {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
      holder.stdin.end('COMMIT;\n');
      await once(holder, 'close');
    }
  });
}

// A store whose start-up sweep has many steps ahead: `expired` access
// tokens long expired, beside a live client.
function seedExpired(database, expired) {
  sqlite(database, `
    INSERT INTO accounts (email, password_hash, created_at) VALUES ('sweep@e2e.test', 'x', 0);
    INSERT INTO oauth_clients (client_id, redirect_uris, created_at, granted_at) VALUES ('live', '[]', 0, 0);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${expired})
    INSERT INTO access_tokens (token_hash, client_id, account_id, expires_at)
      SELECT 'expired-' || i, 'live', (SELECT id FROM accounts), 5 FROM n;`);
}

const logged = { QORM_LOG: 'pellox=info,dorvane=info' };

test('SIGTERM during the start-up sweep ends it between two steps and the service with 0', async () => {
  const expired = 150000;
  const first = await startService(dir, 'sweep-stop');
  await stopService(first);
  seedExpired(first.database, expired);
  const service = await startService(dir, 'sweep-stop', logged);
  service.child.kill('SIGTERM');
  const { code, signal } = await service.exited;
  assert.deepEqual({ code, signal }, { code: 0, signal: null }, service.stderr());
  // Stopped before its end, with nothing failed.
  const left = Number(sqlite(first.database, 'SELECT COUNT(*) FROM access_tokens;'));
  assert.ok(left > 0 && left % 250 === 0, `${left} left`);
  assert.doesNotMatch(service.stderr(), /sweep of expired codes and tokens failed/);
});

test("SIGTERM while a write waits on another process's lock: the write gives up at once", async () => {
  const service = await startService(dir, 'held-write', logged);
  // Another process takes the store's write lock, and a registration meets it.
  const holder = spawn('sqlite3', [service.database], { stdio: ['pipe', 'pipe', 'inherit'] });
  try {
    holder.stdin.write(".timeout 5000\nBEGIN EXCLUSIVE;\nSELECT 'locked';\n");
    await once(holder.stdout, 'data');
    const registration = fetch(`${service.base}/register`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ redirect_uris: ['http://localhost/cb'] }),
    });
    // Read by then; the stop's give-up holds for a write that meets the
    // lock later, too.
    await sleep(500);
    service.child.kill('SIGTERM');
    while (!service.stderr().includes('shutting down: draining open connections')) await sleep(10);
    // Had it waited on, the lock let go now would have let it write.
    holder.stdin.end('COMMIT;\n');
    await once(holder, 'close');
    // Given up as busy: the client is told to come back.
    const refused = await registration;
    assert.equal(refused.status, 503);
    assert.equal((await refused.json()).error, 'temporarily_unavailable');
    const { code, signal } = await service.exited;
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, service.stderr());
    assert.equal(sqlite(service.database, 'SELECT COUNT(*) FROM oauth_clients;'), '0');
  } finally {
    if (holder.exitCode === null) holder.kill('SIGKILL');
    if (service.child.exitCode === null && service.child.signalCode === null) service.child.kill('SIGKILL');
    await service.exited;
  }
});
