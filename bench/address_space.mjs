// The load of bench/address-space: a burst of large messages against one
// fresh service under an address-space limit, then whether its address
// space goes back and whether its owner can sign in after it. The limit is
// set on the running service (prlimit --pid) once it is idle: LIMIT_MIB
// when given, else ROOM_MIB (default 64) above its idle size.
//   6 signed-in clients post pings of 3 MiB of `[[],[],…]` for 5 s, each
//   building far more than its bytes; then, once a second for 20 s, the
//   account signs in with its password, which hashes in 19 MiB of work
//   memory mapped for the check.
// Prints one line: the burst's answers, the address space (VmSize) idle, at
// its peak (sampled every 100 ms) and 1, 5 and 15 s after the burst, the
// RSS idle and 15 s after, the sign-ins' answers and the first let in.
// Appends the figures as a JSON line to $RESULTS_FILE.
//
//   node bench/address_space.mjs TOKEN EMAIL PASSWORD NAME=URL@PID
//   node bench/address_space.mjs --table RESULTS   every run's figures
import { execFileSync } from 'node:child_process';
import { appendFileSync, readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

import { mib, tally } from './figures.mjs';
import { connect, openSession, postText, rss } from './mcp_http.mjs';
import { now } from './probe.mjs';

const MiB = 1024 * 1024;
const CLIENTS = 6;
const BURST_MS = 5000;
const SIGN_INS = 20;
const WATCHED = [1, 5, 15];

const ping = `{"jsonrpc":"2.0","id":7,"method":"ping","params":{"a":[${'[],'.repeat(MiB - 1)}[]]}}`;

function addressSpace(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmSize:'));
  return Number(/(\d+)/.exec(line)[1]) / 1024;  // MiB
}

// The answer to a sign-in with the password: 302 to the next page when let in.
async function signIn(base, email, password) {
  try {
    const response = await fetch(`${base}/login`, {
      method: 'POST', redirect: 'manual',
      headers: { origin: base, 'content-type': 'application/x-www-form-urlencoded', connection: 'close' },
      body: new URLSearchParams({ email, password }).toString(),
    });
    await response.arrayBuffer();
    return String(response.status);
  } catch {
    return 'closed';
  }
}

async function main() {
  const [token, email, password, targetArg] = process.argv.slice(2);
  const [name, rest] = targetArg.split('=');
  const [base, pid] = rest.split('@');
  const url = `${base}/mcp`;
  const conns = Array.from({ length: CLIENTS }, () => connect(url));
  const sessions = await Promise.all(conns.map((conn) => openSession(conn, url, token)));
  // The sign-up and the sessions' start are over: what is mapped now is idle.
  await sleep(2000);
  const idle = addressSpace(pid);
  const idleRss = rss(pid);
  const limit = Number(process.env.LIMIT_MIB ?? 0) || Math.ceil(idle + Number(process.env.ROOM_MIB ?? 64));
  execFileSync('prlimit', ['--pid', pid, `--as=${limit * MiB}`]);

  let peak = idle;
  const sampler = setInterval(() => { peak = Math.max(peak, addressSpace(pid)); }, 100);
  const statuses = [];
  const until = now() + BURST_MS;
  await Promise.all(conns.map(async (conn, i) => {
    while (now() < until) {
      const reply = await postText(conn, url, token, sessions[i], ping).catch(() => ({ status: 'closed' }));
      statuses.push(String(reply.status));
    }
  }));
  clearInterval(sampler);
  peak = Math.max(peak, addressSpace(pid));
  const end = now();
  conns.forEach((conn) => conn.close());

  const after = {};
  const signIns = [];
  let letIn = null;
  for (let second = 1; second <= SIGN_INS; ++second) {
    await sleep(Math.max(0, end + second * 1000 - now()));
    if (WATCHED.includes(second)) after[second] = addressSpace(pid);
    if (second === 15) after.rss = rss(pid);
    const status = await signIn(base, email, password);
    signIns.push(status);
    if (letIn === null && status === '302') letIn = second;
  }
  const figures = { name, limit, idle, peak, after, idleRss, burst: tally(statuses), signIns: tally(signIns), letIn };
  console.log(`  ${name.padEnd(28)} limit ${mib(limit)}; burst ${figures.burst}; VmSize idle ${mib(idle)}, ` +
              `peak ${mib(peak)}, ${WATCHED.map((s) => `${s} s after ${mib(after[s])}`).join(', ')}; ` +
              `RSS idle ${mib(idleRss)}, 15 s after ${mib(after.rss)}; sign-ins ${figures.signIns}, ` +
              (letIn === null ? `none let in over ${SIGN_INS} s` : `first let in ${letIn} s after`));
  if (process.env.RESULTS_FILE) appendFileSync(process.env.RESULTS_FILE, `${JSON.stringify(figures)}\n`);
}

function printTable(file) {
  const results = readFileSync(file, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
  const cell = (value) => mib(value).padStart(10);
  console.log(`  ${'build'.padEnd(40)} ${'limit'.padStart(10)} ${'idle'.padStart(10)} ${'peak'.padStart(10)} ` +
              `${WATCHED.map((s) => `${s} s after`.padStart(10)).join(' ')} ${'RSS 15 s'.padStart(10)}  sign-ins`);
  for (const r of results) {
    console.log(`  ${r.name.padEnd(40)} ${cell(r.limit)} ${cell(r.idle)} ${cell(r.peak)} ` +
                `${WATCHED.map((s) => cell(r.after[s])).join(' ')} ${cell(r.after.rss)}  ${r.signIns}` +
                (r.letIn === null ? '' : ` (first let in at ${r.letIn} s)`));
  }
}

if (process.argv[2] === '--table') {
  printTable(process.argv[3]);
} else {
  await main();
}
