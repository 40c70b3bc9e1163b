// The load of bench/head-bursts: while a probe pings over one MCP session,
// bursts of 200 connections at once each send one large request head, then
// 200 send a small one, ROUNDS times, with a pause after each burst. Every
// ping is counted in the window of the burst it started in, from that
// burst's start to the next one's, so what a burst leaves behind (the heap's
// pages going back a second later, say) counts as its own. Prints, per
// service, the calm ping median, the median and max over bursts of the
// longest ping of each window, their ratio 60 KB / 2 KB, the peak RSS and
// the RSS 15 s after the last burst.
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
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

import { answer, closeSession, connect, openSession, peakRss, post, resetPeakRss, rss } from './mcp_http.mjs';

const BURST = 200;
const PAUSE_MS = 1500;
const CALM_MS = 3000;
const QUIET_MS = 15000;
const PROBE_EVERY_MS = 2;
const kinds = [{ name: '60 KB', pad: 60000 }, { name: '2 KB', pad: 2000 }];
const mapCalls = ['mmap', 'munmap', 'mremap', 'madvise', 'mprotect', 'brk'];

// Milliseconds on one clock for the main thread, the probes and strace.
const now = () => performance.timeOrigin + performance.now();

// One session pinging every PROBE_EVERY_MS on its own keep-alive connection,
// in a thread of its own so that sending a burst never delays it here.
// Sends back [start, ms] pairs once told to stop.
async function probe({ url, token }) {
  let stopping = false;
  parentPort.once('message', () => { stopping = true; });
  const conn = connect(url);
  const sid = await openSession(conn, url, token);
  parentPort.postMessage('ready');
  const pings = [];
  for (let id = 1; !stopping; ++id) {
    const start = now();
    answer(await post(conn, url, token, sid, { jsonrpc: '2.0', id, method: 'ping' }));
    pings.push([start, now() - start]);
    await sleep(Math.max(0, start + PROBE_EVERY_MS - now()));
  }
  await closeSession(conn, url, token, sid);
  conn.close();
  parentPort.postMessage(pings);
}

function startProbe(url, token) {
  const worker = new Worker(new URL(import.meta.url), { workerData: { url, token } });
  const ready = new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  const stop = () => new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
    worker.postMessage('stop');
  });
  return { ready, stop };
}

// A stranger's sign-in with an unknown e-mail: no password is hashed, the
// store is asked once and a 401 page comes back. The pad makes the head
// `pad` bytes longer; the service closes the connection after the answer.
function request(base, pad) {
  const body = 'email=nobody%40example.test&password=not+a+password';
  return `POST /login HTTP/1.1\r\nHost: ${new URL(base).host}\r\nOrigin: ${base}\r\n` +
    `Content-Type: application/x-www-form-urlencoded\r\nX-Pad: ${'p'.repeat(pad)}\r\n` +
    `Content-Length: ${body.length}\r\nConnection: close\r\n\r\n${body}`;
}

// The status of the answer to `bytes` sent on a new connection (0 if none
// came before the close).
function exchange(port, bytes) {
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
    socket.once('connect', () => socket.write(bytes));
  });
}

// BURST connections at once; the statuses and the ms until all were answered.
async function burst(target, kind) {
  const bytes = request(target.base, kind.pad);
  const port = Number(new URL(target.base).port);
  const start = now();
  const statuses = await Promise.all(Array.from({ length: BURST }, () => exchange(port, bytes)));
  return { statuses, took: now() - start };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const ms = (value) => `${value.toFixed(value < 10 ? 2 : 1)} ms`;
const mib = (value) => `${value.toFixed(1)} MiB`;

async function main() {
  const [roundsArg, token, ...args] = process.argv.slice(2);
  const rounds = Number(roundsArg);
  const targets = args.map((arg) => {
    const [name, rest] = arg.split('=');
    const [base, pid] = rest.split('@');
    return { name, base, pid, windows: [] };
  });
  const probes = targets.map((t) => startProbe(`${t.base}/mcp`, token));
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
        Object.assign(window, await burst(target, kind));
        target.lastAnswered = now();
        await sleep(PAUSE_MS);
        window.peak = peakRss(target.pid);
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

  console.log(`  ${rounds} rounds of ${BURST} connections each with a 60 KB head, then 2 KB ` +
              `(POST /login, unknown e-mail), ${PAUSE_MS} ms pause after each burst; ping every ${PROBE_EVERY_MS} ms; ` +
              `peak RSS ${ownPeaks ? 'of each burst window' : 'since start-up (clear_refs refused)'}`);
  const medians = targets.map((target, i) => report(target, pings[i], calm));
  if (targets.length === 2) {
    const [a, b] = medians;
    console.log(`  ratios ${targets[0].name}/${targets[1].name} of the medians of the longest pings: ` +
                kinds.map((k) => `${k.name} ${(a[k.name] / b[k.name]).toFixed(2)}`).join('  '));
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
    const others = windows.flatMap((w) => w.statuses).filter((s) => s !== 401);
    medians[kind.name] = median(longest);
    console.log(`  ${name} ${kind.name.padStart(5)} heads: longest ping per burst median ${ms(median(longest))}, ` +
                `max ${ms(Math.max(...longest))}; burst answered in ${ms(median(windows.map((w) => w.took)))} ` +
                `(median); peak RSS ${mib(median(windows.map((w) => w.peak)))} (median), ` +
                (others.length ? `${others.length} answered other than 401 (${[...new Set(others)].join(', ')})` : 'all 401'));
  }
  const peak = Math.max(...target.windows.map((w) => w.peak));
  console.log(`  ${name} ratio 60 KB / 2 KB of the medians ${(medians['60 KB'] / medians['2 KB']).toFixed(1)}; ` +
              `peak RSS ${mib(peak)} over the bursts, RSS ${mib(target.idle)} before, ` +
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

if (!isMainThread) {
  await probe(workerData);
} else if (process.argv[2] === '--maps') {
  countMaps(process.argv[3], process.argv.slice(4));
} else {
  await main();
}
