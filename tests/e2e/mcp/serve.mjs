// Starts `qorm mcp serve` on a fresh SQLite store in a temporary folder and
// waits until it answers; shared by the suites that drive the hosted service.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { join } from 'node:path';

import { loopbackAddress, rawExchange, socketInodes, tcpSockets } from './raw.mjs';

export const binary = process.env.QORM_BINARY;
if (!binary) throw new Error('QORM_BINARY must name the built qorm');

export const MASTER_KEY = Buffer.alloc(32, 1).toString('base64');
export const SESSION_KEY = Buffer.alloc(32, 2).toString('base64');

export function environment(home, extra = {}) {
  return {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: home,
    ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? 'detect_leaks=1',
    UBSAN_OPTIONS: process.env.UBSAN_OPTIONS ?? 'halt_on_error=1',
    ...extra,
  };
}

// For a service whose memory a test bounds: AddressSanitizer's quarantine
// would keep the freed blocks of every connection, and the bounds are on
// what is live, so it keeps only the latest; and its heap gives free pages
// back to the system as blocks come back to it, as the release build's
// does (src/qorm/allocator_settings.cpp), not at most once
// in 5 s, which leaves those of the last blocks of a burst resident.
export const sanitizerLiveOnly = {
  ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? 'detect_leaks=1'}:quarantine_size_mb=1:` +
    'allocator_release_to_os_interval_ms=0',
};

export async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// The first CPU this process may run on (taskset's form), for a service
// whose pools must be one thread each whatever the machine.
export function oneCpu() {
  const allowed = /^Cpus_allowed_list:\s*(\d+)/m.exec(readFileSync('/proc/self/status', 'utf8'));
  return allowed ? allowed[1] : '0';
}

// The command line of `qorm mcp serve` on the store in `dir`/`name`, run by
// a shell that first sets `umask`, the open-file limit (soft and hard) to
// `openFiles` and the address-space limit to `addressSpaceKib`, when they
// are given, and on the CPUs of the list `cpus` alone (taskset's form), when
// given; `more` go after the service's own options.
export function serveCommand(dir, name, port, { publicBase, query = '', umask, openFiles, addressSpaceKib, cpus, more = [] } = {}) {
  const database = join(dir, name, 'pellox.db');
  const args = ['mcp', 'serve', '--bind-addr', `127.0.0.1:${port}`, '--public-base-url',
    publicBase ?? `http://127.0.0.1:${port}`, '--database-url', `sqlite://${database}${query}`, ...more];
  const steps = [];
  if (umask !== undefined) steps.push(`umask ${umask}`);
  if (openFiles !== undefined) steps.push(`ulimit -n ${openFiles}`);
  if (addressSpaceKib !== undefined) steps.push(`ulimit -v ${addressSpaceKib}`);
  if (steps.length === 0 && cpus === undefined) return { database, command: binary, args };
  const run = cpus === undefined ? 'exec "$0" "$@"' : `exec taskset -c ${cpus} "$0" "$@"`;
  return { database, command: '/bin/sh', args: ['-c', [...steps, run].join(' && '), binary, ...args] };
}

// Whether process `pid` itself listens on 127.0.0.1:`port`. A port found
// free may be taken by another process before the service binds it: a
// request sent before this holds could land in another test's server.
export function listensOn(pid, port) {
  const local = loopbackAddress(port);
  const listening = tcpSockets().filter((socket) => socket.local === local && socket.state === '0A');
  if (listening.length === 0) return false;
  try {
    const held = socketInodes(pid);
    return listening.some((socket) => held.has(socket.inode));
  } catch {
    return false;  // the process is gone
  }
}

// The connections the service at `base` has open, on its side: those its
// clients closed count until it has closed them too. Its listener (0A)
// and the connections it closed first, now in TIME_WAIT (06), are none.
export function openConnections(base) {
  const local = loopbackAddress(Number(new URL(base).port));
  return tcpSockets().filter((socket) => socket.local === local && !['0A', '06'].includes(socket.state)).length;
}

// Closes the connections Node's fetch keeps alive, to every service, and
// gives fetch a new pool: a test that fills a service's connection bound
// then counts its own connections alone, not idle ones that fetch may
// close at any moment. Node has no export of its fetch's Agent: the class
// of the pool, returned for the test's own, is taken from it.
export async function dropFetchConnections() {
  const key = Symbol.for('undici.globalDispatcher.1');
  await fetch('data:,');  // so that the pool exists
  const shared = globalThis[key];
  const Agent = shared.constructor;
  globalThis[key] = new Agent();
  await shared.close();
  return Agent;
}

// `publicBase` is the address clients see when a front stands before the
// service; `options` are those of serveCommand. A port that another process
// took first is given up for another.
export async function startService(dir, name, extra = {}, publicBase = undefined, options = {}) {
  for (let tries = 1; ; ++tries) {
    const port = await freePort();
    const base = `http://127.0.0.1:${port}`;
    const { database, command, args } = serveCommand(dir, name, port, { ...options, publicBase });
    const child = spawn(command, args, {
      env: environment(dir, { PELLOX_MASTER_KEY: MASTER_KEY, PELLOX_SESSION_KEY: SESSION_KEY, ...extra }),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const exited = new Promise((resolve) => child.once('close', (code, signal) => resolve({ code, signal })));
    let gone = false;
    exited.then(() => { gone = true; });
    for (;;) {
      if (gone) break;
      // Asked on a connection that closes, so that none stays open past the start.
      if (listensOn(child.pid, port)) {
        const { text } = await rawExchange(base,
          'GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n', { limit: 5000 });
        if (text.startsWith('HTTP/1.1 200 ')) return { child, base, database, exited, stderr: () => stderr };
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    await exited;
    if (!stderr.includes('Address already in use') || tries === 5) {
      throw new Error(`qorm mcp serve ended early:\n${stderr}`);
    }
  }
}

// The fake tracker process (tests/e2e/mcp/fake_tracker_server.cpp), which
// knows the one token TRACKER_TOKEN and answers who it is after `delayMs`.
export const TRACKER_TOKEN = 'perm:e2e-tracker-token';

export function startTracker({ delayMs = 0 } = {}) {
  const trackerBinary = process.env.FAKE_TRACKER_SERVER;
  if (!trackerBinary) throw new Error('FAKE_TRACKER_SERVER must name the fake tracker server');
  const child = spawn(trackerBinary, [TRACKER_TOKEN, String(delayMs)], { stdio: ['pipe', 'pipe', 'inherit'] });
  const closed = new Promise((resolve) => child.once('close', resolve));
  return new Promise((resolve, reject) => {
    let out = '';
    child.once('exit', (code) => reject(new Error(`fake tracker ended with ${code}`)));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /port (\d+)/.exec(out);
      if (match) {
        resolve({ base: `http://127.0.0.1:${match[1]}`, stop: () => { child.stdin.end(); return closed; } });
      }
    });
  });
}

// AddressSanitizer's shadow on x86-64 Linux: a byte per eight the program
// touches, which it keeps after the program unmaps its memory.
const SHADOW_BEGIN = 0x7fff8000;
const SHADOW_END = 0x10007fff8000;

// The resident memory of a process in KiB, as the program itself holds it:
// under the sanitizer, the mappings of its shadow are left out.
export function resident(pid) {
  return residentOf(readFileSync(`/proc/${pid}/smaps`, 'utf8'));
}

// The file is read in pieces: when the mappings change between two of them
// (a mapping grown into its neighbour), the kernel lists again, from where
// it left off, a mapping it has already listed. A range that begins before
// the end of those counted replaces the ones it overlaps, so that no page
// is counted twice.
function residentOf(smaps) {
  const counted = [];
  let sanitized = false;
  let current = null;
  for (const line of smaps.split('\n')) {
    const range = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
    if (range) {
      const begin = parseInt(range[1], 16);
      const end = parseInt(range[2], 16);
      while (counted.length > 0 && counted.at(-1).end > begin) counted.pop();
      current = { begin, end, kib: 0, shadow: begin >= SHADOW_BEGIN && end <= SHADOW_END };
      counted.push(current);
      if (line.includes('/libasan.so')) sanitized = true;
    } else if (line.startsWith('Rss:') && current) {
      current.kib = Number(/(\d+) kB/.exec(line)[1]);
    }
  }
  let all = 0;
  let outside = 0;
  for (const { kib, shadow } of counted) {
    all += kib;
    if (!shadow) outside += kib;
  }
  return sanitized ? outside : all;
}

// resident(pid) once it has stopped moving: the last of five readings
// 100 ms apart that lie within 1 MiB of each other (or the last after
// 20 s). A baseline read while a service is still reaching its floor (under
// the sanitizer it climbs for a while after start-up) would count that
// climb as growth in whatever is measured after it.
export async function settledResident(pid) {
  const recent = [];
  const giveUp = Date.now() + 20_000;
  for (;;) {
    recent.push(resident(pid));
    if (recent.length > 5) recent.shift();
    if ((recent.length === 5 && Math.max(...recent) - Math.min(...recent) <= 1024) || Date.now() > giveUp) {
      return recent.at(-1);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The peak of resident(pid), sampled every 50 ms until stop() gives it
// (VmHWM would count the shadow too). The samples are read off the event
// loop, so that the test's own connections keep their pace meanwhile.
export function residentPeak(pid) {
  let peak = resident(pid);
  let reading = false;
  const timer = setInterval(() => {
    if (reading) return;
    reading = true;
    readFile(`/proc/${pid}/smaps`, 'utf8').then((smaps) => { peak = Math.max(peak, residentOf(smaps)); },
      () => {} /* the process is gone */).finally(() => { reading = false; });
  }, 50);
  timer.unref();  // never what keeps a test running
  return {
    stop() {
      clearInterval(timer);
      try {
        peak = Math.max(peak, resident(pid));
      } catch {
        // the process is gone
      }
      return peak;
    },
  };
}

// Ends a service started by startService at once.
export async function stopService(service) {
  service.child.kill('SIGKILL');
  await service.exited;
}

// An account with a valid access token, written straight into the store.
export function seedToken(database, email) {
  sqlite(database, `INSERT INTO accounts (email, password_hash, created_at) VALUES ('${email}', 'x', 0);`);
  return seedAccessToken(database, email);
}

// Another valid access token of an account already in the store. Its client
// counts as granted, or the sweep of unclaimed clients, which starts with
// the service, could remove it with the token.
export function seedAccessToken(database, email, expiresAt = 4102444800) {
  const token = `e2e-${email}-${randomBytes(6).toString('hex')}`;
  const hash = createHash('sha256').update(token).digest('hex');
  sqlite(database, `
    INSERT OR IGNORE INTO oauth_clients (client_id, redirect_uris, created_at, granted_at) VALUES ('e2e-client', '[]', 0, 0);
    INSERT INTO access_tokens (token_hash, client_id, account_id, expires_at)
      VALUES ('${hash}', 'e2e-client', (SELECT id FROM accounts WHERE email = '${email}'), ${expiresAt});`);
  return token;
}

// What sqlite3 prints for `sql` on the store.
export function sqlite(database, sql) {
  // The service writes too (its sweep starts with it): wait for its lock.
  const done = spawnSync('sqlite3', [database], { input: `.timeout 5000\n${sql}`, encoding: 'utf8' });
  assert.equal(done.status, 0, done.stderr);
  return done.stdout.trim();
}

// One JSON-RPC message POSTed to /mcp as a client sends it (a string is
// sent as it is): the status, the session id and the first message of the
// answer.
export async function mcpPost(base, token, message, session = undefined) {
  const headers = {
    Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream',
  };
  if (session) headers['Mcp-Session-Id'] = session;
  const sent = typeof message === 'string' ? message : JSON.stringify(message);
  const response = await fetch(`${base}/mcp`, { method: 'POST', headers, body: sent });
  const body = await response.text();
  const data = /^data: (.*)$/m.exec(body);
  return { status: response.status, session: response.headers.get('mcp-session-id'), body,
    message: data ? JSON.parse(data[1]) : undefined };
}

// A ping of 3 MiB of empty arrays, id 7: a message whose parse builds far
// more than its bytes, and takes a while.
export function pingOfEmptyArrays() {
  return `{"jsonrpc":"2.0","id":7,"method":"ping","params":{"a":[${'[],'.repeat(1024 * 1024 - 1)}[]]}}`;
}

// The head of a raw POST of `length` bytes of JSON-RPC to /mcp, as a client
// of the session sends it; the connection closes after the answer.
export function mcpHead(base, token, session, length) {
  return `POST /mcp HTTP/1.1\r\nHost: ${new URL(base).host}\r\nAuthorization: Bearer ${token}\r\n` +
    'Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n' +
    `Mcp-Session-Id: ${session}\r\nMcp-Protocol-Version: 2025-06-18\r\nConnection: close\r\n` +
    `Content-Length: ${length}\r\n\r\n`;
}

// A new MCP session of the token's account: its id.
export async function openSession(base, token) {
  const init = await mcpPost(base, token, { jsonrpc: '2.0', id: 1, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'e2e', version: '1' } } });
  assert.equal(init.status, 200, init.body);
  return init.session;
}

// The session's own event stream: `ended` resolves with what it carried
// once the service ends it.
export async function openStream(base, token, session) {
  const response = await fetch(`${base}/mcp`, {
    headers: { Authorization: `Bearer ${token}`, Accept: 'text/event-stream', 'Mcp-Session-Id': session },
  });
  assert.equal(response.status, 200);
  return { ended: response.text() };
}

// A tool call of an account without an instance: -32600 with the text that
// names the instance page of the service at `base`.
export async function assertNotConfigured(client, base) {
  await assert.rejects(client.callTool({ name: 'get_current_user', arguments: {} }), (error) => {
    assert.equal(error.code, -32600);
    assert.ok(error.message.endsWith(
      'This account has no YouTrack instance yet, so there is nothing to call. Add one (base URL + permanent ' +
      `token) at ${base}/instance, then try again.`), error.message);
    return true;
  });
}

// A browser of one cookie that follows no redirect by itself; its form posts
// carry the service's own Origin unless `headers` say otherwise.
export function browser(base) {
  let cookie = '';
  const browse = async (url, form, headers = undefined) => {
    const init = { redirect: 'manual', headers: {} };
    if (cookie) init.headers.cookie = `dorvane_session=${cookie}`;
    if (form) {
      init.method = 'POST';
      Object.assign(init.headers, headers ?? { origin: base });
      init.headers['content-type'] = 'application/x-www-form-urlencoded';
      init.body = new URLSearchParams(form).toString();
    }
    const response = await fetch(new URL(url, base), init);
    const set = response.headers.get('set-cookie');
    if (set) cookie = /^dorvane_session=([^;]*)/.exec(set)[1];
    return { status: response.status, location: response.headers.get('location'), headers: response.headers,
      body: await response.text() };
  };
  browse.cookie = () => cookie;
  browse.setCookie = (value) => { cookie = value; };
  return browse;
}

export const PASSWORD = 'correct horse battery';

// A new account signed up, and signed in, through `browse`. Sent again
// after its Retry-After when the password checks are full, or this
// address's share of them, as on a machine of few cores many sign-ups at
// once fill them.
export async function signUp(browse, email) {
  for (let tries = 1; ; ++tries) {
    const reply = await browse('/signup', { email, password: PASSWORD, password_confirm: PASSWORD });
    if ((reply.status === 503 || reply.status === 429) && tries < 30) {
      await new Promise((done) => setTimeout(done, Number(reply.headers.get('retry-after') ?? 1) * 1000));
      continue;
    }
    assert.equal(reply.status, 302, reply.body);
    return;
  }
}

export function hiddenFields(page) {
  const decode = (text) => text.replaceAll('&quot;', '"').replaceAll('&#x27;', "'").replaceAll('&lt;', '<')
    .replaceAll('&gt;', '>').replaceAll('&amp;', '&');
  return [...page.matchAll(/<input type="hidden" name="([^"]*)" value="([^"]*)">/g)].map((m) => [decode(m[1]), decode(m[2])]);
}
