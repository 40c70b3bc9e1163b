// A tracker's reply larger than the memory left, under an address-space
// limit set on the running process (prlimit --pid) a few MiB above its size:
// each tool call is answered with the tool error "no memory for the
// tracker's reply", and once the limit is lifted the same session's next
// call gets the whole reply, hosted and over standard I/O; a command fails
// with the sentence and status 1. Under the
// sanitizer the address space is its shadow and little else, so this runs
// against the release build alone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { connectHttp, connectStdio } from './client.mjs';
import { replyJson, startScriptedServer } from './scripted_server.mjs';
import { binary, browser, environment, seedAccessToken, signUp, startService } from './serve.mjs';

const MiB = 1024 * 1024;
// Above the process's size by far less than the reply needs.
const MARGIN_KIB = 4 * 1024;
// Answered within this, or the call counts as unanswered.
const CALL_TIMEOUT_MS = 30_000;

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-reply-memory-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

const wanda = { id: '1-7', login: 'wanda', fullName: 'Wanda Fake', $type: 'Me' };

// A tracker that answers who it is: wanda, whose name is `tracker.nameBytes`
// long once that is set; while `tracker.held` is a promise, the answer
// waits for it, and `tracker.arrived` is told of the request.
async function startTracker() {
  const bodies = new Map();
  const tracker = await startScriptedServer(async (request, response) => {
    if (new URL(request.url, 'http://tracker').pathname !== '/api/users/me') {
      return replyJson(response, 404, { error: 'not scripted' });
    }
    tracker.arrived?.();
    await tracker.held;
    const size = tracker.nameBytes;
    if (!size) return replyJson(response, 200, wanda);
    if (!bodies.has(size)) bodies.set(size, JSON.stringify({ ...wanda, fullName: 'n'.repeat(size) }));
    const body = bodies.get(size);
    response.writeHead(200, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
    response.end(body);
  });
  tracker.nameBytes = 0;
  return tracker;
}

function addressSpaceKib(pid) {
  return Number(/^VmSize:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}

function underSanitizer(pid) {
  return readFileSync(`/proc/${pid}/maps`, 'utf8').includes('/libasan.so');
}

// The soft address-space limit of the running process; the hard one stays,
// so that an ordinary user can lift it again.
function limitAddressSpace(pid, soft) {
  const set = spawnSync('prlimit', ['--pid', String(pid), `--as=${soft}:`], { encoding: 'utf8' });
  assert.equal(set.status, 0, set.stderr);
}

function liftAddressSpace(pid) {
  const hard = /^Max address space\s+\S+\s+(\S+)/m.exec(readFileSync(`/proc/${pid}/limits`, 'utf8'))[1];
  limitAddressSpace(pid, hard);
}

// What a call of get_current_user got: 'user' for the whole reply, 'no
// memory' for the tool error of a reply refused, 'unanswered', or another
// answer as it came.
async function callMe(client) {
  try {
    const result = await client.callTool({ name: 'get_current_user', arguments: {} }, undefined,
      { timeout: CALL_TIMEOUT_MS });
    const text = result.content?.[0]?.text ?? '';
    return !result.isError && text.includes('wanda') ? 'user' : JSON.stringify(result).slice(0, 300);
  } catch (error) {
    if (error.code === -32603 && /^MCP error -32603: transport error to http:.*: no memory for the tracker's reply$/
      .test(error.message)) {
      return 'no memory';
    }
    return /timed out/i.test(error.message) ? 'unanswered' : `${error.code}: ${error.message}`.slice(0, 300);
  }
}

// Calls under the limit, then one after it is lifted, with a name of
// `liftedBytes`; the figures go to the diagnostics.
async function callsUnderTheLimit(t, tracker, client, pid, calls, liftedBytes) {
  const limitKib = addressSpaceKib(pid) + MARGIN_KIB;
  limitAddressSpace(pid, limitKib * 1024);
  const under = [];
  for (let n = 0; n < calls; ++n) under.push(await callMe(client));
  t.diagnostic(`under ${limitKib} KiB: ${JSON.stringify(under)}`);
  liftAddressSpace(pid);
  tracker.nameBytes = liftedBytes;
  const lifted = await callMe(client);
  t.diagnostic(`lifted: ${lifted}`);
  return { under, lifted };
}

test('hosted: a reply the service has no memory for is a tool error, and the session goes on', async (t) => {
  const tracker = await startTracker();
  t.after(() => tracker.close());
  mkdirSync(join(dir, 'hosted'));
  const service = await startService(dir, 'hosted', { PELLOX_ALLOW_PRIVATE_UPSTREAMS: '1' });
  t.after(() => service.child.kill('SIGKILL'));
  if (underSanitizer(service.child.pid)) {
    t.skip('the sanitizer reserves terabytes of address space for its shadow: run against the release build');
    return;
  }
  const browse = browser(service.base);
  await signUp(browse, 'wanda@example.test');
  const connected = await browse('/instance', { base_url: tracker.url, token: 'perm:any', label: 'fake' });
  assert.match(connected.body, /Saved and connected as wanda/);
  const { client } = await connectHttp(service.base, seedAccessToken(service.database, 'wanda@example.test'));
  assert.equal(await callMe(client), 'user');

  tracker.nameBytes = 8 * MiB;
  const { under, lifted } = await callsUnderTheLimit(t, tracker, client, service.child.pid, 4, 8 * MiB);
  assert.deepEqual(under, Array(4).fill('no memory'), service.stderr().slice(-3000));
  assert.equal(lifted, 'user', service.stderr().slice(-3000));
  await client.close();
  service.child.kill('SIGTERM');
  assert.deepEqual(await service.exited, { code: 0, signal: null }, service.stderr().slice(-3000));
});

test('stdio: a reply the process has no memory for is a tool error, and the process goes on', async (t) => {
  const tracker = await startTracker();
  t.after(() => tracker.close());
  const home = join(dir, 'stdio');
  mkdirSync(home);
  const { client, pid, exited, stderr } = await connectStdio({ home, trackerUrl: tracker.url });
  t.after(() => { try { process.kill(pid, 'SIGKILL'); } catch { /* it ended */ } });
  if (underSanitizer(pid)) {
    await client.close();
    t.skip('the sanitizer reserves terabytes of address space for its shadow: run against the release build');
    return;
  }
  assert.equal(await callMe(client), 'user');

  tracker.nameBytes = 16 * MiB;
  // The SDK's client over standard I/O takes a message of 10 MiB at most.
  const { under, lifted } = await callsUnderTheLimit(t, tracker, client, pid, 2, 8 * MiB);
  assert.deepEqual(under, Array(2).fill('no memory'), stderr().slice(-3000));
  assert.equal(lifted, 'user', stderr().slice(-3000));
  await client.close();
  assert.deepEqual(await exited, { code: 0, signal: null }, stderr().slice(-3000));
});

test('the command line: a reply it has no memory for fails the command with the sentence and status 1', async (t) => {
  const tracker = await startTracker();
  t.after(() => tracker.close());
  const home = join(dir, 'cli');
  mkdirSync(home);
  const config = join(home, 'tracker.yml');
  writeFileSync(config, `url: ${tracker.url}\ntoken: perm:test-token\n`);
  tracker.nameBytes = 16 * MiB;
  let release;
  tracker.held = new Promise((resolve) => { release = resolve; });
  const arrived = new Promise((resolve) => { tracker.arrived = resolve; });
  const child = spawn(binary, ['--config', config, 'user', 'me'], { env: environment(home), stdio: ['ignore', 'ignore', 'pipe'] });
  t.after(() => child.kill('SIGKILL'));
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.once('close', (code, signal) => resolve({ code, signal })));
  // Limited once it has sent its request, at its size then.
  await arrived;
  if (underSanitizer(child.pid)) {
    release();
    await exited;
    t.skip('the sanitizer reserves terabytes of address space for its shadow: run against the release build');
    return;
  }
  const limitKib = addressSpaceKib(child.pid) + MARGIN_KIB;
  limitAddressSpace(child.pid, limitKib * 1024);
  release();
  const status = await exited;
  t.diagnostic(`under ${limitKib} KiB: ${JSON.stringify(status)}, ${JSON.stringify(stderr.trim().split('\n').at(-1))}`);
  assert.deepEqual(status, { code: 1, signal: null }, stderr);
  assert.match(stderr, /^Error: fetch \/users\/me\n\nCaused by:\n    transport error to http:.*: no memory for the tracker's reply\n$/, stderr);
});
