// A scripted HTTP server on 127.0.0.1 for a suite: the tracker's stand-in,
// or another origin.
//
//   import { replyJson, startScriptedServer } from './scripted_server.mjs';
//   const tracker = await startScriptedServer((req, res) => replyJson(res, 404, { error: 'not scripted' }));
//   ... connectStdio({ home, trackerUrl: tracker.url }) ...
//   await tracker.close();
import { createServer } from 'node:http';

export async function startScriptedServer(handler) {
  const server = createServer(handler);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// `value` as a JSON body with its length.
export function replyJson(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
  res.end(body);
}
