// The built `qorm mcp serve` gives back the work memory of its password
// hashes: each sign-up hashes with Argon2id in 19 MiB, and what 20 of them
// at once took goes back to the system when they are done.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { browser, memory, signUp, startService, stopService } from './serve.mjs';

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
    const start = memory(service.child.pid);
    await Promise.all(Array.from({ length: 20 }, (_, i) => signUp(browser(service.base), `m${i}@example.test`)));
    const end = memory(service.child.pid);
    const figures = `before ${start.rss} KiB, after ${end.rss} KiB, peak ${end.peak} KiB`;
    t.diagnostic(figures);
    // The hashes did run in that memory at once: at least one's worth was resident.
    assert.ok(end.peak - start.rss >= 19 * 1024, figures);
    // AddressSanitizer's allocator keeps about 30 MiB of its own after the
    // first sign-ups, but its quarantine would also hold work memory taken
    // through malloc (268 MiB more): a looser bound still tells them apart.
    const sanitized = readFileSync(`/proc/${service.child.pid}/maps`, 'utf8').includes('/libasan.so');
    assert.ok(end.rss - start.rss < (sanitized ? 64 : 24) * 1024, figures);
  } finally {
    await stopService(service);
  }
});
