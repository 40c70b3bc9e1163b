// The built `qorm mcp serve` gives back the work memory of its password
// hashes: each sign-up hashes with Argon2id in 19 MiB, and what 20 of them
// at once took goes back to the system when they are done. Run alone with
// the other suites that bound memory, and measured so that a starved
// machine only slows the verdict: the sign-ups are all answered (so no hash
// is running), and the service's heap keeps no freed blocks of its own (the
// sanitizer's quarantine would hold every sign-up's, retries included).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  browser, resident, residentPeak, sanitizerLiveOnly, settledResident, signUp, startService, stopService,
} from './serve.mjs';

const BOUND_KIB = 24 * 1024;

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-memory-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

test('after 20 parallel sign-ups the service is back within 24 MiB of its resident memory before them', async (t) => {
  const service = await startService(dir, 'signups', sanitizerLiveOnly);
  try {
    const pid = service.child.pid;
    const start = await settledResident(pid);
    const peak = residentPeak(pid);
    await Promise.all(Array.from({ length: 20 }, (_, i) => signUp(browser(service.base), `m${i}@example.test`)));
    const highest = peak.stop();
    // Every hash is over; what the heap frees it gives back over a second or
    // so. The wait only bounds a failure: memory kept stays.
    let end = resident(pid);
    for (const giveUp = Date.now() + 60_000; end - start >= BOUND_KIB && Date.now() < giveUp; end = resident(pid)) {
      await sleep(200);
    }
    const figures = `before ${start} KiB, after ${end} KiB, peak ${highest} KiB`;
    t.diagnostic(figures);
    // The hashes did run in that memory at once: at least one's worth was resident.
    assert.ok(highest - start >= 19 * 1024, figures);
    assert.ok(end - start < BOUND_KIB, figures);
  } finally {
    await stopService(service);
  }
});
