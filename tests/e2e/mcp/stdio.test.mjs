// `qorm mcp stdio` driven by the official MCP TypeScript SDK, with a small
// HTTP server standing in for the tracker.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import Ajv2020 from 'ajv/dist/2020.js';

import { connectStdio, stdioEnvironment } from './client.mjs';
import { replyJson, startScriptedServer } from './scripted_server.mjs';
import { binary } from './serve.mjs';

const INSTRUCTIONS =
  'pellox server. Tools to search and manage issues (get/create/update/delete, apply commands to change ' +
  'state/assignee/priority/tags, activity history, custom fields, attachments (list/upload/download/delete), ' +
  'link types), comments, time-tracking work items, projects (states, VCS), knowledge base articles, agile ' +
  'boards and sprints, and users. Configured via YOUTRACK_BASE_URL and YOUTRACK_TOKEN.';

const TOOL_ORDER = [
  'add_comment', 'add_issue_attachment', 'add_work_item', 'apply_command', 'create_article', 'create_issue',
  'delete_article', 'delete_issue', 'delete_issue_attachment', 'delete_work_item', 'get_article',
  'get_current_user', 'get_issue', 'get_issue_activities', 'get_issue_attachment', 'get_issue_timeline',
  'get_project', 'get_user', 'link_issues', 'list_articles', 'list_boards', 'list_comments',
  'list_issue_attachments', 'list_issue_custom_fields', 'list_issue_links', 'list_link_types',
  'list_project_states', 'list_project_vcs_processors', 'list_projects', 'list_sprints', 'list_users',
  'list_work_items', 'remove_issue_link', 'search_issues', 'set_issue_schedule', 'set_issue_sprint',
  'update_article', 'update_issue',
];

const NO_CLIENT =
  'no MCP client is attached to stdin: the stdio transport reached EOF before receiving the JSON-RPC ' +
  '`initialize` request, so the handshake never began.';

let tracker;
const trackerRequests = [];
let home;

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'qorm-mcp-'));
  tracker = await startScriptedServer((req, res) => {
    trackerRequests.push(`${req.method} ${req.url}`);
    replyJson(res, 404, { error: 'not scripted' });
  });
});

after(async () => {
  await tracker.close();
  rmSync(home, { recursive: true, force: true });
});

function rawResult(raw, method, id) {
  const reply = raw.find((m) => m.id === id && ('result' in m || 'error' in m));
  assert.ok(reply, `no reply to ${method}`);
  return reply;
}

test('initialize answers the identity, the tools capability and the instructions', async () => {
  const { client, raw } = await connectStdio({ home, trackerUrl: tracker.url });
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'pellox', version: '0.2.2' });
    assert.equal(client.getInstructions(), INSTRUCTIONS);
    const init = raw[0].result;
    assert.deepEqual(Object.keys(init), ['protocolVersion', 'capabilities', 'serverInfo', 'instructions']);
    assert.deepEqual(init.capabilities, { tools: {} });
    assert.deepEqual(init.serverInfo, { name: 'pellox', version: '0.2.2' });
  } finally {
    await client.close();
  }
});

test('tools/list holds the 38 tools by name with exactly name, description and inputSchema', async () => {
  const { client, raw } = await connectStdio({ home, trackerUrl: tracker.url });
  try {
    const listed = await client.listTools();
    assert.deepEqual(listed.tools.map((t) => t.name), TOOL_ORDER);
    const reply = raw.find((m) => m.result && Array.isArray(m.result.tools));
    assert.deepEqual(Object.keys(reply.result), ['tools']);
    for (const tool of reply.result.tools) {
      assert.deepEqual(Object.keys(tool), ['name', 'description', 'inputSchema'], tool.name);
      assert.ok(tool.description.length > 0);
    }
    const byName = Object.fromEntries(reply.result.tools.map((t) => [t.name, t]));
    assert.equal(
      JSON.stringify(byName.get_issue_activities.inputSchema),
      JSON.stringify({
        $schema: 'https://json-schema.org/draft/2020-12/schema',
        required: ['issue_id'],
        type: 'object',
        properties: {
          issue_id: {
            description: 'Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.',
            type: 'string',
          },
          limit: {
            description: 'Maximum number of activity entries to return.',
            type: ['integer', 'null'],
            format: 'uint32',
            minimum: 0,
            default: null,
          },
        },
      }),
    );
    assert.equal(JSON.stringify(byName.list_projects.inputSchema),
      JSON.stringify({ $schema: 'https://json-schema.org/draft/2020-12/schema', type: 'object' }));
    assert.deepEqual(Object.keys(byName.search_issues.inputSchema), ['$schema', 'properties', 'type']);
  } finally {
    await client.close();
  }
});

test('every input schema is valid JSON Schema 2020-12 and accepts a well-formed call', async () => {
  const { client } = await connectStdio({ home, trackerUrl: tracker.url });
  try {
    const { tools } = await client.listTools();
    const ajv = new Ajv2020({ allowUnionTypes: true, validateFormats: false });
    for (const tool of tools) {
      assert.ok(ajv.validateSchema(tool.inputSchema), `${tool.name}: ${ajv.errorsText(ajv.errors)}`);
      const validate = ajv.compile(tool.inputSchema);
      const sample = Object.fromEntries((tool.inputSchema.required ?? []).map((name) => [
        name, tool.inputSchema.properties[name].type === 'integer' ? 30 : 'X-1']));
      assert.ok(validate(sample), `${tool.name}: ${ajv.errorsText(validate.errors)}`);
    }
  } finally {
    await client.close();
  }
});

test('arguments that do not read are a tool result flagged as an error', async () => {
  const { client } = await connectStdio({ home, trackerUrl: tracker.url });
  try {
    const result = await client.callTool({ name: 'get_issue', arguments: {} });
    assert.equal(result.isError, true);
    assert.deepEqual(result.content, [
      { type: 'text', text: 'failed to deserialize parameters: missing field `issue_id`' },
    ]);
    const wrong = await client.callTool({ name: 'search_issues', arguments: { top: '5' } });
    assert.equal(wrong.content[0].text, 'failed to deserialize parameters: invalid type: string "5", expected u32');
  } finally {
    await client.close();
  }
});

test('an unknown tool is refused with -32602 "tool not found"', async () => {
  const { client } = await connectStdio({ home, trackerUrl: tracker.url });
  try {
    await assert.rejects(client.callTool({ name: 'get_issues', arguments: {} }), (error) => {
      assert.equal(error.code, -32602);
      assert.match(error.message, /tool not found/);
      return true;
    });
  } finally {
    await client.close();
  }
});

test('closing the session ends the process with status 0 and no request to the tracker', async () => {
  trackerRequests.length = 0;
  const { client, exited } = await connectStdio({ home, trackerUrl: tracker.url });
  await client.listTools();
  await client.close();
  assert.deepEqual(await exited, { code: 0, signal: null });
  assert.deepEqual(trackerRequests, []);
});

test('free texts of the arguments never reach the logs, even at trace level', async () => {
  const { client, stderr, exited } = await connectStdio({ home, trackerUrl: tracker.url, args: ['-vvv'] });
  const calls = [
    ['create_issue', { project_short_name: 'PROJ', summary: 'SENTINEL-TITLE', description: 'SENTINEL-DESC' }],
    ['update_issue', { issue_id: 'PROJ-1', summary: 'SENTINEL-TITLE', description: 'SENTINEL-DESC' }],
    ['add_comment', { issue_id: 'PROJ-1', text: 'SENTINEL-COMMENT' }],
    ['add_work_item', { issue_id: 'PROJ-1', minutes: 5, description: 'SENTINEL-WORK' }],
    // Refused by the tool's own check, after the runner has logged the start.
    ['add_issue_attachment', { issue_id: 'PROJ-1', file_path: '/tmp/SENTINEL-PATH', content: 'U0VOVElORUw=' }, -32602],
    ['create_article', { project_short_name: 'PROJ', summary: 'SENTINEL-TITLE', content: 'SENTINEL-CONTENT' }],
    ['update_article', { id: 'PROJ-A-1', summary: 'SENTINEL-TITLE', content: 'SENTINEL-CONTENT' }],
  ];
  for (const [name, args, code = -32603] of calls) {
    await assert.rejects(client.callTool({ name, arguments: args }), (error) => error.code === code);
  }
  await client.close();
  await exited;
  const log = stderr();
  assert.equal(log.match(/tool call started/g)?.length, calls.length, log);
  assert.match(log, /has_description=true/);
  assert.match(log, /from_path=true from_content=true/);
  assert.doesNotMatch(log, /SENTINEL|U0VOVElORUw/);
});

test('standard input at its end logs the missing client and exits with status 1', () => {
  const run = spawnSync(binary, ['mcp', 'stdio'], {
    env: stdioEnvironment(home, tracker.url), input: '', encoding: 'utf8',
  });
  assert.equal(run.status, 1);
  assert.equal(run.stdout, '');
  assert.ok(run.stderr.includes(NO_CLIENT), run.stderr);
  assert.ok(run.stderr.includes('Error: connection closed: initialize request\n'), run.stderr);
});
