// Loopback connections as the hosted benchmarks and the suites that drive
// `qorm mcp serve` at its limits see them: padding that makes a head large
// in many short lines, a connection that sends a head and then its body's
// pieces (or many such, and the wait for their answers), and the machine's
// TCP sockets as /proc/net/tcp lists them, to tell when the service has
// read what its clients sent.
import { readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

// `count` header fields of `length` bytes each, their CRLF included.
export function padLines(count, length) {
  return Array.from({ length: count },
    (_, i) => `X-Pad-${String(i).padStart(5, '0')}: ${'p'.repeat(length - 15)}\r\n`).join('');
}

// A connection that sends `head` and then the pieces while the service has
// not answered. Resolves once the service has closed it or the last piece
// is written, with what the service has said so far (`text`, which grows
// as more comes); a connection left open stays so until the test destroys
// it. With allowHalfOpen, the service's end of its sending leaves this
// side open, as a client that reads no more would.
export function sendBody(base, head, pieces, { allowHalfOpen = false } = {}) {
  const { port } = new URL(base);
  const socket = connect({ port: Number(port), host: '127.0.0.1', allowHalfOpen });
  const connection = { text: '', closed: false, socket };
  return new Promise((resolve) => {
    socket.on('data', (chunk) => { connection.text += chunk.toString('latin1'); });
    socket.on('error', () => {});
    socket.on('close', () => { connection.closed = true; resolve(connection); });
    const pump = () => {
      while (!connection.text) {
        const { value, done } = pieces.next();
        if (done) {
          socket.write('', () => resolve(connection));
          return;
        }
        if (!socket.write(value)) {
          socket.once('drain', pump);
          return;
        }
      }
    };
    socket.once('connect', () => { socket.write(head); pump(); });
  });
}

// `count` connections that each send `head` and the pieces of `body()`, as
// sendBody does; opened in batches, so that the listen queue never drops
// one.
export async function sendMany(base, count, head, body = () => [].values(), options = {}) {
  const connections = [];
  for (let opened = 0; opened < count; opened += 100) {
    connections.push(...await Promise.all(Array.from({ length: Math.min(100, count - opened) },
      () => sendBody(base, head, body(), options))));
  }
  return connections;
}

// Until the service has read what the connections sent and no more answers
// come (30 s at most).
export async function settle(port, connections) {
  const answered = () => connections.filter((c) => c.text).length;
  let seen = -1;
  for (let tries = 0; tries < 300 && !(quiet(port) && answered() === seen); tries++) {
    seen = answered();
    await sleep(100);
  }
}

// The status of a connection's first answer: 'held' while none has come.
export function statusOf({ text }) {
  return text ? (/^HTTP\/1\.1 (\d{3})/.exec(text)?.[1] ?? '?') : 'held';
}

// The IPv4 TCP sockets of this machine as /proc/net/tcp lists them: the
// local and remote "ADDR:PORT" and the state, in hexadecimal as given, the
// send and receive queues ("TX:RX") and the inode.
export function tcpSockets() {
  return readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1).map((line) => line.trim().split(/\s+/))
    .filter((fields) => fields.length >= 10)
    .map(([, local, remote, state, queues, , , , , inode]) => ({ local, remote, state, queues, inode }));
}

// 127.0.0.1:`port` as /proc/net/tcp writes it.
export function loopbackAddress(port) {
  return `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
}

// Whether everything sent either way on the connections of 127.0.0.1:`port`
// has been read: so the service has taken in what its clients sent, or
// answered it.
export function quiet(port) {
  const own = loopbackAddress(port);
  return tcpSockets().every(({ local, remote, state, queues }) =>
    state === '0A' || (local !== own && remote !== own) || queues === '00000000:00000000');
}
