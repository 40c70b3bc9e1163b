// One client address's share of `qorm mcp serve`'s connections: at
// --max-connections 16 an address holds at most 8, so that another's
// health checks and sign-ins are served beside its keep-alive pings and
// heads sent a byte a second; a trusted proxy's connections carry many
// clients and count against no share; past its share an address makes room
// from its own idle connections alone, and at the bound room comes from the
// address holding the most.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { healthz, openHeld } from './raw.mjs';
import { PASSWORD, browser, dropFetchConnections, openConnections, signUp, startService, stopService } from './serve.mjs';

// The service trusts 127.0.0.1 alone as its proxy: the other loopback
// addresses are clients of their own.
const PROXY = '127.0.0.1';
const ATTACKER = '127.0.0.2';
const NEWCOMER = '127.0.0.3';
const BOUND = 16;
// docs/deployment.md: an eighth of the bound, at least 8 where that is at most half.
const SHARE = 8;

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qorm-connection-shares-'));
});

after(() => {
  rmSync(dir, { recursive: true, force: true });
});

function startBounded(name) {
  return startService(dir, name, {}, undefined,
    { more: ['--max-connections', String(BOUND), '--trusted-proxies', PROXY] });
}



// Until `done` holds, or 10 s have gone.
async function eventually(done) {
  for (let i = 0; i < 1000 && !done(); i++) await sleep(10);
}

// `pings` keep-alive connections from `from`, each asking /healthz every
// 0.8 s (never idle the second that room waits for), then `trickles` that
// send a request head a byte a second. Those the service refused close at
// once, unanswered.
async function crowd(base, from, { pings, trickles }) {
  const pinging = [];
  for (let i = 0; i < pings; i++) pinging.push(await openHeld(base, from));
  const first = await Promise.all(pinging.map(healthz));
  const answered = pinging.filter((c, i) => first[i] === 'HTTP/1.1 200 OK');
  let stop = false;
  const tally = { answered: 0, failed: 0 };
  const loops = answered.map(async (c) => {
    while (!stop) {
      await sleep(800);
      if (stop) break;
      if (await healthz(c) === 'HTTP/1.1 200 OK') tally.answered++; else tally.failed++;
      if (c.closed) break;
    }
  });
  const trickling = [];
  for (let i = 0; i < trickles; i++) {
    const c = await openHeld(base, from);
    c.socket.write('G');
    trickling.push(c);
  }
  const timer = setInterval(() => {
    for (const c of trickling) if (!c.closed) c.socket.write('E');
  }, 1000);
  const all = [...pinging, ...trickling];
  return {
    all,
    tally,
    open: () => all.filter((c) => !c.closed).length,
    async end() {
      stop = true;
      clearInterval(timer);
      await Promise.all(loops);
      for (const c of all) c.socket.destroy();
    },
  };
}

// A sign-in from `localAddress`, on a connection of its own: the status and
// whether a session cookie came.
function signInFrom(base, localAddress, email) {
  const body = new URLSearchParams({ email, password: PASSWORD }).toString();
  return new Promise((resolve, reject) => {
    const request = httpRequest(new URL('/login', base), {
      method: 'POST', localAddress, agent: false,
      headers: { origin: base, 'content-type': 'application/x-www-form-urlencoded',
        'content-length': Buffer.byteLength(body), connection: 'close' },
    }, (response) => {
      response.resume();
      response.on('end', () => resolve({ status: response.statusCode,
        session: (response.headers['set-cookie'] ?? []).some((c) => c.startsWith('dorvane_session=')) }));
    });
    request.on('error', reject);
    request.end(body);
  });
}

const crowds = [
  { name: 'keep-alive pings from one address', from: ATTACKER, pings: 16, trickles: 0, held: SHARE },
  { name: 'heads sent a byte a second from one address', from: ATTACKER, pings: 0, trickles: 16, held: SHARE },
  { name: 'keep-alive pings and heads sent a byte a second from one address', from: ATTACKER, pings: 16,
    trickles: 16, held: SHARE },
  // Not held to a share: all 14 stay, and the newcomers fit in the rest.
  { name: 'a trusted proxy\'s keep-alive pings', from: PROXY, pings: 14, trickles: 0, held: 14 },
];

for (const row of crowds) {
  test(`at --max-connections ${BOUND}, another address's health checks and sign-in are served beside ${row.name}`,
    async () => {
      const service = await startBounded(`crowd-${crowds.indexOf(row)}`);
      let attack;
      try {
        await signUp(browser(service.base), 'owner@example.test');
        await dropFetchConnections();
        attack = await crowd(service.base, row.from, row);
        const attempts = row.pings + row.trickles;
        await eventually(() => attack.open() <= row.held);
        assert.equal(attack.open(), row.held);

        const served = [];
        for (let i = 0; i < 8; i++) {
          const newcomer = await openHeld(service.base, NEWCOMER);
          served.push(await healthz(newcomer));
          newcomer.socket.destroy();
        }
        assert.deepEqual(served, Array(8).fill('HTTP/1.1 200 OK'));
        assert.deepEqual(await signInFrom(service.base, NEWCOMER, 'owner@example.test'), { status: 302, session: true });

        // No pinging connection the service took is closed under its pings:
        // none makes room but for its own address's heads, which come after.
        if (row.trickles === 0) assert.equal(attack.tally.failed, 0);
        if (row.from === ATTACKER && attempts > row.held) {
          await eventually(() => service.stderr().includes('holds its share of the connection limit'));
          assert.match(service.stderr(),
            /refusing connections: one client address holds its share of the connection limit.*max_connections_per_address.*8/);
        } else {
          assert.doesNotMatch(service.stderr(), /refusing connections/);
        }
      } finally {
        await attack?.end();
        await stopService(service);
      }
    });
}

test('past its share an address\'s newcomer takes the place of its own connection idle a second; at the bound ' +
  'room comes from the address holding the most', async () => {
  const service = await startBounded('room');
  const opened = [];
  const openIdle = async (from, count) => {
    const held = [];
    for (let i = 0; i < count; i++) {
      const c = await openHeld(service.base, from);
      assert.equal(await healthz(c), 'HTTP/1.1 200 OK');
      c.received = '';
      held.push(c);
    }
    opened.push(...held);
    return held;
  };
  try {
    // Longest idle first: the newcomer's address, then the proxy, then the
    // one at its share; together they reach the bound.
    const own = await openIdle(NEWCOMER, 4);
    const proxied = await openIdle(PROXY, 4);
    const most = await openIdle(ATTACKER, SHARE);
    await sleep(1500);

    // Its ninth: its own longest idle goes, though others have waited longer.
    const ninth = (await openIdle(ATTACKER, 1))[0];
    await Promise.race([most[0].ended, sleep(10000)]);
    assert.equal(most[0].closed, true);
    assert.equal(most[0].received, '');

    // Another address at the bound: room from the one holding the most.
    const fourth = await openIdle('127.0.0.4', 1);
    await Promise.race([most[1].ended, sleep(10000)]);
    assert.equal(most[1].closed, true);
    assert.ok([...own, ...proxied, ninth, ...most.slice(2)].every((c) => !c.closed));

    // Past its share with every one of its own busy reading a body, an
    // address is refused, under the bound, and no other's is closed.
    for (const c of [...proxied, ...fourth]) c.socket.destroy();
    await eventually(() => openConnections(service.base) === BOUND - proxied.length - fourth.length);
    const more = await openIdle(NEWCOMER, SHARE - own.length);
    const body = `POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: ${service.base}\r\n` +
      'Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 100\r\n\r\nemail=';
    // Each answers a request first, so that none has been idle a second
    // should the service not yet have read the body that makes it busy.
    for (const c of own) {
      assert.equal(await healthz(c), 'HTTP/1.1 200 OK');
      c.received = '';
    }
    for (const c of [...own, ...more]) c.socket.write(body);
    await sleep(200);
    const refused = await openHeld(service.base, NEWCOMER);
    assert.equal(await healthz(refused), '');
    assert.ok([...own, ...more, ninth, ...most.slice(2)].every((c) => !c.closed));
  } finally {
    for (const c of opened) c.socket.destroy();
    await stopService(service);
  }
});
