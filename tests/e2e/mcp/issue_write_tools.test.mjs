// The issue write, link, planning and attachment tools through the official
// MCP SDK client, against two small scripted HTTP servers: the tracker and
// another origin that serves a file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { assertToolAnswer, connectStdio } from './client.mjs';
import { replyJson, startScriptedServer } from './scripted_server.mjs';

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
let home;
let requests = [];
let fileRequests = [];

function route(req, path) {
  if (req.method === 'GET' && path === '/api/issues') {
    return [200, [{ idReadable: 'A-1', summary: 'one', customFields: [] }, { idReadable: 'A-2', summary: 'two', customFields: [] }]];
  }
  if (req.method === 'GET' && path === '/api/issues/A-1/sprints') return [200, []];
  if (req.method === 'GET' && path === '/api/issues/A-2/sprints') return [200, [{ id: '1', name: 'S1' }]];
  if (req.method === 'GET' && path === '/api/issues/A-1/links') return [200, SLOTS];
  if (req.method === 'GET' && path === '/api/issues/A-1/attachments') {
    return [200, [{ ...ATTACHMENT, id: '9-2', name: 'a.bin', url: `${files.url}/files/a.bin`, size: 2 }]];
  }
  if (req.method === 'POST' && path === '/api/issues/A-1/attachments') return [200, [ATTACHMENT]];
  if (req.method === 'POST') return [200, {}];
  return [404, { error: 'not scripted' }];
}

before(async () => {
  // Also the server's TMPDIR, so that the folders of Base64 uploads can be checked.
  home = mkdtempSync(join(tmpdir(), 'qorm-issue-tools-'));
  tracker = await startScriptedServer((req, res) => {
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
      replyJson(res, status, value);
    });
  });
  // Another origin: the same host under another port.
  files = await startScriptedServer((req, res) => {
    fileRequests.push({ line: `${req.method} ${req.url}`, authorization: req.headers.authorization });
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': 2 });
    res.end('hi');
  });
});

after(async () => {
  await tracker.close();
  await files.close();
  rmSync(home, { recursive: true, force: true });
});

const pretty = (value) => JSON.stringify(value, null, 2);
const zeros = (size) => Buffer.alloc(size).toString('base64');

const CASES = [
  {
    tool: 'search_issues', args: { query: 'a b' }, exact: true,
    requests: [
      'GET /api/issues?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name)),'
        + 'assignee(fullName,login)&query=a%20b',
      'GET /api/issues/A-1/sprints?fields=id,name&$top=100&$skip=0',
      'GET /api/issues/A-2/sprints?fields=id,name&$top=100&$skip=0',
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
  const { client } = await connectStdio({ home, trackerUrl: tracker.url, env: { TMPDIR: home } });
  try {
    for (const c of CASES) {
      requests = [];
      const label = c.tool;
      await assertToolAnswer(client, c, label);
      // Whole targets where the case names its query, paths otherwise.
      assert.deepEqual(requests.map((r) => (c.exact ? r.line : r.line.split('?')[0])), c.requests, label);
      if (c.bodies) assert.deepEqual(requests.map((r) => r.body), c.bodies, label);
    }
  } finally {
    await client.close();
  }
});

test('a Base64 upload of exactly the limit reaches the tracker whole and leaves no folder', async () => {
  const { client } = await connectStdio({ home, trackerUrl: tracker.url, env: { TMPDIR: home } });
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
  const { client } = await connectStdio({ home, trackerUrl: tracker.url, env: { TMPDIR: home } });
  try {
    fileRequests = [];
    const result = await client.callTool({ name: 'get_issue_attachment', arguments: { issue_id: 'A-1', attachment_id: '9-2' } });
    assert.equal(JSON.parse(result.content[0].text).content_base64, 'aGk=');
    assert.deepEqual(fileRequests, [{ line: 'GET /files/a.bin', authorization: undefined }]);
  } finally {
    await client.close();
  }
});
