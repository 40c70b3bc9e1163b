// Plain-HTTP MCP messages for the hosted benchmarks: a POST as the SDK
// client sends it, and the JSON-RPC answer of a reply (JSON or event stream).
import { readFileSync } from 'node:fs';
import { request } from 'node:http';

export function post(agent, url, token, session, message) {
  const body = JSON.stringify(message);
  const headers = {
    authorization: `Bearer ${token}`,
    'content-type': 'application/json',
    accept: 'application/json, text/event-stream',
    'content-length': Buffer.byteLength(body),
  };
  if (session) headers['mcp-session-id'] = session;
  return exchange(agent, url, 'POST', headers, body);
}

export function exchange(agent, url, method, headers, body) {
  return new Promise((resolve, reject) => {
    const req = request(url, { method, agent, headers }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString() }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

// The JSON-RPC answer of a reply, whether sent as JSON or as an event stream.
export function answer(reply) {
  if (reply.status !== 200) throw new Error(`answered ${reply.status}: ${reply.text.slice(0, 200)}`);
  const text = (reply.headers['content-type'] ?? '').startsWith('text/event-stream')
    ? reply.text.split('\n').filter((l) => l.startsWith('data:')).map((l) => l.slice(5)).join('')
    : reply.text;
  const message = JSON.parse(text);
  if (message.error) throw new Error(`JSON-RPC error ${message.error.code}: ${message.error.message}`);
  if (message.result?.isError) throw new Error(`tool error: ${JSON.stringify(message.result.content)}`);
  return message;
}

// initialize and notifications/initialized; the session's id.
export async function openSession(agent, url, token) {
  const init = await post(agent, url, token, undefined, {
    jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } },
  });
  answer(init);
  const sid = init.headers['mcp-session-id'];
  const note = await post(agent, url, token, sid, { jsonrpc: '2.0', method: 'notifications/initialized' });
  if (note.status !== 202) throw new Error(`notifications/initialized answered ${note.status}`);
  return sid;
}

export function closeSession(agent, url, token, sid) {
  return exchange(agent, url, 'DELETE', { authorization: `Bearer ${token}`, 'mcp-session-id': sid });
}

export function peakRss(pid) {
  return statusKib(pid, 'VmHWM:') / 1024;  // MiB
}

export function rss(pid) {
  return statusKib(pid, 'VmRSS:') / 1024;  // MiB
}

function statusKib(pid, field) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(field));
  return Number(line.split(/\s+/)[1]);
}
