// The issue read tools over stdio against a scripted tracker.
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

let tracker;
let trackerUrl;
let home;
const requests = [];
// Path prefix (without query) to [status, body].
const replies = new Map();

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'qorm-mcp-issues-'));
  tracker = createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`);
    const [status, value] = replies.get(req.url.split('?')[0]) ?? [404, { error: 'not scripted' }];
    const body = JSON.stringify(value);
    res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
    res.end(body);
  });
  await new Promise((resolve) => tracker.listen(0, '127.0.0.1', resolve));
  trackerUrl = `http://127.0.0.1:${tracker.address().port}`;
});

after(async () => {
  await new Promise((resolve) => tracker.close(resolve));
  rmSync(home, { recursive: true, force: true });
});

async function withClient(run) {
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
  const client = new Client({ name: 'qorm-e2e', version: '1.0.0' });
  await client.connect(transport);
  try {
    return await run(client);
  } finally {
    await client.close();
  }
}

test('a failed search is an internal error carrying the tracker text', async () => {
  requests.length = 0;
  replies.clear();
  await withClient(async (client) => {
    await assert.rejects(client.callTool({ name: 'search_issues', arguments: { top: 0, skip: 10 } }),
      (error) => error.code === -32603 && /HTTP 404 from /.test(error.message));
  });
  assert.match(requests[0], /&query=&\$top=0&\$skip=10$/);
});
