// `qorm mcp stdio` stopping: at the end of its input and at SIGTERM or
// SIGHUP, the calls already read are answered before it exits 0; a signal
// before the handshake ends it with 0 too, and one during the drain ends the
// drain at once. A closed standard output ends it with the failure and 1.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { stdioEnvironment } from './client.mjs';
import { replyJson, startScriptedServer } from './scripted_server.mjs';
import { binary } from './serve.mjs';

let home;
let tracker;
let seen = 0;
// While set, the tracker's answers wait for it.
let held = null;

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'qorm-stdio-drain-'));
  // Every answer takes a while, as a busy tracker's does.
  tracker = await startScriptedServer(async (request, response) => {
    seen += 1;
    if (held) await held;
    await sleep(700);
    replyJson(response, 200, { id: '1-1', login: 'wanda', fullName: 'Wanda Fake', $type: 'Me' });
  });
});

after(async () => {
  await tracker.close();
  rmSync(home, { recursive: true, force: true });
});

// The server as a pipe writes to it, without a client that would wait for
// each answer.
function startStdio() {
  const child = spawn(binary, ['mcp', 'stdio'], {
    env: stdioEnvironment(home, tracker.url),
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const state = { child, out: '', err: '' };
  child.stdout.on('data', (chunk) => { state.out += chunk; });
  child.stderr.on('data', (chunk) => { state.err += chunk; });
  state.exited = new Promise((resolve) => child.once('close', (code, signal) => resolve({ code, signal })));
  state.answers = () => state.out.split('\n').filter(Boolean).map((line) => JSON.parse(line));
  return state;
}

// Until `text` is on its standard error; fails if it ends first.
async function waitForLog(state, text) {
  let ended = false;
  state.exited.then(() => { ended = true; });
  while (!state.err.includes(text)) {
    assert.ok(!ended, `ended before logging ${text}:\n${state.err}`);
    await sleep(10);
  }
}

const handshake = [
  { jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'e2e', version: '1' } } },
  { jsonrpc: '2.0', method: 'notifications/initialized' },
];
const whoami = (id) => ({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'get_current_user', arguments: {} } });
const lines = (messages) => messages.map((m) => `${JSON.stringify(m)}\n`).join('');

test('twenty slow calls piped in, then the end of input: twenty answers, exit 0', async () => {
  const stdio = startStdio();
  const calls = Array.from({ length: 20 }, (_, i) => whoami(i + 1));
  stdio.child.stdin.end(lines([...handshake, ...calls]));
  const { code } = await stdio.exited;
  assert.equal(code, 0, stdio.err);
  const answered = stdio.answers().filter((a) => a.id !== 0);
  assert.deepEqual(answered.map((a) => a.id).sort((a, b) => a - b), calls.map((c) => c.id));
  for (const answer of answered) assert.match(answer.result.content[0].text, /wanda/, JSON.stringify(answer));
});

for (const name of ['SIGTERM', 'SIGHUP']) {
  test(`${name} with a call in flight: the call is answered, then exit 0`, async () => {
    const stdio = startStdio();
    const before = seen;
    stdio.child.stdin.write(lines([...handshake, whoami(7)]));
    while (seen === before) await sleep(10);
    stdio.child.kill(name);
    const { code, signal } = await stdio.exited;
    assert.equal(signal, null, stdio.err);
    assert.equal(code, 0, stdio.err);
    assert.match(stdio.err, /received shutdown signal, exiting/);
    const answer = stdio.answers().find((a) => a.id === 7);
    assert.ok(answer, stdio.out);
    assert.match(answer.result.content[0].text, /wanda/);
  });
}

for (const name of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  test(`${name} before initialize, with its input still open: exit 0, no error`, async () => {
    const stdio = startStdio();
    // Logged once the signals are listened for.
    await waitForLog(stdio, 'starting pellox on stdio');
    stdio.child.kill(name);
    const { code, signal } = await stdio.exited;
    assert.equal(signal, null, stdio.err);
    assert.equal(code, 0, stdio.err);
    assert.match(stdio.err, /received shutdown signal, exiting/);
    assert.doesNotMatch(stdio.err, /ERROR|Error/);
    assert.equal(stdio.out, '');
  });
}

test('SIGTERM during the drain at the end of input: the held call gets no answer, exit 0', async () => {
  let release;
  held = new Promise((resolve) => { release = resolve; });
  const stdio = startStdio();
  try {
    const before = seen;
    stdio.child.stdin.end(lines([...handshake, whoami(9)]));
    while (seen === before) await sleep(10);
    stdio.child.kill('SIGTERM');
    const { code, signal } = await stdio.exited;
    assert.equal(signal, null, stdio.err);
    assert.equal(code, 0, stdio.err);
    assert.match(stdio.err, /received shutdown signal during the drain; the calls still running get no answer/);
    assert.deepEqual(stdio.answers().map((a) => a.id), [0]);
  } finally {
    held = null;
    release();
  }
});

// Until the server has written `count` lines.
async function waitForAnswers(state, count) {
  while (state.answers().length < count) await sleep(10);
}

const outputClosed = 'Error: cannot write to standard output; the MCP client can no longer be answered\n\n' +
  'Caused by:\n    write: Broken pipe\n';

const closedOutputCases = [
  {
    name: 'a request that comes after its reader has gone ends the server, though its input stays open',
    run: async (stdio) => {
      stdio.child.stdin.write(lines(handshake));
      await waitForAnswers(stdio, 1);
      stdio.child.stdout.destroy();
      stdio.child.stdin.write(lines([{ jsonrpc: '2.0', id: 5, method: 'ping' }]));
    },
  },
  {
    name: 'a call answered in the drain at the end of input, after its reader has gone',
    run: async (stdio) => {
      const before = seen;
      stdio.child.stdin.write(lines([...handshake, whoami(6)]));
      await waitForAnswers(stdio, 1);
      while (seen === before) await sleep(10);
      stdio.child.stdout.destroy();
      stdio.child.stdin.end();
    },
  },
];

for (const { name, run } of closedOutputCases) {
  test(`closed standard output: ${name}: the failure once, exit 1`, async () => {
    const stdio = startStdio();
    try {
      await run(stdio);
      const { code, signal } = await stdio.exited;
      assert.equal(signal, null, stdio.err);
      assert.equal(code, 1, stdio.err);
      assert.ok(stdio.err.endsWith(outputClosed), stdio.err);
      assert.equal(stdio.err.split('standard output').length, 2, stdio.err);
    } finally {
      if (stdio.child.exitCode === null) stdio.child.kill('SIGKILL');
    }
  });
}
