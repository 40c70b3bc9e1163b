// The load of bench/held-heads: HEADS connections at once each send a form
// head of 60 KB, in one long field or in 38-byte lines, that declares a body
// it never sends, so that each head is held in the service until those past
// the strangers' share are refused; then all of them close together. Prints
// one line: the answers (held: none yet; refused: 503; any other status),
// and the service's RSS before, while they are held, and QUIET seconds
// after they close.
//
//   node bench/held_heads.mjs HEADS SHAPE NAME=URL@PID   (SHAPE: long or short)
import { setTimeout as sleep } from 'node:timers/promises';

import { mib, tally } from './figures.mjs';
import { padLines, sendMany, settle, statusOf } from './loopback.mjs';
import { rss } from './mcp_http.mjs';

const QUIET_S = 15;
const shapes = {
  long: { name: 'one long field', pad: `X-Pad: ${'p'.repeat(60000)}\r\n` },
  short: {
    name: '38-byte lines',
    pad: padLines(1580, 38),
  },
};

async function main() {
  const [headsArg, shapeArg, targetArg] = process.argv.slice(2);
  const heads = Number(headsArg);
  const shape = shapes[shapeArg];
  const [name, rest] = targetArg.split('=');
  const [base, pid] = rest.split('@');
  const port = Number(new URL(base).port);
  const head = `POST /login HTTP/1.1\r\nHost: ${new URL(base).host}\r\nOrigin: ${base}\r\n` +
    `Content-Type: application/x-www-form-urlencoded\r\n${shape.pad}Content-Length: 100\r\n\r\n`;
  const before = rss(pid);
  const connections = await sendMany(base, heads, head);
  // Until the service has read every head and its refusals have come.
  await settle(port, connections);
  const held = rss(pid);
  const answers = tally(connections.map(statusOf));
  for (const { socket } of connections) socket.destroy();
  await sleep(QUIET_S * 1000);
  const after = rss(pid);
  console.log(`  ${name.padEnd(10)} ${heads} heads in ${shape.name.padEnd(14)}: ${answers}; RSS before ` +
              `${mib(before)}, held ${mib(held)}, ${QUIET_S} s after ${mib(after)}`);
}

await main();
