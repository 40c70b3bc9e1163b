// Starts the front test server on a store in `data`; resolves once it
// listens, with the child and its port. `stop` ends it.

import { spawn } from 'node:child_process';
import assert from 'node:assert/strict';

const serverBinary = process.env.FRONT_SERVER;
assert.ok(serverBinary, 'FRONT_SERVER names the front server binary');

export function startServer(data) {
  const child = spawn(serverBinary, [data], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.on('exit', (code) => reject(new Error(`front server ended with ${code}`)));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /port (\d+)/.exec(out);
      if (match) resolve({ child, port: Number(match[1]) });
    });
  });
}

export async function stop(child) {
  child.stdin.end();
  await new Promise((resolve) => child.on('close', resolve));
}
