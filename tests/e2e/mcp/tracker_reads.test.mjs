// What a hosted tool call holds of its tracker's replies is charged like a
// request body: an account whose tracker's collection never ends gets a
// tool error once its calls hold their share of the body budget, the
// service's memory stays within the budget and its head room meanwhile,
// and /healthz and another account's calls are answered throughout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { connectHttp } from './client.mjs';
import { replyJson, startScriptedServer } from './scripted_server.mjs';
import {
  browser, resident, residentPeak, sanitizerLiveOnly, seedAccessToken, settledResident, signUp, startService,
  stopService,
} from './serve.mjs';

const MiB = 1024 * 1024;
// The smallest budget the service takes: an account's calls hold half of it.
const BUDGET_MIB = 172;

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-tracker-reads-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

const wanda = { id: '1-1', login: 'wanda', fullName: 'Wanda Fake', $type: 'Me' };
// A project's description of 8 KiB: a page of them is 800 KiB.
const description = 'd'.repeat(8 * 1024);

// A tracker that pages as YouTrack does, whose projects never end: every
// page full of new ones.
function endlessTracker() {
  return startScriptedServer((request, response) => {
    const url = new URL(request.url, 'http://tracker');
    if (url.pathname === '/api/users/me') return replyJson(response, 200, wanda);
    if (url.pathname !== '/api/admin/projects') return replyJson(response, 404, { error: 'not scripted' });
    const skip = Number(url.searchParams.get('$skip') ?? 0);
    const top = Number(url.searchParams.get('$top') ?? 42);
    const rows = Array.from({ length: top }, (_, i) => ({
      id: `0-${skip + i}`, shortName: `P${skip + i}`, name: `Project ${skip + i}`, description, archived: false,
      $type: 'Project',
    }));
    return replyJson(response, 200, rows);
  });
}

// An account with the tracker as its instance: its MCP client.
async function account(service, tracker, email) {
  const browse = browser(service.base);
  await signUp(browse, email);
  const connected = await browse('/instance', { base_url: tracker.url, token: 'perm:any', label: 'fake' });
  assert.match(connected.body, /Saved and connected as wanda/);
  return (await connectHttp(service.base, seedAccessToken(service.database, email))).client;
}

test('a call on a collection that never ends fails at its account\'s share, within the budget, while /healthz and ' +
  'another account are served', async (t) => {
  const tracker = await endlessTracker();
  const service = await startService(dir, 'endless', { PELLOX_ALLOW_PRIVATE_UPSTREAMS: '1', ...sanitizerLiveOnly },
    undefined, { more: ['--max-body-memory', String(BUDGET_MIB)] });
  try {
    const endless = await account(service, tracker, 'endless@example.test');
    const other = await account(service, tracker, 'other@example.test');
    const pid = service.child.pid;
    const idle = await settledResident(pid);
    const peak = residentPeak(pid);

    let done = false;
    const listed = endless.callTool({ name: 'list_projects', arguments: {} });
    listed.catch(() => {}).finally(() => { done = true; });
    // Answered throughout, one after another until the call has failed.
    let served = 0;
    while (!done) {
      const health = await fetch(`${service.base}/healthz`);
      assert.equal(await health.text(), 'ok');
      const me = await other.callTool({ name: 'get_current_user', arguments: {} });
      assert.notEqual(me.isError, true, JSON.stringify(me));
      assert.match(me.content[0].text, /wanda/);
      served += 1;
      await sleep(50);
    }
    await assert.rejects(listed, (error) => {
      assert.equal(error.code, -32603);
      assert.match(error.message, new RegExp(`the tracker's replies to this account's tool calls passed the ` +
        `${BUDGET_MIB / 2} MiB they may hold in memory at once; ask for less at a time$`));
      return true;
    });
    const highest = peak.stop();
    const figures = `RSS idle ${idle} KiB, peak ${highest} KiB (${((highest - idle) / 1024).toFixed(1)} MiB more); ` +
      `${served} rounds of /healthz and another account's call`;
    t.diagnostic(figures);
    assert.ok(served >= 1, figures);
    // The call held its pages as it read them: the charge is what it holds.
    assert.ok(highest - idle >= (BUDGET_MIB / 4) * 1024, figures);
    // Within the budget and its head room (and the few connections' heads).
    assert.ok(highest - idle <= (BUDGET_MIB + 32) * 1024, figures);

    // The service goes on for the account too.
    const again = await other.callTool({ name: 'get_current_user', arguments: {} });
    assert.notEqual(again.isError, true);
    await endless.close();
    await other.close();
    let back = resident(pid);
    for (let tries = 0; tries < 100 && back - idle >= 48 * 1024; tries++) {
      await sleep(100);
      back = resident(pid);
    }
    t.diagnostic(`RSS ${back} KiB once the call was over`);
    assert.ok(back - idle < 48 * 1024, `${figures}; after ${back} KiB`);
  } finally {
    await stopService(service);
    await tracker.close();
  }
});
