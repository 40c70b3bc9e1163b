// The built `qorm mcp serve` gives back the work memory of its password
// hashes: each sign-up hashes with Argon2id in 19 MiB, and what 20 of them
// at once took goes back to the system when they are done.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { browser, resident, residentPeak, settledResident, signUp, startService, stopService } from './serve.mjs';

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-memory-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

test('after 20 parallel sign-ups the service is back within 24 MiB of its resident memory before them', async (t) => {
  const service = await startService(dir, 'signups');
  try {
    const pid = service.child.pid;
    const start = await settledResident(pid);
    const peak = residentPeak(pid);
    await Promise.all(Array.from({ length: 20 }, (_, i) => signUp(browser(service.base), `m${i}@example.test`)));
    const highest = peak.stop();
    const end = await settledResident(pid);
    const figures = `before ${start} KiB, after ${end} KiB, peak ${highest} KiB`;
    t.diagnostic(figures);
    // The hashes did run in that memory at once: at least one's worth was resident.
    assert.ok(highest - start >= 19 * 1024, figures);
    // Under AddressSanitizer too: work memory taken through malloc would
    // stay in its quarantine (268 MiB more).
    assert.ok(end - start < 24 * 1024, figures);
  } finally {
    await stopService(service);
  }
});
