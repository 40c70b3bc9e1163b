// The load of bench/tracker-sockets: CLIENTS clients for SECONDS, each in a
// loop opening an MCP session, sending three `tools/call get_current_user`
// at once (a keep-alive connection each) and ending the session with DELETE
// as soon as the three are answered or CUT_MS have passed. Against a
// tracker that answers three calls in ten after 3 s, most sessions end while
// a call is still under way, so the service cuts its transfer short: while
// it waits for its answer, or at CUT_MS 0 mostly while it connects.
// Prints the sessions, the calls answered and those cut short.
//
//   node bench/tracker_sockets_load.mjs URL TOKEN SECONDS CLIENTS CUT_MS
import { setTimeout as sleep } from 'node:timers/promises';

import { answer, closeSession, connect, openSession, post } from './mcp_http.mjs';

const [base, token, secondsArg, clientsArg, cutArg] = process.argv.slice(2);
const url = `${base}/mcp`;
const until = Date.now() + Number(secondsArg) * 1000;
const tally = { sessions: 0, answered: 0, cut: 0, failures: 0, first: '' };
const params = { name: 'get_current_user', arguments: {} };

function failed(error) {
  if (tally.failures++ === 0) tally.first = String(error?.message ?? error);
}

async function client() {
  const control = connect(url);
  const lanes = [connect(url), connect(url), connect(url)];
  while (Date.now() < until) {
    let sid;
    try {
      sid = await openSession(control, url, token);
    } catch (error) {
      failed(error);
      continue;
    }
    ++tally.sessions;
    const calls = lanes.map((lane, i) =>
      post(lane, url, token, sid, { jsonrpc: '2.0', id: i + 1, method: 'tools/call', params })
        .then((reply) => { answer(reply); ++tally.answered; }, () => { ++tally.cut; })
        .catch(() => { ++tally.cut; }));
    await Promise.race([Promise.all(calls), sleep(Number(cutArg))]);
    try {
      await closeSession(control, url, token, sid);
    } catch (error) {
      failed(error);
    }
    await Promise.all(calls);
  }
  for (const conn of [control, ...lanes]) conn.close();
}

await Promise.all(Array.from({ length: Number(clientsArg) }, client));
console.log(` ${tally.sessions} sessions, ${tally.answered} calls answered, ${tally.cut} cut short, ` +
            `${tally.failures} failures${tally.failures ? ` (first: ${tally.first})` : ''}`);
