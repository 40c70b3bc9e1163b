// A POST over node:http for the hosted benchmarks' loads: the answer's
// status, headers and text, or, when the exchange fails, a status that
// names the failure, so that a load counts it beside the answers.
import { request } from 'node:http';

export function send(agent, base, path, type, body) {
  return new Promise((resolve) => {
    const req = request(`${base}${path}`, {
      method: 'POST', agent, headers: { 'content-type': type, 'content-length': Buffer.byteLength(body) },
    }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString() }));
      res.on('error', (error) => resolve({ status: `error (${error.code ?? error.message})` }));
    });
    req.on('error', (error) => resolve({ status: `error (${error.code ?? error.message})` }));
    req.end(body);
  });
}
