// The issue read tools over stdio against a scripted tracker.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { connectStdio } from './client.mjs';
import { replyJson, startScriptedServer } from './scripted_server.mjs';

let tracker;
let home;
const requests = [];
// Path prefix (without query) to [status, body].
const replies = new Map();

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'qorm-mcp-issues-'));
  tracker = await startScriptedServer((req, res) => {
    requests.push(`${req.method} ${req.url}`);
    const [status, value] = replies.get(req.url.split('?')[0]) ?? [404, { error: 'not scripted' }];
    replyJson(res, status, value);
  });
});

after(async () => {
  await tracker.close();
  rmSync(home, { recursive: true, force: true });
});

test('a failed search is an internal error carrying the tracker text', async () => {
  requests.length = 0;
  replies.clear();
  const { client } = await connectStdio({ home, trackerUrl: tracker.url });
  try {
    await assert.rejects(client.callTool({ name: 'search_issues', arguments: { top: 0, skip: 10 } }),
      (error) => error.code === -32603 && /HTTP 404 from /.test(error.message));
  } finally {
    await client.close();
  }
  assert.match(requests[0], /&query=&\$top=0&\$skip=10$/);
});
