// Raw HTTP/1.1 over a plain socket, for the suites that send what a
// well-behaved client never would.
import assert from 'node:assert/strict';
import { readdirSync, readlinkSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export { loopbackAddress, quiet, sendBody, tcpSockets } from '../../../bench/loopback.mjs';

// Sends `bytes` on a new connection and collects what comes back until the
// service closes it, or `limit` ms pass: the text received, whether it
// closed, and the connection's own port (what the service sees as its
// peer). A write the service no longer reads is not an error here.
export function rawExchange(base, bytes, { limit = 15000 } = {}) {
  const { port } = new URL(base);
  return new Promise((resolve) => {
    const socket = connect(Number(port), '127.0.0.1');
    let text = '';
    let localPort;
    socket.once('connect', () => { localPort = socket.localPort; });
    const timer = setTimeout(() => { socket.destroy(); resolve({ text, closed: false, localPort }); }, limit);
    socket.on('data', (chunk) => { text += chunk.toString('latin1'); });
    socket.on('error', () => {});
    socket.on('close', () => { clearTimeout(timer); resolve({ text, closed: true, localPort }); });
    socket.write(bytes);
  });
}

// A raw connection held open, from `localAddress` when given: what it has
// received, and whether the server closed it.
export function openHeld(base, localAddress) {
  const { port } = new URL(base);
  const socket = connect({ port: Number(port), host: '127.0.0.1', localAddress });
  const state = { socket, received: '', closed: false };
  state.ended = new Promise((resolve) => socket.once('close', () => { state.closed = true; resolve(); }));
  socket.on('data', (chunk) => { state.received += chunk; });
  socket.on('error', () => {});
  return new Promise((resolve) => socket.once('connect', () => resolve(state)));
}

// One keep-alive /healthz exchange on a held connection: its status line,
// or what came before the server closed it.
export async function healthz(held) {
  held.received = '';
  held.socket.write('GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
  while (!held.received.includes('\r\n\r\nok')) {
    if (held.closed) return held.received;
    await sleep(10);
  }
  return held.received.split('\r\n')[0];
}

// How many answers a reply holds.
export function statusLines(text) {
  return text.match(/HTTP\/1\.1 \d{3} /g)?.length ?? 0;
}

// The status, the head's lines (lower-cased names) and the body of the
// first answer in `text`.
export function firstAnswer(text) {
  const end = text.indexOf('\r\n\r\n');
  const lines = text.slice(0, end).split('\r\n');
  const headers = {};
  for (const line of lines.slice(1)) {
    const colon = line.indexOf(':');
    headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
  }
  return { status: Number(lines[0].split(' ')[1]), headers, body: text.slice(end + 4) };
}

// A connection that sends `head`, then `next(sent)` every `every` ms (`sent`
// is how many bytes of body went before) until it gives nothing more or the
// service closes. Resolves once the service has closed it, or `limit` ms
// pass: the text received, whether it closed, and the ms from the head to
// the close.
export function sendPaced(base, head, next, every, { limit = 120000 } = {}) {
  const { port } = new URL(base);
  const socket = connect(Number(port), '127.0.0.1');
  let text = '';
  let sent = 0;
  return new Promise((resolve) => {
    const start = Date.now();
    const timer = setInterval(() => {
      const piece = next(sent);
      if (!piece?.length) {
        clearInterval(timer);
        return;
      }
      socket.write(piece);
      sent += piece.length;
    }, every);
    const giveUp = setTimeout(() => { socket.destroy(); resolve({ text, closed: false, elapsed: Date.now() - start }); },
      limit);
    socket.on('data', (chunk) => { text += chunk.toString('latin1'); });
    socket.on('error', () => {});
    socket.on('close', () => {
      clearInterval(timer);
      clearTimeout(giveUp);
      resolve({ text, closed: true, elapsed: Date.now() - start });
    });
    socket.write(head);
  });
}

// Whether `GET /healthz` on a connection that closes is answered "ok".
export async function healthy(base) {
  const { text } = await rawExchange(base, 'GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n',
    { limit: 5000 });
  return text.startsWith('HTTP/1.1 200 ') && text.endsWith('\r\n\r\nok');
}

// The inodes of the sockets process `pid` holds; throws once it is gone.
export function socketInodes(pid) {
  const fds = `/proc/${pid}/fd`;
  const inodes = new Set();
  for (const fd of readdirSync(fds)) {
    try {
      const socket = /^socket:\[(\d+)\]$/.exec(readlinkSync(join(fds, fd)));
      if (socket) inodes.add(socket[1]);
    } catch {
      // closed meanwhile
    }
  }
  return inodes;
}

// A 503 for want of room, with Retry-After and a close.
export function assertRefusedForRoom(text, what) {
  const answer = firstAnswer(text);
  assert.equal(answer.status, 503, `${what}: ${text.slice(0, 200)}`);
  assert.match(answer.headers['retry-after'] ?? '', /^[1-9][0-9]*$/, what);
  assert.equal(answer.headers.connection, 'close', what);
}
