// `qorm mcp stdio` under an address-space limit (`prlimit --as`): a 16 MiB
// message of empty arrays, which builds far more than it is long, then a
// ping, at limits from where the message cannot even be gathered to where
// it is gathered and its parse runs out: each is answered (its result, or
// "no memory for the message"), and the process exits 0 at the end of its
// input. Started with too little room for its threads, it ends with a
// sentence and status 1, never by a signal. Under the sanitizer the address
// space is its shadow and little else, so this runs against the release
// build alone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { stdioEnvironment } from './client.mjs';
import { binary, oneCpu } from './serve.mjs';

const MIB = 1024 * 1024;
const sanitized = readFileSync(binary).includes('libasan.so');
let home;

before(() => {
  home = mkdtempSync(join(tmpdir(), 'qorm-stdio-address-space-'));
});

after(() => {
  rmSync(home, { recursive: true, force: true });
});

const handshake = [
  { jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'e2e', version: '1' } } },
  { jsonrpc: '2.0', method: 'notifications/initialized' },
];
const ping = (id) => `${JSON.stringify({ jsonrpc: '2.0', id, method: 'ping' })}\n`;
const emptyArrays = `{"jsonrpc":"2.0","id":2,"method":"ping","params":{"a":[${'[],'.repeat(4 * MIB - 1)}[]]}}\n`;

// Runs `qorm mcp stdio` on one CPU (so its pools are one thread each
// whatever the machine) under an address-space limit of `mib` MiB, with
// `input` as its whole standard input; no tracker is asked for anything.
function runLimited(mib, input) {
  const child = spawn('prlimit', [`--as=${mib * MIB}`, 'taskset', '-c', oneCpu(), binary, 'mcp', 'stdio'], {
    env: stdioEnvironment(home, 'http://127.0.0.1:9'),
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stdout.on('data', (chunk) => { out += chunk; });
  child.stderr.on('data', (chunk) => { err += chunk; });
  // Gone before it read everything: what it says and its status tell why.
  child.stdin.on('error', () => {});
  child.stdin.end(input);
  return new Promise((resolve) => child.once('close', (code, signal) => resolve({
    code, signal, err, answers: out.split('\n').filter(Boolean).map((line) => JSON.parse(line)),
  })));
}

test('a 16 MiB message of empty arrays then a ping, at each limit: both answered, exit 0', { skip: sanitized &&
  'the sanitizer reserves terabytes of address space for its shadow: run against the release build' }, async () => {
  const input = handshake.map((m) => `${JSON.stringify(m)}\n`).join('') + emptyArrays + ping(3);
  for (const mib of [128, 160, 200, 256, 320]) {
    const run = await runLimited(mib, input);
    const label = `${mib} MiB: ${JSON.stringify(run.answers).slice(0, 400)}\n${run.err}`;
    assert.deepEqual({ code: run.code, signal: run.signal }, { code: 0, signal: null }, label);
    const [init, message, last, ...more] = run.answers;
    assert.equal(init.id, 0, label);
    assert.deepEqual(more, [], label);
    // Its id is known once it is parsed: unparsed, it is answered with none.
    if (message.id === 2) {
      assert.deepEqual(message.result, {}, label);
    } else {
      assert.deepEqual(message, { jsonrpc: '2.0', id: null,
        error: { code: -32603, message: 'Internal error: no memory for the message' } }, label);
    }
    assert.deepEqual(last, { jsonrpc: '2.0', id: 3, result: {} }, label);
  }
});

test('started with too little room for its threads: a sentence and exit 1, never a signal', { skip: sanitized &&
  'the sanitizer reserves terabytes of address space for its shadow: run against the release build' }, async () => {
  const input = handshake.map((m) => `${JSON.stringify(m)}\n`).join('') + ping(3);
  const sentences = new Set();
  // On one CPU, from just past where its libraries all map to where its
  // threads start: it has room for its first threads and not for the
  // transport's (96 MiB here).
  for (let mib = 80; mib <= 100; mib += 4) {
    const run = await runLimited(mib, input);
    const label = `${mib} MiB: ${JSON.stringify(run.answers)}\n${run.err}`;
    assert.equal(run.signal, null, label);
    assert.doesNotMatch(run.err, /terminate called/, label);
    if (run.code === 0) {
      assert.deepEqual(run.answers.map((a) => a.id), [0, 3], label);
      continue;
    }
    assert.equal(run.code, 1, label);
    assert.deepEqual(run.answers, [], label);
    const sentence = /^Error: (\S.*)$/m.exec(run.err);
    assert.ok(sentence, label);
    sentences.add(sentence[1]);
  }
  assert.ok(sentences.has('cannot start the threads that read and write standard I/O'), [...sentences].join('\n'));
});
