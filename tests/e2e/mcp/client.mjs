// The official MCP SDK client against the built qorm, shared by the suites
// of this folder: connect over standard I/O or streamable HTTP, and check a
// tool call's answer.
//
//   import { assertToolAnswer, connectStdio } from './client.mjs';
//   const { client, raw, exited, stderr } = await connectStdio({ home, trackerUrl });
//   try {
//     await assertToolAnswer(client, { tool: 'get_user', args: { login: 'ann' }, text: '...' }, 'get_user');
//   } finally {
//     await client.close();
//   }
//
//   const { client, transport } = await connectHttp(service.base, token);  // service: startService of serve.mjs
//
// QORM_E2E_TRACE=1 copies the server's standard error to the suite's.
import assert from 'node:assert/strict';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { binary, environment } from './serve.mjs';

const CLIENT_INFO = { name: 'qorm-e2e', version: '1.0.0' };

// The environment of `qorm mcp stdio` in a temporary `home`, pointed at the
// tracker at `trackerUrl`; `extra` adds or overrides variables.
export function stdioEnvironment(home, trackerUrl, extra = {}) {
  return environment(home, {
    XDG_CONFIG_HOME: join(home, 'config'),
    YOUTRACK_BASE_URL: trackerUrl,
    YOUTRACK_TOKEN: 'perm:test-token',
    ...extra,
  });
}

// Starts `qorm [args] mcp stdio` and connects a client to it. `raw` keeps
// every message the server sent, as parsed from its line; `exited` settles
// with the process's { code, signal }; `stderr()` is what it wrote so far;
// `pid` is the process's.
export async function connectStdio({ home, trackerUrl, args = [], env = {} }) {
  const transport = new StdioClientTransport({
    command: binary,
    args: [...args, 'mcp', 'stdio'],
    env: stdioEnvironment(home, trackerUrl, env),
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.on('data', (chunk) => {
    stderr += chunk;
    if (process.env.QORM_E2E_TRACE) process.stderr.write(chunk);
  });
  const client = new Client(CLIENT_INFO);
  const raw = [];
  const connected = client.connect(transport);
  const inner = transport.onmessage;
  transport.onmessage = (message) => { raw.push(message); inner?.(message); };
  await connected;
  const child = transport._process;
  const exited = new Promise((resolve) => child.once('close', (code, signal) => resolve({ code, signal })));
  return { client, raw, exited, stderr: () => stderr, pid: child.pid };
}

// Connects a client to `/mcp` of the service at `base` with a bearer token;
// `fetch` in place of the global one.
export async function connectHttp(base, token, { fetch } = {}) {
  const transport = new StreamableHTTPClientTransport(new URL(`${base}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
    fetch,
  });
  const client = new Client(CLIENT_INFO);
  await client.connect(transport);
  return { client, transport };
}

// Calls `c.tool` with `c.args` and checks the answer: with `c.error`, a
// refusal with its code whose message holds its message; otherwise, with
// `c.text`, a result of that one text.
export async function assertToolAnswer(client, c, label) {
  if (c.error) {
    await assert.rejects(client.callTool({ name: c.tool, arguments: c.args }), (err) => {
      assert.equal(err.code, c.error.code, label);
      assert.ok(err.message.includes(c.error.message), `${label}: ${err.message}`);
      return true;
    });
    return;
  }
  const result = await client.callTool({ name: c.tool, arguments: c.args });
  if (c.text !== undefined) assert.deepEqual(result.content, [{ type: 'text', text: c.text }], label);
}
