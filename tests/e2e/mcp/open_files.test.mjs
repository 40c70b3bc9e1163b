// `qorm mcp serve` under an open-file limit of 256, with many tool calls in
// flight against a tracker that takes its time (the load of
// bench/open-files): the service's own bounds keep it off the limit. Past
// its default connection bound a new connection is closed at once,
// unanswered, and the load sends it again, so every tool call gets the
// tool's result in the end, and the service never runs out of descriptors
// on the way.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { TRACKER_TOKEN, browser, seedAccessToken, signUp, startService, startTracker, stopService } from './serve.mjs';

const OPEN_FILES = 256;
const CLIENTS = 48;
const CALLS_PER_CLIENT = 2;

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-open-files-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

test(`under an open-file limit of ${OPEN_FILES}, ${CLIENTS} clients with ${CALLS_PER_CLIENT} tool calls each at ` +
  'once all get the tool\'s result, and the service never runs out of descriptors', async (t) => {
  const tracker = await startTracker({ delayMs: 200 });
  const service = await startService(dir, 'open-files', { PELLOX_ALLOW_PRIVATE_UPSTREAMS: '1' }, undefined,
    { openFiles: OPEN_FILES });
  try {
    const browse = browser(service.base);
    await signUp(browse, 'files@example.test');
    const connected = await browse('/instance', { base_url: tracker.base, token: TRACKER_TOKEN, label: 'fake' });
    assert.match(connected.body, /Saved and connected as wanda/);
    const token = seedAccessToken(service.database, 'files@example.test');

    const driver = fileURLToPath(new URL('../../../bench/open_files_load.mjs', import.meta.url));
    const { stdout } = await promisify(execFile)(process.execPath,
      [driver, service.base, token, String(service.child.pid), String(CLIENTS), String(CALLS_PER_CLIENT), '1'],
      { timeout: 120000 });
    t.diagnostic(stdout.trim());
    const figures = /(\d+) calls: (\d+) answered, (\d+) failed.*; peak (\d+) descriptors/.exec(stdout);
    assert.ok(figures, stdout);
    const [, calls, answered, failed, peak] = figures.map(Number);
    const all = CLIENTS * CALLS_PER_CLIENT;
    assert.deepEqual({ calls, answered, failed }, { calls: all, answered: all, failed: 0 }, stdout);
    assert.ok(peak < OPEN_FILES, stdout);
    assert.doesNotMatch(service.stderr(), /out of file descriptors/);
  } finally {
    await stopService(service);
    await tracker.stop();
  }
});
