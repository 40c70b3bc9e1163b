// The reference server of bench/mcp-hosted, written the way the official
// TypeScript SDK shows it: an McpServer and a StreamableHTTPServerTransport
// per session, behind a bearer check against a table of SHA-256 token
// hashes, with one tool that forwards to the tracker.
//
//   node bench/mcp-reference/server.mjs TRACKER_URL TRACKER_TOKEN BEARER...
//     listens on 127.0.0.1 at a free port and prints "port N".
import { createHash, randomUUID } from 'node:crypto';
import { createServer } from 'node:http';

import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';

const [trackerUrl, trackerToken, ...bearers] = process.argv.slice(2);
const sha256 = (text) => createHash('sha256').update(text).digest('hex');
// token hash -> account
const tokens = new Map(bearers.map((bearer, i) => [sha256(bearer), { account: i + 1 }]));
const sessions = new Map();  // session id -> { transport, account }

function newServer() {
  const server = new McpServer({ name: 'reference', version: '1.0.0' });
  server.registerTool('get_current_user', { description: 'The signed-in user.' }, async () => {
    const res = await fetch(`${trackerUrl}/api/users/me?fields=id,login,fullName,email,banned`, {
      headers: { Accept: 'application/json', Authorization: `Bearer ${trackerToken}` },
    });
    if (!res.ok) throw new Error(`tracker answered ${res.status}`);
    return { content: [{ type: 'text', text: JSON.stringify(await res.json(), null, 2) }] };
  });
  return server;
}

function refuse(res, status, message) {
  const body = JSON.stringify({ jsonrpc: '2.0', error: { code: -32000, message }, id: null });
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
  res.end(body);
}

async function readJson(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  return chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : undefined;
}

const http = createServer(async (req, res) => {
  try {
    if (!req.url.startsWith('/mcp')) return refuse(res, 404, 'Not Found');
    const auth = req.headers.authorization ?? '';
    const entry = auth.startsWith('Bearer ') ? tokens.get(sha256(auth.slice(7))) : undefined;
    if (!entry) return refuse(res, 401, 'Unauthorized');
    const body = req.method === 'POST' ? await readJson(req) : undefined;
    const id = req.headers['mcp-session-id'];
    let session = id ? sessions.get(id) : undefined;
    if (id && (!session || session.account !== entry.account)) return refuse(res, 404, 'Session not found');
    if (!session) {
      if (req.method !== 'POST' || body?.method !== 'initialize') return refuse(res, 400, 'No session');
      const transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        onsessioninitialized: (sid) => sessions.set(sid, { transport, account: entry.account }),
      });
      transport.onclose = () => { if (transport.sessionId) sessions.delete(transport.sessionId); };
      await newServer().connect(transport);
      session = { transport, account: entry.account };
    }
    await session.transport.handleRequest(req, res, body);
  } catch (error) {
    if (!res.headersSent) refuse(res, 500, String(error?.message ?? error));
  }
});
http.keepAliveTimeout = 60_000;
http.listen(0, '127.0.0.1', () => console.log(`port ${http.address().port}`));
