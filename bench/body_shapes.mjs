// The load of bench/body-shapes: requests whose shape costs the service
// more than their bytes say, one case against one fresh service.
//   forms-login, forms-token    strangers' 4 MiB urlencoded bodies of
//                               `a&a&…` (two million fields each), 8 at once
//   message-arrays, -at-once    a signed-in 60 MiB ping of `[[],[],…]`,
//                               alone and 4 at once
//   message-string              a signed-in 48 MiB ping of one string
//   ping-arrays, ping-strings   a ping every 10 ms on its own connection
//                               while 8 signed-in 16 MiB messages of
//                               arrays, or of one string, are answered
//   lingering                   1,500 connections each send a 70 KB head,
//                               get 431 and linger, reading no more
//   browser-heads               browsers' sign-ins with 8.5 KB heads and a
//                               GET of a 15 KB head while 2,000 held 60 KB
//                               heads fill the strangers' share
//   origins, origins-control    bursts of 200 heads with an Origin of 60 KB
//                               in `xn--a` labels, or a 60 KB field
//   arrays-in-turn              8 signed-in 6 MiB pings of empty arrays, one
//                               after another, at a budget of 172 MiB
//   notifications               4 signed-in clients sending 3 MiB
//                               notifications of arrays for 20 s, at 172
//   long-id, long-id-at-once    a 60 MiB string id, alone at 172 and 4 at
//                               once at 256
//   ping-long-id                a ping every 10 ms in the session of one
//                               60 MiB id, at 172
//   long-float-at-once          4 at once of a 60 MiB number, at 256
//   forms-password              16 strangers' 4 MiB sign-ins to /login,
//                               their password 4 MiB (the strangers' share
//                               of 256 is 64 MiB)
//   ping-known-tool,            a ping every 10 ms in the session of 6
//   ping-unknown-tool,          tools/call messages of 8 MiB arguments of
//   ping-task                   empty arrays one after another: to a tool,
//                               to no tool, and asking for a task, at 512
// Prints one line of the answers and the figures (RSS from /proc of the
// service, the peak reset before the load; "after" is QUIET s after the
// load ended; "over" the peak's growth over the RSS before, in budgets)
// and appends them, as a JSON line, to $RESULTS_FILE.
// BODY_SHAPES_SCALE (1 unless set) multiplies every count (keeping at
// least 2), body size and wait, for a quick run.
//
//   node bench/body_shapes.mjs CASE TOKEN NAME=URL@PID
//   node bench/body_shapes.mjs --cases                  the cases in their order
//   node bench/body_shapes.mjs --budget CASE            the --max-body-memory CASE runs at, if any
//   node bench/body_shapes.mjs --ratios RESULTS CASE    what CASE's figures complete: each figure of
//     the first build over the second's, and ratios within a build against the case before
import { appendFileSync, readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

import { countOf, median, mib, ms, tally } from './figures.mjs';
import { loopbackAddress, sendBody, sendMany, settle, statusOf, tcpSockets } from './loopback.mjs';
import { answer, connect, cpu, openSession, peakRss, postText, resetPeakRss, rss } from './mcp_http.mjs';
import { now, startProbe } from './probe.mjs';

const MiB = 1024 * 1024;
const SCALE = Number(process.env.BODY_SHAPES_SCALE ?? 1);
const count = (n) => Math.max(2, Math.round(n * SCALE));
const size = (n) => Math.max(1024, Math.round(n * SCALE));
const QUIET_S = 15 * SCALE;
const PING_EVERY_MS = 10;
const ANSWER_LIMIT_MS = 300000;

// The bytes of a head's padding field, and an Origin of as many in labels.
const PAD = 60000;
const padField = (bytes) => `X-Pad: ${'p'.repeat(bytes)}\r\n`;
const labelled = `http://${'xn--a.'.repeat(Math.round((PAD - 14) / 6))}example`;

const times = (n, make) => Array.from({ length: n }, (_, i) => make(i));

// A urlencoded body of `bytes` (even) in one-letter fields, and ping
// messages whose params hold `bytes` of empty arrays or of one string.
const fields = (bytes) => `${'a&'.repeat(bytes / 2 - 1)}aa`;
const arrays = (bytes) =>
  `{"jsonrpc":"2.0","id":7,"method":"ping","params":{"a":[${'[],'.repeat(Math.floor(bytes / 3) - 1)}[]]}}`;
const string = (bytes) => `{"jsonrpc":"2.0","id":8,"method":"ping","params":{"a":"${'x'.repeat(bytes)}"}}`;
const emptyArrays = (bytes) => `[${'[],'.repeat(Math.floor(bytes / 3) - 1)}[]]`;
const notification = (bytes) =>
  `{"jsonrpc":"2.0","method":"notifications/progress","params":{"a":${emptyArrays(bytes)}}}`;
const longId = (bytes) => `{"jsonrpc":"2.0","id":"${'i'.repeat(bytes)}","method":"ping"}`;
const longFloat = (bytes) => `{"jsonrpc":"2.0","id":9,"method":"ping","params":{"a":0.${'1'.repeat(bytes)}}}`;
const toolCall = (name, bytes, more = '') =>
  `{"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"${name}",${more}` +
  `"arguments":{"a":${emptyArrays(bytes)}}}}`;

function* slices(text, piece = 64 * 1024) {
  for (let at = 0; at < text.length; at += piece) yield text.slice(at, at + piece);
}

// A head of `bytes` as a browser sends it: its usual fields, `more`, and
// a Cookie that makes up the rest.
function browserHead(target, method, path, bytes, more = '') {
  const head = (cookie) => `${method} ${path} HTTP/1.1\r\nHost: ${target.host}\r\n` +
    'User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 ' +
    'Safari/537.36\r\n' +
    'Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n' +
    'Accept-Language: en-US,en;q=0.9\r\nAccept-Encoding: gzip, deflate, br\r\nCache-Control: max-age=0\r\n' +
    'Upgrade-Insecure-Requests: 1\r\nSec-Fetch-Dest: document\r\nSec-Fetch-Mode: navigate\r\n' +
    `Sec-Fetch-Site: same-origin\r\nSec-Fetch-User: ?1\r\nReferer: ${target.base}/login\r\n` +
    `${more}Cookie: ${cookie}\r\nConnection: keep-alive\r\n\r\n`;
  const left = bytes - head('').length;
  return head(times(Math.ceil(left / 64), (i) => `c${String(i).padStart(3, '0')}=${'v'.repeat(58)}`)
    .join('; ').slice(0, left));
}

// A stranger's sign-in with an unknown e-mail (a 401 page, no password
// hashed) whose head carries `more`.
const SIGN_IN = 'email=nobody%40example.test&password=not+a+password';
const signIn = (target, origin, more = '') => `POST /login HTTP/1.1\r\nHost: ${target.host}\r\nOrigin: ${origin}\r\n` +
  `Content-Type: application/x-www-form-urlencoded\r\n${more}Content-Length: ${SIGN_IN.length}\r\n` +
  `Connection: close\r\n\r\n${SIGN_IN}`;

// Until each connection has its answer's status line or is closed.
async function answered(connections) {
  const done = (c) => c.closed || /^HTTP\/1\.1 \d{3}/.test(c.text);
  for (const limit = now() + ANSWER_LIMIT_MS; now() < limit && !connections.every(done);) await sleep(10);
  return now();
}

// The reply's kind: its status, and whether a 200 is a JSON-RPC error or a
// tool's.
function replyKind(reply) {
  if (reply.status !== 200) return String(reply.status);
  try {
    answer(reply);
    return '200';
  } catch (error) {
    const kind = /JSON-RPC error (-?\d+)/.exec(error.message)?.[0] ?? /^tool error/.exec(error.message)?.[0];
    return `200 ${kind ?? 'unreadable'}`;
  }
}

// Signed-in connections, each on a session of its own, that post `text`
// all at once: the kinds of the replies, and when the last came.
async function postAll(target, n, text) {
  const url = `${target.base}/mcp`;
  const conns = times(n, () => connect(url));
  const sessions = await Promise.all(conns.map((conn) => openSession(conn, url, target.token)));
  return {
    send: async () => {
      const kinds = await Promise.all(conns.map((conn, i) =>
        postText(conn, url, target.token, sessions[i], text).then(replyKind, () => 'none')));
      const end = now();
      for (const conn of conns) conn.close();
      return { kinds, end };
    },
  };
}

// One signed-in session whose connection posts `text` `n` times, one after
// another: the kinds of the replies, and when the last came.
async function postInTurn(target, n, text) {
  const url = `${target.base}/mcp`;
  const conn = connect(url);
  const session = await openSession(conn, url, target.token);
  return {
    session,
    send: async () => {
      const kinds = [];
      for (let i = 0; i < n; ++i) kinds.push(await postText(conn, url, target.token, session, text).then(replyKind, () => 'none'));
      const end = now();
      conn.close();
      return { kinds, end };
    },
  };
}

// Signed-in connections, each on a session of its own, that post `text`
// one after another for `seconds`: the kinds of the replies, and when the
// last came.
async function postFor(target, n, text, seconds) {
  const url = `${target.base}/mcp`;
  const conns = times(n, () => connect(url));
  const sessions = await Promise.all(conns.map((conn) => openSession(conn, url, target.token)));
  return {
    send: async () => {
      const until = now() + seconds * 1000;
      const kinds = [];
      await Promise.all(conns.map(async (conn, i) => {
        while (now() < until) kinds.push(await postText(conn, url, target.token, sessions[i], text).then(replyKind, () => 'none'));
      }));
      const end = now();
      for (const conn of conns) conn.close();
      return { kinds, end };
    },
  };
}

// The RSS before, the peak over `load` (which resolves with when it ended)
// and QUIET_S after it ended; the peak's growth in budgets when the case
// names its budget.
async function memory(target, load, settleAfter = true) {
  const before = rss(target.pid);
  resetPeakRss(target.pid);
  const start = now();
  const result = await load();
  const peak = peakRss(target.pid);
  const figures = { result, took: result.end - start, before, peak };
  if (target.budget) figures.over = (peak - before) / target.budget;
  if (!settleAfter) return figures;
  await sleep(Math.max(0, result.end + QUIET_S * 1000 - now()));
  return { ...figures, after: rss(target.pid) };
}

const rssFigures = ({ took, before, peak, after, over }) => `answered in ${ms(took)}; RSS before ${mib(before)}, ` +
  `peak ${mib(peak)}${over === undefined ? '' : ` (${over.toFixed(2)} budgets over it)`}` +
  `${after === undefined ? '' : `, ${QUIET_S} s after ${mib(after)}`}`;

// `n` strangers' urlencoded `body` to `path` at once, their statuses and
// the service's memory meanwhile.
async function formsAtOnce(target, n, path, body, settleAfter = true) {
  const head = `POST ${path} HTTP/1.1\r\nHost: ${target.host}\r\nOrigin: ${target.base}\r\n` +
    'Content-Type: application/x-www-form-urlencoded\r\n' +
    `Content-Length: ${body.length}\r\nConnection: close\r\n\r\n`;
  return memory(target, async () => {
    const connections = await Promise.all(times(n, () => sendBody(target.base, head, slices(body))));
    const end = await answered(connections);
    for (const { socket } of connections) socket.destroy();
    return { statuses: connections.map(statusOf), end };
  }, settleAfter);
}

async function forms(target, path) {
  const n = count(8);
  const body = fields(size(4 * MiB) & ~1);
  const { result, ...rest } = await formsAtOnce(target, n, path, body);
  return {
    what: `${n} forms at once of ${mib(body.length / MiB)} of a&a&… to ${path}`,
    answers: { forms: result.statuses }, ...rest,
  };
}

async function messages(target, n, text, label, settleAfter = true) {
  const posting = await postAll(target, n, text);
  const { result, ...rest } = await memory(target, posting.send, settleAfter);
  return { what: `${n === 1 ? 'one' : `${n} at once`}: ${label} of ${mib(text.length / MiB)}`,
           answers: { messages: result.kinds }, ...rest };
}

async function messagesInTurn(target, n, text, label) {
  const posting = await postInTurn(target, n, text);
  const { result, ...rest } = await memory(target, posting.send, false);
  return { what: `${n} one after another: ${label} of ${mib(text.length / MiB)}`,
           answers: { messages: result.kinds }, ...rest };
}

async function messagesFor(target, n, text, label, seconds) {
  const posting = await postFor(target, n, text, seconds);
  const { result, ...rest } = await memory(target, posting.send, false);
  return { what: `${n} clients for ${seconds} s: ${label} of ${mib(text.length / MiB)}`,
           answers: { messages: result.kinds }, ...rest };
}

// 16 strangers' sign-ins to /login at once, each with a password that makes
// its body `bytes`.
async function signInForms(target, bytes) {
  const n = count(16);
  const email = 'email=nobody%40example.test&password=';
  const body = email + 'p'.repeat(bytes - email.length);
  const { result, ...rest } = await formsAtOnce(target, n, '/login', body, false);
  return {
    what: `${n} sign-ins at once of ${mib(body.length / MiB)} to /login, the password ${mib((body.length - email.length) / MiB)}`,
    answers: { forms: result.statuses }, ...rest, over: (rest.peak - rest.before) / (target.budget / 4),
  };
}

// The pings that were waiting at any time from `start` to `end`.
const waitsWithin = (pings, start, end) =>
  pings.filter(([at, took]) => at < end && at + took > start).map(([, took]) => took);

// A ping every PING_EVERY_MS in the session of `n` posts of `text` one
// after another: its longest and median wait while they were answered.
async function pingedInSession(target, n, text, label) {
  const url = `${target.base}/mcp`;
  const posting = await postInTurn(target, n, text);
  const probe = startProbe(url, target.token, PING_EVERY_MS, posting.session);
  await probe.ready;
  const start = now();
  const { kinds, end } = await posting.send();
  const waits = waitsWithin(await probe.stop(), start, end);
  return {
    what: `ping every ${PING_EVERY_MS} ms in the session of ${n} in turn of ${label} of ${mib(text.length / MiB)}`,
    answers: { messages: kinds },
    longest: Math.max(...waits), median: median(waits), pings: waits.length, took: end - start,
  };
}

async function pinged(target, text, label) {
  const n = count(8);
  const probe = startProbe(`${target.base}/mcp`, target.token, PING_EVERY_MS);
  await probe.ready;
  const posting = await postAll(target, n, text);
  const start = now();
  const { kinds, end } = await posting.send();
  const waits = waitsWithin(await probe.stop(), start, end);
  return {
    what: `ping every ${PING_EVERY_MS} ms beside ${n} at once of ${label} of ${mib(text.length / MiB)}`,
    answers: { messages: kinds },
    longest: Math.max(...waits), median: median(waits), pings: waits.length, took: end - start,
  };
}

// The connections of `port` the service still holds (a socket it has
// closed lingers on in the kernel with no inode).
function heldAt(port) {
  const own = loopbackAddress(port);
  return tcpSockets().filter(({ local, state, inode }) => local === own && state !== '0A' && inode !== '0').length;
}

async function lingering(target) {
  const n = count(1500);
  const head = `GET /login HTTP/1.1\r\nHost: ${target.host}\r\n${padField(70000)}\r\n`;
  const before = rss(target.pid);
  resetPeakRss(target.pid);
  const connections = await sendMany(target.base, n, head, undefined, { allowHalfOpen: true });
  await answered(connections);
  for (const { socket } of connections) socket.pause();
  const held = rss(target.pid);
  const lingered = heldAt(target.port);
  const peak = peakRss(target.pid);
  for (const { socket } of connections) socket.destroy();
  await sleep(QUIET_S * 1000);
  return {
    what: `${n} heads of ${Math.round(head.length / 1000)} KB, each answered then lingering`,
    answers: { heads: connections.map(statusOf) },
    before, held, lingered, peak, after: rss(target.pid),
  };
}

async function browserHeads(target) {
  const heldHead = `POST /login HTTP/1.1\r\nHost: ${target.host}\r\nOrigin: ${target.base}\r\n` +
    `Content-Type: application/x-www-form-urlencoded\r\n${padField(PAD)}Content-Length: 100\r\n\r\n`;
  const held = await sendMany(target.base, count(2000), heldHead);
  await settle(target.port, held);
  const heldStatuses = held.map(statusOf);
  const post = browserHead(target, 'POST', '/login', 8500, `Origin: ${target.base}\r\n` +
    `Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ${SIGN_IN.length}\r\n`) + SIGN_IN;
  const posts = await sendMany(target.base, count(1200), post);
  await answered(posts);
  const page = browserHead(target, 'GET', '/login', 15000);
  const get = await sendBody(target.base, page, [].values());
  await answered([get]);
  for (const { socket } of [...held, ...posts, get]) socket.destroy();
  const postStatuses = posts.map(statusOf);
  const refused = postStatuses.filter((s) => s === '503').length + (statusOf(get) === '503' ? 1 : 0);
  return {
    what: `${posts.length} browser sign-ins of ${(post.length - SIGN_IN.length) / 1000} KB heads and a GET of ` +
      `${page.length / 1000} KB beside ${held.length} held ${Math.round(heldHead.length / 1000)} KB heads`,
    answers: { held: heldStatuses, posts: postStatuses, get: [statusOf(get)] },
    refused,
  };
}

// Bursts of `n` heads at once, one after another with a pause: the
// service's CPU per burst, from its start to the pause's end.
async function bursts(target, request, label) {
  const n = count(200);
  const rounds = count(5);
  const statuses = [];
  const spent = [];
  for (let round = 0; round < rounds; ++round) {
    const before = cpu(target.pid);
    const connections = await Promise.all(times(n, () => sendBody(target.base, request, [].values())));
    await answered(connections);
    await sleep(500 * SCALE);
    spent.push(cpu(target.pid) - before);
    statuses.push(...connections.map(statusOf));
    for (const { socket } of connections) socket.destroy();
  }
  return {
    what: `${rounds} bursts of ${n} heads at once with ${label}`,
    answers: { heads: statuses }, cpu: spent.reduce((a, b) => a + b, 0) / rounds,
  };
}

// Each case: its measure, its line's figures, the figures whose ratio
// between builds is printed, and one within a build against a case before.
const waitFigures = (r) => `longest wait ${ms(r.longest)}, median ${ms(r.median)} (${r.pings} pings in ${ms(r.took)})`;

const cases = {
  'forms-login': { run: (t) => forms(t, '/login'), line: rssFigures, ratios: ['peak', 'after'] },
  'forms-token': { run: (t) => forms(t, '/token'), line: rssFigures, ratios: ['peak', 'after'] },
  'message-arrays': {
    run: (t) => messages(t, 1, arrays(size(60 * MiB)), 'arrays'), line: rssFigures, ratios: ['peak', 'after'],
  },
  'message-arrays-at-once': {
    run: (t) => messages(t, count(4), arrays(size(60 * MiB)), 'arrays'), line: rssFigures, ratios: ['peak', 'after'],
  },
  'message-string': {
    run: (t) => messages(t, 1, string(size(48 * MiB)), 'one string', false), line: rssFigures, ratios: ['peak'],
  },
  'ping-arrays': {
    run: (t) => pinged(t, arrays(size(16 * MiB)), 'arrays'),
    line: (r) => `longest wait ${ms(r.longest)}, median ${ms(r.median)} (${r.pings} pings in ${ms(r.took)})`,
    ratios: ['longest', 'median'],
  },
  'ping-strings': {
    run: (t) => pinged(t, string(size(16 * MiB)), 'one string'),
    line: (r) => `longest wait ${ms(r.longest)}, median ${ms(r.median)} (${r.pings} pings in ${ms(r.took)})`,
    ratios: ['longest', 'median'],
    within: { over: 'ping-arrays', label: 'arrays/strings', keys: ['longest', 'median'] },
  },
  lingering: {
    run: lingering,
    line: (r) => `RSS before ${mib(r.before)}, with ${r.lingered} lingering ${mib(r.held)} (peak ${mib(r.peak)}), ` +
      `${QUIET_S} s after they closed ${mib(r.after)}`,
    ratios: ['held', 'peak', 'after'],
  },
  'browser-heads': { run: browserHeads, line: (r) => `${r.refused} browser requests refused with 503`, ratios: [] },
  origins: {
    run: (t) => bursts(t, signIn(t, labelled), `an Origin of ${Math.round(labelled.length / 1000)} KB in xn--a labels`),
    line: (r) => `CPU per burst ${ms(r.cpu * 1000)}`, ratios: ['cpu'],
  },
  'origins-control': {
    run: (t) => bursts(t, signIn(t, t.base, padField(PAD)), `a field of ${PAD / 1000} KB`),
    line: (r) => `CPU per burst ${ms(r.cpu * 1000)}`, ratios: ['cpu'],
    within: { over: 'origins', label: 'origins/control', keys: ['cpu'] },
  },
  'arrays-in-turn': {
    budget: 172, run: (t) => messagesInTurn(t, count(8), arrays(size(6 * MiB)), 'arrays'), line: rssFigures,
    ratios: ['peak', 'over'],
  },
  notifications: {
    budget: 172, run: (t) => messagesFor(t, count(4), notification(size(3 * MiB)), 'notifications of arrays', 20 * SCALE),
    line: rssFigures, ratios: ['peak', 'over'],
  },
  'long-id': {
    budget: 172, run: (t) => messages(t, 1, longId(size(60 * MiB)), 'a string id', false), line: rssFigures,
    ratios: ['peak', 'over', 'took'],
  },
  'long-id-at-once': {
    budget: 256, run: (t) => messages(t, count(4), longId(size(60 * MiB)), 'a string id', false), line: rssFigures,
    ratios: ['peak', 'over', 'took'],
  },
  'ping-long-id': {
    budget: 172, run: (t) => pingedInSession(t, 1, longId(size(60 * MiB)), 'a string id'), line: waitFigures,
    ratios: ['longest', 'median'],
  },
  'long-float-at-once': {
    budget: 256, run: (t) => messages(t, count(4), longFloat(size(60 * MiB)), 'a number', false), line: rssFigures,
    ratios: ['peak', 'over', 'took'],
  },
  'forms-password': {
    budget: 256, run: (t) => signInForms(t, size(4 * MiB)), line: (r) => `${rssFigures(r)} of the strangers' share`,
    ratios: ['peak', 'over'],
  },
  'ping-known-tool': {
    budget: 512, run: (t) => pingedInSession(t, count(6), toolCall('get_issue', size(8 * MiB)), 'a tool\'s arguments'),
    line: waitFigures, ratios: ['longest', 'median'],
  },
  'ping-unknown-tool': {
    budget: 512, run: (t) => pingedInSession(t, count(6), toolCall('no_such_tool', size(8 * MiB)), 'no tool\'s arguments'),
    line: waitFigures, ratios: ['longest', 'median'],
    within: { over: 'ping-known-tool', label: 'known/unknown', keys: ['longest', 'median'] },
  },
  'ping-task': {
    budget: 512,
    run: (t) => pingedInSession(t, count(6), toolCall('get_issue', size(8 * MiB), '"task":{},'), 'a task\'s arguments'),
    line: waitFigures, ratios: ['longest', 'median'],
    within: { over: 'ping-known-tool', label: 'known/task', keys: ['longest', 'median'] },
  },
};

const labels = { peak: 'peak RSS', after: 'RSS after', held: 'RSS lingering', longest: 'longest wait',
  median: 'median wait', cpu: 'CPU per burst', over: 'growth', took: 'time' };
const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : 'n/a');

function printRatios(file, name) {
  const results = readFileSync(file, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
  const spec = cases[name];
  const mine = results.filter((r) => r.case === name);
  if (mine.length >= 2 && spec.ratios.length) {
    const [a, b] = mine;
    console.log(`  ${`${a.name}/${b.name}`.padEnd(13)} ${name.padEnd(22)} ` +
                spec.ratios.map((key) => `${labels[key]} ${ratio(a[key], b[key])}`).join(', '));
  }
  if (!spec.within) return;
  for (const r of mine) {
    const over = results.find((o) => o.case === spec.within.over && o.name === r.name);
    if (!over) continue;
    console.log(`  ${r.name.padEnd(13)} ${spec.within.label.padEnd(22)} ` +
                spec.within.keys.map((key) => `${labels[key]} ${ratio(over[key], r[key])}`).join(', '));
  }
}

async function main() {
  const [name, token, targetArg] = process.argv.slice(2);
  const spec = cases[name];
  if (!spec) throw new Error(`unknown case ${name}; the cases: ${Object.keys(cases).join(' ')}`);
  const [who, rest] = targetArg.split('=');
  const [base, pid] = rest.split('@');
  const { host, port } = new URL(base);
  const target = { name: who, base, pid, token, host, port: Number(port), budget: spec.budget };
  const result = await spec.run(target);
  const answers = Object.entries(result.answers).map(([group, list]) => `${group} ${tally(list)}`).join('; ');
  console.log(`  ${who.padEnd(13)} ${name.padEnd(22)} ${result.what}: ${answers}; ${spec.line(result)}`);
  if (process.env.RESULTS_FILE) {
    const counts = Object.fromEntries(Object.entries(result.answers).map(([group, list]) => [group, countOf(list)]));
    appendFileSync(process.env.RESULTS_FILE, `${JSON.stringify({ ...result, case: name, name: who, answers: counts })}\n`);
  }
}

if (process.argv[2] === '--cases') {
  console.log(Object.keys(cases).join('\n'));
} else if (process.argv[2] === '--budget') {
  console.log(cases[process.argv[3]]?.budget ?? '');
} else if (process.argv[2] === '--ratios') {
  printRatios(process.argv[3], process.argv[4]);
} else {
  await main();
}
