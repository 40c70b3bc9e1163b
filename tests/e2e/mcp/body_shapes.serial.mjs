// The load of bench/body-shapes against this service, scaled down: every
// request of every case (forms of many fields, messages of many arrays or
// of one string beside a ping, heads that get 431 and linger, browsers'
// heads beside held ones, long Origins, messages one after another or for
// a while, long ids and numbers, sign-ins with long passwords, tool calls
// of large arguments beside a ping) gets an answer of its kind, each at
// the budget its case names. The figures are reported, for the benchmark
// is where they are measured.
// Thousands of connections at full scale make it one of the suites that run
// alone (see tests/CMakeLists.txt).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { sanitizerLiveOnly, seedToken, startService, stopService } from './serve.mjs';

const driver = fileURLToPath(new URL('../../../bench/body_shapes.mjs', import.meta.url));

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-shapes-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

// The answers each case's requests may get, by group. A body, or what its
// parse builds, that the budget has no room for now is refused with 503,
// and what it builds past the whole budget with 413; a held head waits for
// its body ('held') unless the strangers' share is taken.
const answers = {
  'forms-login': { forms: ['422', '503'] },
  'forms-token': { forms: ['400', '503'] },
  'message-arrays': { messages: ['200', '413', '503'] },
  'message-arrays-at-once': { messages: ['200', '413', '503'] },
  'message-string': { messages: ['200'] },
  'ping-arrays': { messages: ['200', '413', '503'] },
  'ping-strings': { messages: ['200'] },
  lingering: { heads: ['431'] },
  'browser-heads': { held: ['held', '503'], posts: ['401'], get: ['200'] },
  origins: { heads: ['403'] },
  'origins-control': { heads: ['401'] },
  'arrays-in-turn': { messages: ['200', '413', '503'] },
  notifications: { messages: ['202', '413', '503'] },
  // Refused before the id is copied.
  'long-id': { messages: ['400'] },
  'long-id-at-once': { messages: ['400', '503'] },
  'ping-long-id': { messages: ['400'] },
  'long-float-at-once': { messages: ['200', '503'] },
  'forms-password': { forms: ['401', '503'] },
  'ping-known-tool': { messages: ['200 tool error', '413', '503'] },
  'ping-unknown-tool': { messages: ['200 JSON-RPC error -32602', '413', '503'] },
  'ping-task': { messages: ['200 JSON-RPC error -32602', '413', '503'] },
};

test('bench/body-shapes runs the cases checked here', () => {
  const listed = spawnSync(process.execPath, [driver, '--cases'], { encoding: 'utf8' });
  assert.deepEqual(listed.stdout.trim().split('\n'), Object.keys(answers));
});

for (const [name, allowed] of Object.entries(answers)) {
  test(`bench/body-shapes ${name}, scaled down: every request gets an answer of its kind`, async (t) => {
    // At the budget the case names, if any.
    const budget = spawnSync(process.execPath, [driver, '--budget', name], { encoding: 'utf8' }).stdout.trim();
    const service = await startService(dir, name, { ...sanitizerLiveOnly, ...(budget && { PELLOX_MAX_BODY_MEMORY: budget }) });
    const results = join(dir, `${name}.json`);
    try {
      const token = seedToken(service.database, `${name}@example.test`);
      const run = spawnSync(process.execPath, [driver, name, token, `qorm=${service.base}@${service.child.pid}`], {
        encoding: 'utf8', timeout: 120000,
        env: { ...process.env, BODY_SHAPES_SCALE: '0.05', RESULTS_FILE: results },
      });
      for (const line of run.stdout.trim().split('\n')) t.diagnostic(line.trim());
      assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
    } finally {
      await stopService(service);
    }
    const { answers: got } = JSON.parse(readFileSync(results, 'utf8'));
    assert.deepEqual(Object.keys(got), Object.keys(allowed));
    for (const [group, counts] of Object.entries(got)) {
      const others = Object.keys(counts).filter((status) => !allowed[group].includes(status));
      assert.deepEqual(others, [], `${group}: ${JSON.stringify(counts)}`);
    }
  });
}
