// The load of bench/open-files: CLIENTS clients at once, ROUNDS times, each
// opening an MCP session and sending CALLS `tools/call get_current_user` at
// once, every message on a connection of its own that closes after the
// answer. A connection the service closes unanswered (past its connection
// bound), and a call it refuses as busy (429 or 503, past what may be in
// flight), is sent again 20 ms later, and counted. Meanwhile the service's
// open descriptors (/proc/PID/fd) are sampled every 2 ms. Prints the calls,
// those answered with the tool's result and those that failed (with the
// first failure), the connections sent again and the peak of descriptors.
//
//   node bench/open_files_load.mjs URL TOKEN PID CLIENTS CALLS ROUNDS
import { readdirSync } from 'node:fs';
import { connect } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

const [base, token, pid, clientsArg, callsArg, roundsArg] = process.argv.slice(2);
const { hostname, port, host } = new URL(base);
const tally = { calls: 0, answered: 0, failed: 0, first: '', resent: 0, busy: 0 };

// What the service sent on a new connection until it closed it.
function exchange(bytes) {
  return new Promise((resolve) => {
    const socket = connect(Number(port), hostname);
    let text = '';
    socket.on('data', (chunk) => { text += chunk.toString('latin1'); });
    socket.on('error', () => {});
    socket.on('close', () => resolve(text));
    socket.write(bytes);
  });
}

async function send(message, session) {
  const body = JSON.stringify(message);
  const bytes = `POST /mcp HTTP/1.1\r\nHost: ${host}\r\nAuthorization: Bearer ${token}\r\n` +
    'Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n' +
    (session ? `Mcp-Session-Id: ${session}\r\nMcp-Protocol-Version: 2025-06-18\r\n` : '') +
    `Connection: close\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
  for (;;) {
    const text = await exchange(bytes);
    if (/^HTTP\/1\.1 (429|503) /.test(text)) {
      ++tally.busy;
    } else if (text !== '') {
      return text;
    } else {
      ++tally.resent;
    }
    await sleep(20);
  }
}

function failed(what) {
  if (tally.failed++ === 0) tally.first = what.replace(/\s+/g, ' ').slice(0, 300);
}

// The tool's result of one call, or why there is none.
async function call(session, id) {
  ++tally.calls;
  const text = await send({ jsonrpc: '2.0', id, method: 'tools/call',
    params: { name: 'get_current_user', arguments: {} } }, session);
  const data = /^data: (.*)$/m.exec(text);
  const message = data ? JSON.parse(data[1]) : undefined;
  if (!message?.result || message.result.isError) return failed(data ? data[1] : text);
  ++tally.answered;
}

async function client(calls) {
  const init = await send({ jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } } });
  const session = /^mcp-session-id: (\S+)\r$/im.exec(init)?.[1];
  if (!session) return failed(`initialize: ${init}`);
  const note = await send({ jsonrpc: '2.0', method: 'notifications/initialized' }, session);
  if (!note.startsWith('HTTP/1.1 202 ')) return failed(`notifications/initialized: ${note}`);
  await Promise.all(Array.from({ length: calls }, (_, i) => call(session, i + 1)));
}

let peak = 0;
const sample = () => {
  try {
    peak = Math.max(peak, readdirSync(`/proc/${pid}/fd`).length);
  } catch {
    // the service is gone
  }
};
const sampler = setInterval(sample, 2);
for (let round = 0; round < Number(roundsArg); ++round) {
  await Promise.all(Array.from({ length: Number(clientsArg) }, () => client(Number(callsArg))));
}
clearInterval(sampler);
sample();
console.log(`  ${tally.calls} calls: ${tally.answered} answered, ${tally.failed} failed` +
  `${tally.failed ? ` (first: ${tally.first})` : ''}; ${tally.resent} connections closed unanswered and ` +
  `${tally.busy} refused as busy, sent again; peak ${peak} descriptors`);
