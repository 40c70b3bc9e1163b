// The load of bench/give-back: a burst of accepted requests against one
// fresh service, then what its resident memory does once the burst is over.
//   messages        8 signed-in 6 MiB pings of `[[],[],…]`, one after another
//   notifications   4 signed-in clients, each on a session of its own,
//                   sending 3 MiB notifications of `[[],[],…]` for 20 s
//   forms           8 strangers' 4 MiB urlencoded bodies of `a&a&…` at once
//                   to POST /login
//   heads           5 rounds of bursts of 200 heads at once of 60 KB in one
//                   field, in 38-byte lines and of 16,000 empty fields
// Prints one line: the answers, the RSS before (idle), the peak over the
// burst (the high-water mark reset before it), the RSS QUIET s after the
// burst ended, and how long after it the RSS was first back within BACK MiB
// of idle (sampled every 250 ms), the service's CPU over the burst; for
// messages, the longest answer; in the table, the CPU per answer. Appends
// the figures as a JSON line to $RESULTS_FILE.
//
//   node bench/give_back.mjs CASE TOKEN NAME=URL@PID
//   node bench/give_back.mjs --cases                  the cases in their order
//   node bench/give_back.mjs --table RESULTS          every run's figures, case by case
import { appendFileSync, readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

import { mib, ms, tally } from './figures.mjs';
import { padLines, sendBody } from './loopback.mjs';
import { connect, cpu, openSession, peakRss, postText, resetPeakRss, rss } from './mcp_http.mjs';
import { now } from './probe.mjs';

const MiB = 1024 * 1024;
const QUIET_S = 15;
const BACK_MIB = 32;
const SAMPLE_MS = 250;

const times = (n, make) => Array.from({ length: n }, (_, i) => make(i));
const arrays = (bytes) => `[${'[],'.repeat(Math.floor(bytes / 3) - 1)}[]]`;
const ping = (id, bytes) => `{"jsonrpc":"2.0","id":${id},"method":"ping","params":{"a":${arrays(bytes)}}}`;
// A notification the service takes and ignores, as it does any it does not know.
const notification = (bytes) =>
  `{"jsonrpc":"2.0","method":"notifications/roots/list_changed","params":{"_meta":{"a":${arrays(bytes)}}}}`;

function* slices(text, piece = 64 * 1024) {
  for (let at = 0; at < text.length; at += piece) yield text.slice(at, at + piece);
}

async function signedIn(target, n) {
  const url = `${target.base}/mcp`;
  const conns = times(n, () => connect(url));
  const sessions = await Promise.all(conns.map((conn) => openSession(conn, url, target.token)));
  return { url, conns, sessions, close: () => conns.forEach((conn) => conn.close()) };
}

async function messages(target) {
  const clients = await signedIn(target, 1);
  const text = ping(7, 6 * MiB);
  return {
    what: `8 signed-in pings of ${mib(text.length / MiB)} of arrays, one after another`,
    load: async () => {
      const statuses = [];
      const took = [];
      for (let i = 0; i < 8; ++i) {
        const start = now();
        const reply = await postText(clients.conns[0], clients.url, target.token, clients.sessions[0], text)
          .catch(() => ({ status: 'none' }));
        took.push(now() - start);
        statuses.push(String(reply.status));
      }
      clients.close();
      return { answers: statuses, longest: Math.max(...took) };
    },
  };
}

async function notifications(target) {
  const clients = await signedIn(target, 4);
  const text = notification(3 * MiB);
  return {
    what: `4 signed-in clients sending notifications of ${mib(text.length / MiB)} of arrays for 20 s`,
    load: async () => {
      const until = now() + 20000;
      const statuses = [];
      await Promise.all(clients.conns.map(async (conn, i) => {
        while (now() < until) {
          const reply = await postText(conn, clients.url, target.token, clients.sessions[i], text)
            .catch(() => ({ status: 'none' }));
          statuses.push(String(reply.status));
          if (reply.status === 'none') break;
        }
      }));
      clients.close();
      return { answers: statuses };
    },
  };
}

// Until each connection has its answer's status line or is closed.
async function answered(connections) {
  const done = (c) => c.closed || /^HTTP\/1\.1 \d{3}/.test(c.text);
  for (const limit = now() + 300000; now() < limit && !connections.every(done);) await sleep(10);
}
const statusOf = ({ text }) => /^HTTP\/1\.1 (\d{3})/.exec(text)?.[1] ?? 'none';

async function forms(target) {
  const body = `${'a&'.repeat(2 * MiB - 1)}aa`;
  const head = `POST /login HTTP/1.1\r\nHost: ${target.host}\r\nOrigin: ${target.base}\r\n` +
    `Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ${body.length}\r\nConnection: close\r\n\r\n`;
  return {
    what: `8 strangers' forms at once of ${mib(body.length / MiB)} of a&a&… to /login`,
    load: async () => {
      const connections = await Promise.all(times(8, () => sendBody(target.base, head, slices(body))));
      await answered(connections);
      for (const { socket } of connections) socket.destroy();
      return { answers: connections.map(statusOf) };
    },
  };
}

const HEAD_PADS = [`X-Pad: ${'p'.repeat(60000)}\r\n`, padLines(1580, 38), 'a:\r\n'.repeat(16000)];

async function heads(target) {
  const body = 'email=nobody%40example.test&password=not+a+password';
  const request = (pad) => `POST /login HTTP/1.1\r\nHost: ${target.host}\r\nOrigin: ${target.base}\r\n` +
    `Content-Type: application/x-www-form-urlencoded\r\n${pad}Content-Length: ${body.length}\r\n` +
    `Connection: close\r\n\r\n${body}`;
  return {
    what: '5 rounds of bursts of 200 heads at once of 60 KB in one field, in 38-byte lines and of 16,000 fields',
    load: async () => {
      const statuses = [];
      for (let round = 0; round < 5; ++round) {
        for (const pad of HEAD_PADS) {
          const connections = await Promise.all(times(200, () => sendBody(target.base, request(pad), [].values())));
          await answered(connections);
          for (const { socket } of connections) socket.destroy();
          statuses.push(...connections.map(statusOf));
          await sleep(500);
        }
      }
      return { answers: statuses };
    },
  };
}

const cases = { messages, notifications, forms, heads };

async function main() {
  const [name, token, targetArg] = process.argv.slice(2);
  const prepare = cases[name];
  if (!prepare) throw new Error(`unknown case ${name}; the cases: ${Object.keys(cases).join(' ')}`);
  const [who, rest] = targetArg.split('=');
  const [base, pid] = rest.split('@');
  const { host } = new URL(base);
  const target = { name: who, base, pid, token, host };
  const { what, load } = await prepare(target);
  // The sign-up and the sessions' start are over: what is resident now is idle.
  await sleep(2000);
  const before = rss(pid);
  resetPeakRss(pid);
  const cpuBefore = cpu(pid);
  const result = await load();
  const end = now();
  const cpuSpent = cpu(pid) - cpuBefore;
  const peak = peakRss(pid);
  let back = null;
  let after = rss(pid);
  for (let at = end; at < end + QUIET_S * 1000; at += SAMPLE_MS) {
    await sleep(Math.max(0, at - now()));
    after = rss(pid);
    if (back === null && after - before <= BACK_MIB) back = (now() - end) / 1000;
  }
  await sleep(Math.max(0, end + QUIET_S * 1000 - now()));
  after = rss(pid);
  const answered = result.answers.length;
  const figures = { case: name, name: who, before, peak, after, back, longest: result.longest ?? null, cpu: cpuSpent, answered };
  const backText = back === null ? `not back within ${BACK_MIB} MiB of it in ${QUIET_S} s`
    : `back within ${BACK_MIB} MiB of it after ${back.toFixed(2)} s`;
  console.log(`  ${who.padEnd(28)} ${name.padEnd(13)} ${what}: ${tally(result.answers)}; RSS before ${mib(before)}, ` +
              `peak ${mib(peak)}, ${QUIET_S} s after ${mib(after)}, ${backText}; CPU ${cpuSpent.toFixed(1)} s` +
              (result.longest === undefined ? '' : `; longest answer ${ms(result.longest)}`));
  if (process.env.RESULTS_FILE) appendFileSync(process.env.RESULTS_FILE, `${JSON.stringify(figures)}\n`);
}

// Every run's figures, a row per build under each case.
function printTable(file) {
  const results = readFileSync(file, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
  console.log(`  ${'case'.padEnd(13)} ${'build'.padEnd(28)} ${'idle'.padStart(9)} ${'peak'.padStart(9)} ` +
              `${`${QUIET_S} s after`.padStart(11)} ${`back ≤${BACK_MIB}`.padStart(8)} ${'answers'.padStart(7)} ${'CPU each'.padStart(9)} longest`);
  for (const name of Object.keys(cases)) {
    for (const r of results.filter((x) => x.case === name)) {
      console.log(`  ${name.padEnd(13)} ${r.name.padEnd(28)} ${mib(r.before).padStart(9)} ${mib(r.peak).padStart(9)} ` +
                  `${mib(r.after).padStart(11)} ${(r.back === null ? 'never' : `${r.back.toFixed(1)} s`).padStart(8)} ` +
                  `${String(r.answered ?? '').padStart(7)} ` +
                  `${(r.cpu === undefined ? '' : ms(1000 * r.cpu / Math.max(1, r.answered))).padStart(9)} ` +
                  `${r.longest === null ? '' : ms(r.longest)}`);
    }
  }
}

if (process.argv[2] === '--cases') {
  console.log(Object.keys(cases).join('\n'));
} else if (process.argv[2] === '--table') {
  printTable(process.argv[3]);
} else {
  await main();
}
