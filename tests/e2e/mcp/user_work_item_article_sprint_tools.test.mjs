// User, work-item, article and sprint tools through the official MCP SDK
// client, against a small scripted tracker.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const binary = process.env.QORM_BINARY;
if (!binary) throw new Error('QORM_BINARY must name the built qorm');

const ANN = { id: '1-1', login: 'ann', fullName: 'Ann Lee', email: 'ann@example.test', banned: false };
const USER_FIELDS = 'fields=id,login,fullName,email,banned';

let tracker;
let trackerUrl;
let requests = [];
let home;

function reply(res, status, value) {
  const body = value === undefined ? '' : JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
  res.end(body);
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'qorm-tools-b-'));
  tracker = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      requests.push({ line: `${req.method} ${req.url}`, body });
      const path = req.url.split('?')[0];
      if (req.method === 'GET' && path === '/api/users') return reply(res, 200, [ANN]);
      if (req.method === 'GET' && path.startsWith('/api/users/')) return reply(res, 200, ANN);
      if (req.method === 'POST' || req.method === 'DELETE') return reply(res, 200, {});
      return reply(res, 404, { error: 'not scripted' });
    });
  });
  await new Promise((resolve) => tracker.listen(0, '127.0.0.1', resolve));
  trackerUrl = `http://127.0.0.1:${tracker.address().port}`;
});

after(async () => {
  await new Promise((resolve) => tracker.close(resolve));
  rmSync(home, { recursive: true, force: true });
});

async function connect() {
  const transport = new StdioClientTransport({
    command: binary,
    args: ['mcp', 'stdio'],
    env: {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      HOME: home,
      XDG_CONFIG_HOME: join(home, 'config'),
      YOUTRACK_BASE_URL: trackerUrl,
      YOUTRACK_TOKEN: 'perm:test-token',
      ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? 'detect_leaks=1',
      UBSAN_OPTIONS: process.env.UBSAN_OPTIONS ?? 'halt_on_error=1',
    },
    stderr: 'pipe',
  });
  if (process.env.TOOLS_B_TRACE) transport.stderr.on('data', (d) => process.stderr.write(d));
  const client = new Client({ name: 'qorm-tools-b', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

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
  const client = await connect();
  try {
    for (const c of CASES) {
      requests = [];
      const label = `${c.tool} ${JSON.stringify(c.args)}`;
      if (process.env.TOOLS_B_TRACE) console.error(label);
      if (c.error) {
        await assert.rejects(client.callTool({ name: c.tool, arguments: c.args }), (err) => {
          assert.equal(err.code, c.error.code, label);
          assert.ok(err.message.includes(c.error.message), `${label}: ${err.message}`);
          return true;
        });
      } else {
        const result = await client.callTool({ name: c.tool, arguments: c.args });
        assert.deepEqual(result.content, [{ type: 'text', text: c.text }], label);
      }
      assert.deepEqual(requests.map((r) => r.line), c.requests, label);
      if (c.bodies) assert.deepEqual(requests.map((r) => r.body), c.bodies, label);
    }
  } finally {
    await client.close();
  }
});
