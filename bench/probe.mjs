// A signed-in MCP ping on its own keep-alive connection and session (or a
// session of the load's), sent every `everyMs` (or as soon as the one before
// returned), in a thread of its own so that the load the main thread sends
// never delays it. Its times are on `now`'s clock, which the main thread
// and strace share.
import { setTimeout as sleep } from 'node:timers/promises';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

import { answer, closeSession, connect, openSession, post } from './mcp_http.mjs';

// Milliseconds since the epoch, to the fraction.
export const now = () => performance.timeOrigin + performance.now();

// Starts the probe on the MCP endpoint `url`, in `session` when given.
// `ready` resolves once its session is open; `stop` resolves with its pings
// as [start, ms] pairs.
export function startProbe(url, token, everyMs, session) {
  const worker = new Worker(new URL(import.meta.url), { workerData: { url, token, everyMs, session } });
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

async function probe({ url, token, everyMs, session }) {
  let stopping = false;
  parentPort.once('message', () => { stopping = true; });
  const conn = connect(url);
  const sid = session ?? await openSession(conn, url, token);
  parentPort.postMessage('ready');
  const pings = [];
  for (let id = 1; !stopping; ++id) {
    const start = now();
    answer(await post(conn, url, token, sid, { jsonrpc: '2.0', id, method: 'ping' }));
    pings.push([start, now() - start]);
    await sleep(Math.max(0, start + everyMs - now()));
  }
  if (!session) await closeSession(conn, url, token, sid);
  conn.close();
  parentPort.postMessage(pings);
}

if (!isMainThread && workerData?.everyMs !== undefined) await probe(workerData);
