// Any number of SIGTERM, SIGINT and SIGHUP, in any order, end an idle
// `qorm mcp serve` with 0 after its drain, whenever the later ones come:
// every pair and every triple of them, sent back to back or a few
// milliseconds apart, so that the later ones land before the drain, during
// it and as the service winds down after it. Only the exit is asserted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { startService } from './serve.mjs';

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-signals-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

const names = ['SIGTERM', 'SIGINT', 'SIGHUP'];
const pairs = names.flatMap((a) => names.map((b) => [a, b]));
const triples = pairs.flatMap((pair) => names.map((c) => [...pair, c]));
// Milliseconds between one signal and the next; each is tried at once on a
// service of its own.
const gaps = [0, 1, 2, 5];

let started = 0;

// Starts a service, sends `signals` `gap` ms apart, and gives its exit.
async function stopWith(signals, gap) {
  const service = await startService(dir, `s${++started}`);
  try {
    for (const [i, name] of signals.entries()) {
      if (i > 0 && gap > 0) await sleep(gap);
      service.child.kill(name);
    }
    const { code, signal } = await service.exited;
    return { code, signal, stderr: service.stderr() };
  } finally {
    if (service.child.exitCode === null && service.child.signalCode === null) service.child.kill('SIGKILL');
    await service.exited;
  }
}

for (const signals of [...pairs, ...triples]) {
  test(`${signals.join(', ')} end an idle service with 0`, async () => {
    const exits = await Promise.all(gaps.map((gap) => stopWith(signals, gap)));
    exits.forEach(({ code, signal, stderr }, i) => {
      assert.deepEqual({ code, signal }, { code: 0, signal: null }, `${gaps[i]} ms apart:\n${stderr}`);
    });
  });
}
