// Tool calls that a tracker holds, for the suites that fill the service's
// bounds on calls in flight: the tracker, accounts whose instance it is,
// and raw calls that stay open until their answer.
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

import { firstAnswer, rawExchange } from './raw.mjs';
import { replyJson, startScriptedServer } from './scripted_server.mjs';
import { browser, mcpHead, seedAccessToken, signUp } from './serve.mjs';

const wanda = { id: '1-1', login: 'wanda', fullName: 'Wanda Fake', $type: 'Me' };

// A tracker that holds the requests made with the token `perm:slow` once
// `hold()` is called, until `release()`; it counts those it holds and those
// whose client (the service) went away while held.
export async function startHoldingTracker() {
  let holding = false;
  let release;
  let released = new Promise((resolve) => { release = resolve; });
  const counts = { held: 0, gone: 0 };
  const tracker = await startScriptedServer(async (request, response) => {
    if (holding && request.headers.authorization === 'Bearer perm:slow') {
      ++counts.held;
      response.once('close', () => {
        if (!response.writableFinished) ++counts.gone;
      });
      await released;
      if (response.destroyed) return;
    }
    replyJson(response, 200, wanda);
  });
  return {
    ...tracker,
    counts,
    hold: () => { holding = true; },
    release: () => { holding = false; release(); released = new Promise((resolve) => { release = resolve; }); },
  };
}

// An account signed up with the tracker as its instance (under `trackerToken`), its access token.
export async function account(service, tracker, email, trackerToken) {
  const browse = browser(service.base);
  await signUp(browse, email);
  const connected = await browse('/instance', { base_url: tracker.url, token: trackerToken, label: 'fake' });
  assert.match(connected.body, /Saved and connected as wanda/);
  return seedAccessToken(service.database, email);
}

export const whoami = (id) => ({ jsonrpc: '2.0', id, method: 'tools/call',
  params: { name: 'get_current_user', arguments: {} } });

// A raw POST of a tool call that stays open until the answer: the socket,
// and a promise of what it received once the service closed it.
export function sendCall(service, token, session, id) {
  const body = JSON.stringify(whoami(id));
  const { port } = new URL(service.base);
  const socket = connect(Number(port), '127.0.0.1');
  let text = '';
  socket.on('data', (chunk) => { text += chunk.toString('latin1'); });
  socket.on('error', () => {});
  const ended = new Promise((resolve) => socket.once('close', () => resolve(text)));
  socket.write(mcpHead(service.base, token, session, Buffer.byteLength(body)) + body);
  return { socket, ended };
}

// One tool call on a connection of its own: the status and the first message.
export async function call(service, token, session, id) {
  const body = JSON.stringify(whoami(id));
  const reply = await rawExchange(service.base, mcpHead(service.base, token, session, Buffer.byteLength(body)) + body);
  const answer = firstAnswer(reply.text);
  const data = /^data: (.*)$/m.exec(answer.body);
  return { status: answer.status, headers: answer.headers, body: answer.body, message: data ? JSON.parse(data[1]) : undefined };
}

// Whether `done()` holds within 10 s, polled.
export async function until(done) {
  for (let i = 0; i < 1000 && !done(); i++) await sleep(10);
  return done();
}
