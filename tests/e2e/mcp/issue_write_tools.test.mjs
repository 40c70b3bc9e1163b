// The issue write, link, planning and attachment tools through the official
// MCP SDK client, against two small scripted HTTP servers: the tracker and
// another origin that serves a file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const binary = process.env.QORM_BINARY;
if (!binary) throw new Error('QORM_BINARY must name the built qorm');

const LIMIT = 26214400;
const DEPEND = { name: 'Depend', sourceToTarget: 'is required for', targetToSource: 'depends on', directed: true };
const SLOTS = [
  { id: 's-out', direction: 'OUTWARD', linkType: DEPEND, issues: [] },
  { id: 's-in', direction: 'INWARD', linkType: DEPEND, issues: [{ idReadable: 'C-3', summary: 'c' }] },
];
const ATTACHMENT = { id: '9-1', name: 'z.bin', url: '/api/files/9-1', size: 0, mimeType: 'application/octet-stream',
  created: 1, author: { login: 'ann', fullName: 'Ann' } };

let tracker;
let files;
let trackerUrl;
let filesUrl;
let home;
let requests = [];
let fileRequests = [];

function reply(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
  res.end(body);
}

function route(req, path) {
  if (req.method === 'GET' && path === '/api/issues') {
    return [200, [{ idReadable: 'A-1', summary: 'one', customFields: [] }, { idReadable: 'A-2', summary: 'two', customFields: [] }]];
  }
  if (req.method === 'GET' && path === '/api/issues/A-1/sprints') return [200, []];
  if (req.method === 'GET' && path === '/api/issues/A-2/sprints') return [200, [{ id: '1', name: 'S1' }]];
  if (req.method === 'GET' && path === '/api/issues/A-1/links') return [200, SLOTS];
  if (req.method === 'GET' && path === '/api/issues/A-1/attachments') {
    return [200, [{ ...ATTACHMENT, id: '9-2', name: 'a.bin', url: `${filesUrl}/files/a.bin`, size: 2 }]];
  }
  if (req.method === 'POST' && path === '/api/issues/A-1/attachments') return [200, [ATTACHMENT]];
  if (req.method === 'POST') return [200, {}];
  return [404, { error: 'not scripted' }];
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'qorm-issue-tools-'));
  tracker = createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      requests.push({
        line: `${req.method} ${req.url}`,
        // A large upload is kept as its length and its opening, where the part's header stands.
        body: body.length > 4096 ? { length: body.length, head: body.subarray(0, 512).toString('latin1') } : body.toString(),
      });
      const [status, value] = route(req, req.url.split('?')[0]);
      reply(res, status, value);
    });
  });
  files = createServer((req, res) => {
    fileRequests.push({ line: `${req.method} ${req.url}`, authorization: req.headers.authorization });
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': 2 });
    res.end('hi');
  });
  await new Promise((resolve) => tracker.listen(0, '127.0.0.1', resolve));
  await new Promise((resolve) => files.listen(0, '127.0.0.1', resolve));
  trackerUrl = `http://127.0.0.1:${tracker.address().port}`;
  // Another origin: the same host under another port.
  filesUrl = `http://127.0.0.1:${files.address().port}`;
});

after(async () => {
  await new Promise((resolve) => tracker.close(resolve));
  await new Promise((resolve) => files.close(resolve));
  rmSync(home, { recursive: true, force: true });
});

async function connect() {
  const transport = new StdioClientTransport({
    command: binary,
    args: ['mcp', 'stdio'],
    env: {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      HOME: home,
      TMPDIR: home,
      XDG_CONFIG_HOME: join(home, 'config'),
      YOUTRACK_BASE_URL: trackerUrl,
      YOUTRACK_TOKEN: 'perm:test-token',
      ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? 'detect_leaks=1',
      UBSAN_OPTIONS: process.env.UBSAN_OPTIONS ?? 'halt_on_error=1',
    },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'qorm-issue-tools', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

const pretty = (value) => JSON.stringify(value, null, 2);
const zeros = (size) => Buffer.alloc(size).toString('base64');

const CASES = [
  {
    tool: 'search_issues', args: { query: 'a b' }, exact: true,
    requests: [
      'GET /api/issues?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name)),'
        + 'assignee(fullName,login)&query=a%20b',
      'GET /api/issues/A-1/sprints?fields=id,name',
      'GET /api/issues/A-2/sprints?fields=id,name',
    ],
  },
  {
    tool: 'create_issue', args: { project_short_name: 'PROJ', summary: '  ' },
    requests: [], error: { code: -32603, message: 'summary is required' },
  },
  {
    tool: 'link_issues', args: { issue_id: 'A-1', link_type: ' DEPENDS ON ', target_issue_id: 'B-2' },
    requests: ['GET /api/issues/A-1/links', 'POST /api/issues/A-1/links/s-in/issues', 'GET /api/issues/A-1/links'],
    bodies: ['', '{"idReadable":"B-2"}', ''],
    text: pretty({ ok: true, issue_id: 'A-1', link_type: ' DEPENDS ON ', target_issue_id: 'B-2',
      linkedIssueCounts: { 'depends on': 1 } }),
  },
  {
    tool: 'set_issue_schedule', args: { issue_id: 'A-1', estimation_minutes: 90 },
    requests: ['POST /api/commands'], bodies: ['{"query":"Estimation 90m","issues":[{"idReadable":"A-1"}]}'],
    text: pretty({ ok: true, issue_id: 'A-1', applied: { Estimation: '90m' } }),
  },
  {
    tool: 'add_issue_attachment', args: { issue_id: 'A-1', content: zeros(LIMIT + 1), filename: 'z.bin' },
    requests: [], error: { code: -32602, message: `attachment is ${LIMIT + 1} bytes, which exceeds the ${LIMIT}-byte limit` },
  },
];

test('each tool sends its requests and answers its text', async () => {
  const client = await connect();
  try {
    for (const c of CASES) {
      requests = [];
      const label = c.tool;
      if (c.error) {
        await assert.rejects(client.callTool({ name: c.tool, arguments: c.args }), (err) => {
          assert.equal(err.code, c.error.code, label);
          assert.ok(err.message.includes(c.error.message), `${label}: ${err.message}`);
          return true;
        });
      } else {
        const result = await client.callTool({ name: c.tool, arguments: c.args });
        if (c.text) assert.deepEqual(result.content, [{ type: 'text', text: c.text }], label);
      }
      // Whole targets where the case names its query, paths otherwise.
      assert.deepEqual(requests.map((r) => (c.exact ? r.line : r.line.split('?')[0])), c.requests, label);
      if (c.bodies) assert.deepEqual(requests.map((r) => r.body), c.bodies, label);
    }
  } finally {
    await client.close();
  }
});

test('a Base64 upload of exactly the limit reaches the tracker whole and leaves no folder', async () => {
  const client = await connect();
  try {
    requests = [];
    const result = await client.callTool({
      name: 'add_issue_attachment', arguments: { issue_id: 'A-1', content: zeros(LIMIT), filename: 'dir/z.bin' },
    });
    assert.deepEqual(result.content, [{ type: 'text', text: pretty([ATTACHMENT]) }]);
    assert.deepEqual(requests.map((r) => r.line.split('?')[0]), ['POST /api/issues/A-1/attachments']);
    assert.ok(requests[0].body.length > LIMIT, `multipart body of ${requests[0].body.length} bytes`);
    assert.match(requests[0].body.head, /name="file"; filename="z\.bin"\r\n\r\n/);
  } finally {
    await client.close();
  }
  assert.deepEqual(readdirSync(home).filter((name) => name.startsWith('tovask-attach-')), []);
});

test('a download from another origin goes without the token', async () => {
  const client = await connect();
  try {
    fileRequests = [];
    const result = await client.callTool({ name: 'get_issue_attachment', arguments: { issue_id: 'A-1', attachment_id: '9-2' } });
    assert.equal(JSON.parse(result.content[0].text).content_base64, 'aGk=');
    assert.deepEqual(fileRequests, [{ line: 'GET /files/a.bin', authorization: undefined }]);
  } finally {
    await client.close();
  }
});
