// The load of bench/head-bursts. First, on each fresh service, single heads
// of many empty fields and of the same bytes in a few long lines, one at a
// time, each timed to its 404: the first on the fresh service, then the
// median of 11 warm. Then, while a probe pings over one MCP session, bursts
// of 200 connections at once each send one request head of one shape (a
// long field, short lines, many empty fields whole or in pieces, a few long
// lines, or a small head), shape after shape, ROUNDS times, with a pause after each burst.
// Every ping is counted in the window of the burst it started in, from that
// burst's start to the next one's, so what a burst leaves behind (the heap's
// pages going back a second later, say) counts as its own; so is the
// service's CPU. Prints, per service and shape, the median and max over
// bursts of the longest ping of each window, its ratio to the small heads',
// the CPU per burst window, the peak RSS and the RSS 15 s after the last
// burst.
//
// With more than one service the bursts take turns, round by round, so that
// a machine that grows busier midway weighs on each alike.
//
//   node bench/head_bursts.mjs ROUNDS TOKEN NAME=URL@PID...
//   node bench/head_bursts.mjs --maps WINDOWS NAME=STRACE_OUTPUT...
//     the second counts the mapping calls of `strace -f -ttt` output per
//     burst kind, in the windows the first wrote to $WINDOWS_FILE.
import { readFileSync, writeFileSync } from 'node:fs';
import { connect as connectSocket } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

import { median, mib, ms } from './figures.mjs';
import { padLines } from './loopback.mjs';
import { cpu, peakRss, resetPeakRss, rss } from './mcp_http.mjs';
import { now, startProbe } from './probe.mjs';

const BURST = 200;
const PAUSE_MS = 1500;
const CALM_MS = 3000;
const QUIET_MS = 15000;
const PROBE_EVERY_MS = 2;
// The padding of each burst's heads, beside the same few other fields.
const kinds = [
  { name: '60 KB one field', pad: `X-Pad: ${'p'.repeat(60000)}\r\n` },
  { name: '60 KB 38-byte lines', pad: padLines(1580, 38) },
  { name: '64 KB 16,000 fields', pad: 'a:\r\n'.repeat(16000) },
  { name: '64 KB 16,000 fields in 1 KB pieces', pad: 'a:\r\n'.repeat(16000), piece: 1024 },
  { name: '64 KB 3 lines', pad: padLines(3, 21333) },
  { name: '16 KB 4,000 fields', pad: 'a:\r\n'.repeat(4000) },
  { name: '2 KB', pad: `X-Pad: ${'p'.repeat(2000)}\r\n` },
];
const small = '2 KB';
// Single heads, timed one at a time: the first of them on a fresh service.
const singles = [
  { name: '64 KB of 16,000 empty fields', pad: 'a:\r\n'.repeat(16000) },
  { name: '16 KB of 4,000 empty fields', pad: 'a:\r\n'.repeat(4000) },
  { name: '64 KB in 3 long lines', pad: padLines(3, 21333) },
];
const WARM = 11;
const mapCalls = ['mmap', 'munmap', 'mremap', 'madvise', 'mprotect', 'brk'];

// A stranger's sign-in with an unknown e-mail: no password is hashed, the
// store is asked once and a 401 page comes back. The pad's fields make the
// head longer; the service closes the connection after the answer.
function request(base, pad) {
  const body = 'email=nobody%40example.test&password=not+a+password';
  return `POST /login HTTP/1.1\r\nHost: ${new URL(base).host}\r\nOrigin: ${base}\r\n` +
    `Content-Type: application/x-www-form-urlencoded\r\n${pad}` +
    `Content-Length: ${body.length}\r\nConnection: close\r\n\r\n${body}`;
}

// A GET of a path that is not there, for a 404 that costs nothing but the head.
const missing = (base, pad) => `GET /nothing-here HTTP/1.1\r\nHost: ${new URL(base).host}\r\n${pad}` +
  'Connection: close\r\n\r\n';

// The status of the answer to `bytes` sent on a new connection (0 if none
// came before the close), in pieces of `piece` bytes each written on its own
// turn of the event loop, so that they leave as segments of their own.
function exchange(port, bytes, piece = bytes.length) {
  return new Promise((resolve) => {
    const socket = connectSocket(port, '127.0.0.1');
    let text = '';
    const timer = setTimeout(() => socket.destroy(), 30000);
    socket.on('data', (chunk) => { if (text.length < 16) text += chunk.toString('latin1'); });
    socket.on('error', () => {});
    socket.on('close', () => {
      clearTimeout(timer);
      resolve(Number(/^HTTP\/1\.1 (\d{3}) /.exec(text)?.[1] ?? 0));
    });
    socket.once('connect', async () => {
      socket.setNoDelay(true);
      for (let at = 0; at < bytes.length && !socket.destroyed; at += piece) {
        socket.write(bytes.slice(at, at + piece));
        if (at + piece < bytes.length) await new Promise(setImmediate);
      }
    });
  });
}

// BURST connections at once; the statuses and the ms until all were answered.
async function burst(target, kind) {
  const bytes = request(target.base, kind.pad);
  const port = Number(new URL(target.base).port);
  const start = now();
  const statuses = await Promise.all(Array.from({ length: BURST }, () => exchange(port, bytes, kind.piece)));
  return { statuses, took: now() - start };
}

// Each single head, one at a time, to its 404: the ms of the first on the
// fresh service, and the median of WARM more of each.
async function singleHeads(target) {
  const port = Number(new URL(target.base).port);
  const timed = async (pad) => {
    const start = now();
    const status = await exchange(port, missing(target.base, pad));
    if (status !== 404) throw new Error(`${target.name}: a single head was answered ${status}`);
    return now() - start;
  };
  const first = await timed(singles[0].pad);
  const warm = {};
  for (const single of singles) {
    const times = [];
    for (let i = 0; i < WARM; ++i) times.push(await timed(single.pad));
    warm[single.name] = median(times);
  }
  return { first, warm };
}

async function main() {
  const [roundsArg, token, ...args] = process.argv.slice(2);
  const rounds = Number(roundsArg);
  const targets = args.map((arg) => {
    const [name, rest] = arg.split('=');
    const [base, pid] = rest.split('@');
    return { name, base, pid, windows: [] };
  });
  // Before anything else reaches the services: the first single head is
  // the first large head each of them reads.
  for (const t of targets) t.singles = await singleHeads(t);
  const probes = targets.map((t) => startProbe(`${t.base}/mcp`, token, PROBE_EVERY_MS));
  await Promise.all(probes.map((p) => p.ready));
  for (const t of targets) t.idle = rss(t.pid);
  // Each window's peak RSS is its own where the kernel lets the peak be reset.
  const ownPeaks = targets.every((t) => resetPeakRss(t.pid));

  const calm = { start: now() };
  await sleep(CALM_MS);
  calm.end = now();
  // Each window ends where the next burst, of any service, starts.
  let open = null;
  for (let round = 0; round < rounds; ++round) {
    for (const target of targets) {
      for (const kind of kinds) {
        const window = { kind: kind.name, start: now() };
        if (open) open.end = window.start;
        resetPeakRss(target.pid);
        const cpuBefore = cpu(target.pid);
        Object.assign(window, await burst(target, kind));
        target.lastAnswered = now();
        await sleep(PAUSE_MS);
        window.peak = peakRss(target.pid);
        window.cpu = cpu(target.pid) - cpuBefore;
        target.windows.push(window);
        open = window;
      }
    }
  }
  open.end = now();
  const pings = await Promise.all(probes.map((p) => p.stop()));
  for (const target of targets) {
    await sleep(Math.max(0, target.lastAnswered + QUIET_MS - now()));
    target.after = rss(target.pid);
  }

  console.log(`  single heads to their 404, one at a time: the first on the fresh service, then the median of ${WARM}`);
  for (const target of targets) {
    console.log(`  ${target.name.padEnd(10)} first (${singles[0].name}) ${ms(target.singles.first)}; warm: ` +
                singles.map((single) => `${single.name} ${ms(target.singles.warm[single.name])}`).join(', '));
  }
  console.log(`  ${rounds} rounds of ${BURST} connections at once with a head of each shape ` +
              `(POST /login, unknown e-mail), ${PAUSE_MS} ms pause after each burst; ping every ${PROBE_EVERY_MS} ms; ` +
              `CPU and peak RSS ${ownPeaks ? 'of each burst window' : '(peak since start-up: clear_refs refused)'}`);
  const medians = targets.map((target, i) => report(target, pings[i], calm));
  if (targets.length === 2) {
    const [a, b] = medians;
    console.log(`  ${targets[0].name}/${targets[1].name}, medians of the longest pings: ` +
                kinds.map((k) => `${k.name} ${(a[k.name].ping / b[k.name].ping).toFixed(2)}`).join('  '));
    console.log(`  ${targets[0].name}/${targets[1].name}, medians of the CPU per burst: ` +
                kinds.map((k) => `${k.name} ${(a[k.name].cpu / b[k.name].cpu).toFixed(2)}`).join('  '));
  }
  if (process.env.WINDOWS_FILE) {
    writeFileSync(process.env.WINDOWS_FILE, JSON.stringify(Object.fromEntries(
      targets.map((t) => [t.name, { calm, windows: t.windows.map(({ kind, start, end }) => ({ kind, start, end })) }]))));
  }
}

// Prints one service's figures; the median longest ping per burst kind.
function report(target, pings, calm) {
  const name = target.name.padEnd(10);
  const within = (w) => pings.filter(([start]) => start >= w.start && start < w.end).map(([, took]) => took);
  const quiet = within(calm);
  console.log(`  ${name} calm: ping median ${ms(median(quiet))}, max ${ms(Math.max(...quiet))} ` +
              `(${quiet.length} pings in ${(CALM_MS / 1000).toFixed(0)} s)`);
  const medians = {};
  for (const kind of kinds) {
    const windows = target.windows.filter((w) => w.kind === kind.name);
    const longest = windows.map((w) => Math.max(0, ...within(w)));
    medians[kind.name] = { ping: median(longest), cpu: median(windows.map((w) => w.cpu)) };
  }
  for (const kind of kinds) {
    const windows = target.windows.filter((w) => w.kind === kind.name);
    const longest = windows.map((w) => Math.max(0, ...within(w)));
    const others = windows.flatMap((w) => w.statuses).filter((s) => s !== 401);
    const { ping, cpu: cpuPerBurst } = medians[kind.name];
    console.log(`  ${name} ${kind.name.padStart(34)} heads: longest ping per burst median ${ms(ping)} ` +
                `(${(ping / medians[small].ping).toFixed(1)} × ${small}), max ${ms(Math.max(...longest))}; ` +
                `CPU per burst ${ms(cpuPerBurst * 1000)} (median), max ${ms(Math.max(...windows.map((w) => w.cpu)) * 1000)}; ` +
                `answered in ${ms(median(windows.map((w) => w.took)))}; peak RSS ${mib(median(windows.map((w) => w.peak)))}; ` +
                (others.length ? `${others.length} answered other than 401 (${[...new Set(others)].join(', ')})` : 'all 401'));
  }
  const peak = Math.max(...target.windows.map((w) => w.peak));
  console.log(`  ${name} peak RSS ${mib(peak)} over the bursts, RSS ${mib(target.idle)} before, ` +
              `${mib(target.after)} ${QUIET_MS / 1000} s after the last burst`);
  return medians;
}

// Mapping calls per burst (the mean over the bursts of each kind), and in
// the calm window before the first burst.
function countMaps(windowsFile, args) {
  const windows = JSON.parse(readFileSync(windowsFile, 'utf8'));
  console.log(`  mapping calls (strace -f) per window: ${mapCalls.join(', ')}`);
  for (const arg of args) {
    const [name, file] = arg.split('=');
    const { calm, windows: bursts } = windows[name];
    const rows = [{ label: 'calm', list: [calm] },
      ...kinds.map((k) => ({ label: `${k.name} burst`, list: bursts.filter((w) => w.kind === k.name) }))];
    for (const row of rows) row.counts = Object.fromEntries(mapCalls.map((c) => [c, 0]));
    // "PID SECONDS.MICROS call(..." starts a call; "<... call resumed>" lines go on one.
    for (const line of readFileSync(file, 'utf8').split('\n')) {
      const call = /^\d+\s+(\d+\.\d+)\s+(\w+)\(/.exec(line);
      if (!call || !mapCalls.includes(call[2])) continue;
      const at = Number(call[1]) * 1000;
      const row = rows.find((r) => r.list.some((w) => at >= w.start && at < w.end));
      if (row) row.counts[call[2]] += 1;
    }
    for (const row of rows) {
      console.log(`  ${name.padEnd(10)} ${row.label.padEnd(13)} ` +
                  mapCalls.map((c) => `${c} ${Math.round(row.counts[c] / row.list.length)}`).join('  '));
    }
  }
}

if (process.argv[2] === '--maps') {
  countMaps(process.argv[3], process.argv.slice(4));
} else {
  await main();
}
