// The loads of bench/held-connections, on raw connections (one a message):
//
//   calls URL TOKEN PID COUNT      one account's COUNT tools/call at once
//                                  (get_current_user, to a slow tracker): how
//                                  many were taken and answered, refused as
//                                  busy or closed unanswered, the service's
//                                  peak of descriptors (/proc/PID/fd), and
//                                  how many of 10 newcomers' /healthz, sent
//                                  while the calls run, were answered
//   dropped URL TOKEN PID COUNT    COUNT such calls whose clients close their
//                                  connections once the calls are in flight:
//                                  the descriptors the service holds beyond
//                                  its own before them, a second after
//   streams URL TOKEN PID ACCOUNTS PER PREFIX
//                                  ACCOUNTS accounts (tokens PREFIX1 ...)
//                                  each open PER sessions and a GET /mcp
//                                  stream on each: the streams opened, those
//                                  the service has not ended a second later,
//                                  and how many
//                                  of 10 newcomers' /healthz and of 10 calls
//                                  of the account of TOKEN were answered
//                                  while they are held
import { readdirSync } from 'node:fs';
import { connect } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

const [mode, base, token, pid, ...rest] = process.argv.slice(2);
const { hostname, port, host } = new URL(base);

function descriptors() {
  try {
    return readdirSync(`/proc/${pid}/fd`).length;
  } catch {
    return 0;  // the service is gone
  }
}

// A raw connection: what it received, whether it closed, and a promise of
// its close.
function open(bytes) {
  const socket = connect(Number(port), hostname);
  const state = { socket, text: '', closed: false };
  state.ended = new Promise((resolve) => socket.once('close', () => { state.closed = true; resolve(); }));
  socket.on('data', (chunk) => { state.text += chunk.toString('latin1'); });
  socket.on('error', () => {});
  socket.write(bytes);
  return state;
}

function post(message, bearer, session) {
  const body = JSON.stringify(message);
  return `POST /mcp HTTP/1.1\r\nHost: ${host}\r\nAuthorization: Bearer ${bearer}\r\n` +
    'Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n' +
    (session ? `Mcp-Session-Id: ${session}\r\nMcp-Protocol-Version: 2025-06-18\r\n` : '') +
    `Connection: close\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
}

async function exchange(bytes, limitMs = 30000) {
  const state = open(bytes);
  await Promise.race([state.ended, sleep(limitMs)]);
  state.socket.destroy();
  return state.text;
}

// A session of the account of `bearer`, initialised; its id or none.
async function session(bearer) {
  const init = await exchange(post({ jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } } },
  bearer));
  const id = /^mcp-session-id: (\S+)\r$/im.exec(init)?.[1];
  if (!id) return undefined;
  await exchange(post({ jsonrpc: '2.0', method: 'notifications/initialized' }, bearer, id));
  return id;
}

const callMessage = (id) => ({ jsonrpc: '2.0', id, method: 'tools/call',
  params: { name: 'get_current_user', arguments: {} } });

// Whether a newcomer's /healthz is answered within a second.
async function healthz() {
  const text = await exchange(`GET /healthz HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`, 1000);
  return text.startsWith('HTTP/1.1 200 ');
}

// Ten newcomers' /healthz, 300 ms apart: how many were answered.
async function newcomers() {
  const tries = Array.from({ length: 10 }, async (_, i) => {
    await sleep(300 * i);
    return healthz();
  });
  return (await Promise.all(tries)).filter(Boolean).length;
}

function kind(text) {
  if (text === '') return 'closed';
  if (/^HTTP\/1\.1 (429|503) /.test(text)) return 'refused';
  const data = /^data: (.*)$/m.exec(text);
  const message = data ? JSON.parse(data[1]) : undefined;
  if (message?.result && !message.result.isError) return 'answered';
  return 'other';
}

async function calls(count) {
  const id = await session(token);
  if (!id) throw new Error('no session');
  let peak = 0;
  const sampler = setInterval(() => { peak = Math.max(peak, descriptors()); }, 5);
  const sent = Array.from({ length: count }, (_, i) => open(post(callMessage(i + 1), token, id)));
  await sleep(500);
  const answered = await newcomers();
  await Promise.all(sent.map((s) => s.ended));
  clearInterval(sampler);
  const tally = { answered: 0, refused: 0, closed: 0, other: 0 };
  for (const s of sent) ++tally[kind(s.text)];
  console.log(`  ${count} calls at once: ${tally.answered} taken and answered, ${tally.refused} refused as busy, ` +
    `${tally.closed} closed unanswered, ${tally.other} other; peak ${peak} descriptors; ` +
    `newcomers' /healthz: ${answered} of 10 answered`);
}

async function dropped(count) {
  const id = await session(token);
  if (!id) throw new Error('no session');
  await sleep(200);
  const before = descriptors();
  const sent = Array.from({ length: count }, (_, i) => open(post(callMessage(i + 1), token, id)));
  await sleep(1000);
  const during = descriptors();
  for (const s of sent) s.socket.destroy();
  await sleep(1000);
  const after = descriptors();
  console.log(`  ${count} calls dropped once in flight: ${during - before} descriptors beyond the service's own ` +
    `while they ran, ${after - before} a second after their clients closed`);
}

async function streams(accounts, per, prefix) {
  const held = [];
  let opened = 0;
  let refused = 0;
  const openOne = async (bearer) => {
    const id = await session(bearer);
    if (!id) { ++refused; return; }
    const state = open(`GET /mcp HTTP/1.1\r\nHost: ${host}\r\nAuthorization: Bearer ${bearer}\r\n` +
      `Accept: text/event-stream\r\nMcp-Session-Id: ${id}\r\nMcp-Protocol-Version: 2025-06-18\r\n\r\n`);
    held.push(state);
    while (!state.closed && !state.text.includes('\r\n\r\n')) await sleep(10);
    if (state.text.startsWith('HTTP/1.1 200 ')) ++opened; else ++refused;
  };
  const work = [];
  for (let a = 1; a <= accounts; ++a) for (let s = 0; s < per; ++s) work.push(`${prefix}${a}`);
  // 64 at a time, as many clients opening theirs.
  await Promise.all(Array.from({ length: 64 }, async () => {
    while (work.length > 0) await openOne(work.pop());
  }));
  await sleep(1000);
  // A stream the service ended has sent its last chunk, or closed.
  const open_now = held.filter((s) => !s.closed && s.text.startsWith('HTTP/1.1 200 ') &&
    !s.text.includes('\r\n0\r\n\r\n')).length;
  const answered = await newcomers();
  const id = await session(token);
  let calledBack = 0;
  if (id) {
    for (let i = 0; i < 10; ++i) {
      if (kind(await exchange(post(callMessage(i + 1), token, id), 5000)) === 'answered') ++calledBack;
    }
  }
  console.log(`  ${accounts} accounts x ${per} streams: ${opened} opened, ${refused} refused, ` +
    `${open_now} still open a second later (${descriptors()} descriptors); newcomers' /healthz: ` +
    `${answered} of 10 answered; another account's calls: ${calledBack} of 10 answered`);
  for (const s of held) s.socket.destroy();
}

if (mode === 'calls') await calls(Number(rest[0]));
else if (mode === 'dropped') await dropped(Number(rest[0]));
else if (mode === 'streams') await streams(Number(rest[0]), Number(rest[1]), rest[2]);
else throw new Error(`unknown mode ${mode}`);
