// User, work-item, article and sprint tools through the official MCP SDK
// client, against a small scripted tracker.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { assertToolAnswer, connectStdio } from './client.mjs';
import { replyJson, startScriptedServer } from './scripted_server.mjs';

const ANN = { id: '1-1', login: 'ann', fullName: 'Ann Lee', email: 'ann@example.test', banned: false };
const USER_FIELDS = 'fields=id,login,fullName,email,banned';

let tracker;
let requests = [];
let home;

// The tracker: Ann for every user read, an empty success for every write.
function serveTracker(req, res) {
  let body = '';
  req.on('data', (chunk) => { body += chunk; });
  req.on('end', () => {
    requests.push({ line: `${req.method} ${req.url}`, body });
    const path = req.url.split('?')[0];
    if (req.method === 'GET' && path === '/api/users') return replyJson(res, 200, [ANN]);
    if (req.method === 'GET' && path.startsWith('/api/users/')) return replyJson(res, 200, ANN);
    if (req.method === 'POST' || req.method === 'DELETE') return replyJson(res, 200, {});
    return replyJson(res, 404, { error: 'not scripted' });
  });
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'qorm-user-tools-'));
  tracker = await startScriptedServer(serveTracker);
});

after(async () => {
  await tracker.close();
  rmSync(home, { recursive: true, force: true });
});

const pretty = (value) => JSON.stringify(value, null, 2);

const CASES = [
  {
    tool: 'list_users', args: { top: 5, query: 'ann' },
    requests: [`GET /api/users?${USER_FIELDS}&$top=5&query=ann`], text: pretty([ANN]),
  },
  {
    tool: 'list_users', args: { query: 'john doe' },
    requests: [`GET /api/users?${USER_FIELDS}&$top=100&query=john%20doe`], text: pretty([ANN]),
  },
  {
    tool: 'list_users', args: { top: 0, query: '' },
    requests: [`GET /api/users?${USER_FIELDS}&$top=0`], text: pretty([ANN]),
  },
  { tool: 'get_current_user', args: {}, requests: [`GET /api/users/me?${USER_FIELDS}`], text: pretty(ANN) },
  {
    tool: 'get_user', args: { login: 'ann.lee+dev' },
    requests: [`GET /api/users/ann.lee%2Bdev?${USER_FIELDS}`], text: pretty(ANN),
  },
  {
    tool: 'add_work_item', args: { issue_id: 'A-1', minutes: 90, description: 'review' },
    requests: ['POST /api/issues/A-1/timeTracking/workItems?fields=date,duration(minutes),author(login),text'],
    bodies: ['{"duration":{"presentation":"90m"},"text":"review"}'],
    text: pretty({ ok: true, issue_id: 'A-1', minutes: 90 }),
  },
  {
    tool: 'add_work_item', args: { issue_id: 'A-1', minutes: 0, description: 'review' },
    requests: [], error: { code: -32603, message: 'minutes must be positive' },
  },
  {
    tool: 'delete_work_item', args: { issue_id: 'A-1', work_item_id: '7-2' },
    requests: ['DELETE /api/issues/A-1/timeTracking/workItems/7-2'],
    text: pretty({ ok: true, deleted_work_item_id: '7-2' }),
  },
  {
    tool: 'delete_article', args: { id: 'KB-A-3' },
    requests: ['DELETE /api/articles/KB-A-3'], text: pretty({ ok: true, deleted_article_id: 'KB-A-3' }),
  },
  {
    tool: 'update_article', args: { id: 'KB-A-3' }, requests: [],
    error: { code: -32603, message: 'nothing to update: pass at least one of summary, content' },
  },
  {
    tool: 'set_issue_sprint', args: { issue_id: 'A-1', board_name: 'Main ', sprint_name: 'S1' },
    requests: ['POST /api/commands'],
    text: pretty({ ok: true, issue_id: 'A-1', board: 'Main ', sprint: 'S1' }),
  },
  {
    tool: 'set_issue_sprint', args: { issue_id: 'A-1', board_name: ' ', sprint_name: 'S1' },
    requests: [], error: { code: -32603, message: 'board name is required' },
  },
];

test('each tool sends its requests and answers its text', async () => {
  const { client } = await connectStdio({ home, trackerUrl: tracker.url });
  try {
    for (const c of CASES) {
      requests = [];
      const label = `${c.tool} ${JSON.stringify(c.args)}`;
      if (process.env.QORM_E2E_TRACE) console.error(label);
      await assertToolAnswer(client, c, label);
      assert.deepEqual(requests.map((r) => r.line), c.requests, label);
      if (c.bodies) assert.deepEqual(requests.map((r) => r.body), c.bodies, label);
    }
  } finally {
    await client.close();
  }
});
