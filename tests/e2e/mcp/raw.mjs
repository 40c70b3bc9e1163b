// Raw HTTP/1.1 over a plain socket, for the suites that send what a
// well-behaved client never would.
import { connect } from 'node:net';

// Sends `bytes` on a new connection and collects what comes back until the
// service closes it, or `limit` ms pass: the text received and whether it
// closed. A write the service no longer reads is not an error here.
export function rawExchange(base, bytes, { limit = 15000 } = {}) {
  const { port } = new URL(base);
  return new Promise((resolve) => {
    const socket = connect(Number(port), '127.0.0.1');
    let text = '';
    const timer = setTimeout(() => { socket.destroy(); resolve({ text, closed: false }); }, limit);
    socket.on('data', (chunk) => { text += chunk.toString('latin1'); });
    socket.on('error', () => {});
    socket.on('close', () => { clearTimeout(timer); resolve({ text, closed: true }); });
    socket.write(bytes);
  });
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
