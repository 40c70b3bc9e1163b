// The load of bench/registration-load: strangers registering OAuth clients
// at /register back to back, each from a loopback address of its own
// (127.0.1.N; Linux answers all of 127/8 on lo), while one signed-in
// account rotates its refresh token at /token back to back on its own
// connection. The strangers run in a child process, so that their load does
// not slow the refreshes' own event loop. Phases of SECONDS each: one
// stranger alone (registrations a second and the store's growth), the
// refreshes alone, then beside 32, 64 and 128 strangers. Prints per phase
// the answers by status, the refresh p50 and its ratio to the refreshes
// alone, the mean, p90 and max, and the store's size (the database file and
// its write-ahead log apart) and client rows before and after. Plain
// node:http, no packages; the store is read with the sqlite3 shell.
//
// With FIGURES, the phases' figures are written there as JSON; `compare`
// prints the ratios of one such file's to another's.
//
//   node bench/registration_load.mjs BASE_URL STORE_FILE CLIENT_ID REFRESH_TOKEN SECONDS [FIGURES]
//   node bench/registration_load.mjs strangers BASE_URL COUNT SECONDS   (the child's part)
//   node bench/registration_load.mjs compare FIGURES BASELINE_FIGURES
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { Agent } from 'node:http';
import { fileURLToPath } from 'node:url';

import { median, ms, tally } from './figures.mjs';
import { send } from './post.mjs';

// What a connector sends: one loopback callback and a name.
const registration = JSON.stringify({ redirect_uris: ['http://localhost:33418/oauth/callback'], client_name: 'bench stranger' });

async function strangers(base, count, seconds) {
  const until = Date.now() + seconds * 1000;
  const statuses = [];
  let retryAfter = null;
  await Promise.all(Array.from({ length: count }, async (_, i) => {
    const agent = new Agent({ keepAlive: true, maxSockets: 1, localAddress: `127.0.1.${i + 1}` });
    while (Date.now() < until) {
      const reply = await send(agent, base, '/register', 'application/json', registration);
      statuses.push(reply.status);
      if (reply.status === 429) retryAfter ??= reply.headers['retry-after'];
    }
    agent.destroy();
  }));
  process.stdout.write(JSON.stringify({ statuses, retryAfter }));
}

// The database file, its write-ahead log (a build that keeps one), and the clients.
function storeFigures(file) {
  const size = (f) => (existsSync(f) ? statSync(f).size : 0);
  const clients = Number(execFileSync('sqlite3', [file, 'SELECT COUNT(*) FROM oauth_clients'], { encoding: 'utf8' }));
  return { size: size(file), wal: size(`${file}-wal`), clients };
}
const mb = (bytes) => `${(bytes / 1e6).toFixed(2)} MB`;

function runStrangers(base, count, seconds) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [fileURLToPath(import.meta.url), 'strangers', base, String(count), String(seconds)],
                        { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve(JSON.parse(out)) : reject(new Error(`strangers exited ${code}`))));
  });
}

async function main() {
  const [base, file, clientId, firstToken, secondsArg, figuresFile] = process.argv.slice(2);
  const figures = {};
  const seconds = Number(secondsArg);
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  let token = firstToken;
  let alone = null;

  // Refreshes back to back until `until`: their times and statuses.
  const refreshes = async (until) => {
    const times = [];
    const statuses = [];
    while (Date.now() < until) {
      const form = new URLSearchParams({ grant_type: 'refresh_token', refresh_token: token, client_id: clientId }).toString();
      const t0 = process.hrtime.bigint();
      const reply = await send(agent, base, '/token', 'application/x-www-form-urlencoded', form);
      times.push(Number(process.hrtime.bigint() - t0) / 1e6);
      statuses.push(reply.status);
      if (reply.status === 200) token = JSON.parse(reply.text).refresh_token;
      else if (reply.status !== 500 && typeof reply.status === 'number') throw new Error(`refresh answered ${reply.status}: ${reply.text}`);
    }
    return { times, statuses };
  };

  const phase = async (label, count, withRefreshes) => {
    const before = storeFigures(file);
    const until = Date.now() + seconds * 1000;
    const [load, refreshed] = await Promise.all([
      count > 0 ? runStrangers(base, count, seconds) : null,
      withRefreshes ? refreshes(until) : null,
    ]);
    const after = storeFigures(file);
    const kept = (figures[label] = { stored: after.size + after.wal - before.size - before.wal,
                                     clients: after.clients - before.clients });
    console.log(`  ${label}:`);
    if (load) {
      const made = load.statuses.filter((s) => s === 201).length;
      kept.registrations = made / seconds;
      kept.failed = load.statuses.filter((s) => s !== 201 && s !== 429).length;
      console.log(`    registrations: ${tally(load.statuses)}; ${(made / seconds).toFixed(1)} stored a second` +
                  `${load.retryAfter ? `; first Retry-After ${load.retryAfter} s` : ''}`);
    }
    if (refreshed) {
      const p50 = median(refreshed.times);
      alone ??= p50;
      const sorted = [...refreshed.times].sort((a, b) => a - b);
      const p90 = sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.9))];
      const mean = sorted.reduce((sum, t) => sum + t, 0) / sorted.length;
      Object.assign(kept, { p50, mean, refreshes: sorted.length });
      console.log(`    refreshes: ${tally(refreshed.statuses)}; p50 ${ms(p50)} (${(p50 / alone).toFixed(2)}x alone), ` +
                  `mean ${ms(mean)}, p90 ${ms(p90)}, max ${ms(sorted.at(-1))}`);
    }
    console.log(`    store: ${mb(before.size)} -> ${mb(after.size)} (log ${mb(before.wal)} -> ${mb(after.wal)}), ` +
                `clients ${before.clients} -> ${after.clients}`);
  };

  await phase('one stranger alone', 1, false);
  await phase('refreshes alone', 0, true);
  for (const count of [32, 64, 128]) await phase(`refreshes beside ${count} strangers`, count, true);
  agent.destroy();
  if (figuresFile) writeFileSync(figuresFile, JSON.stringify(figures));
}

// This build's figures over the baseline's, phase by phase.
function compare(figuresFile, baselineFile) {
  const [ours, theirs] = [figuresFile, baselineFile].map((f) => JSON.parse(readFileSync(f, 'utf8')));
  const ratio = (key, phase) => (theirs[phase][key] ? (ours[phase][key] / theirs[phase][key]).toFixed(2) : '-');
  console.log('registration-load ratios, this build / baseline:');
  for (const phase of Object.keys(ours)) {
    // (The store's growth is printed above: beside the clients it holds the
    // refresh tokens made, and a write-ahead log where the build keeps one.)
    const parts = [];
    if (ours[phase].registrations !== undefined) parts.push(`clients stored ${ratio('clients', phase)}`);
    if (ours[phase].p50 !== undefined) {
      parts.push(`refresh p50 ${ratio('p50', phase)}`, `mean ${ratio('mean', phase)}`,
                 `refreshes made ${ratio('refreshes', phase)}`);
    }
    console.log(`  ${phase}: ${parts.join(', ')}`);
  }
}

if (process.argv[2] === 'strangers') {
  await strangers(process.argv[3], Number(process.argv[4]), Number(process.argv[5]));
} else if (process.argv[2] === 'compare') {
  compare(process.argv[3], process.argv[4]);
} else {
  await main();
}
