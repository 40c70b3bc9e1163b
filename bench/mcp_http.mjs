// Plain-HTTP MCP messages for the hosted benchmarks: a POST as the SDK
// client sends it, and the JSON-RPC answer of a reply (JSON or event stream).
//
// The client is a bare HTTP/1.1 keep-alive connection over node:net, one per
// session: node:http spends far more CPU per request than the load needs
// (see mcp_hosted_load.mjs), so the load generator became the limit.
import { readFileSync, writeFileSync } from 'node:fs';
import { connect as connectSocket } from 'node:net';

const crlf = Buffer.from('\r\n');
const headEnd = Buffer.from('\r\n\r\n');

// One keep-alive connection to the origin of url, opened on first use and
// again after the server closed it. Requests on it go one at a time.
export function connect(url) {
  return new Connection(new URL(url));
}

class Connection {
  #host;
  #port;
  #socket = null;
  #reply = null;   // the reply being read: { resolve, reject, label, ... }
  #buffer = Buffer.alloc(0);
  #queue = Promise.resolve();
  #closed = false;
  #target = null;

  constructor(origin) {
    this.#host = origin.hostname;
    this.#port = Number(origin.port || 80);
  }

  // { status, headers (lowercase names), text } of one request.
  request(method, url, headers, body) {
    // A session sends every request to one URL: it is parsed once.
    if (url !== this.#target?.href) {
      const { pathname, search, host } = new URL(url);
      this.#target = { href: url, pathname, path: pathname + search, host };
    }
    const target = this.#target;
    const run = () => this.#send(method, target, headers, body);
    const result = this.#queue.then(run);
    this.#queue = result.catch(() => {});
    return result;
  }

  close() {
    this.#closed = true;
    this.#drop(new Error('connection closed by the client'));
  }

  #send(method, url, headers, body) {
    if (this.#closed) return Promise.reject(new Error(`${method} ${url.pathname}: connection already closed`));
    const text = body ?? '';
    let head = `${method} ${url.path} HTTP/1.1\r\nHost: ${url.host}\r\n`;
    let length = false;
    for (const [name, value] of Object.entries(headers)) {
      head += `${name}: ${value}\r\n`;
      if (name.toLowerCase() === 'content-length') length = true;
    }
    if (!length && text !== '') head += `content-length: ${Buffer.byteLength(text)}\r\n`;
    head += 'Connection: keep-alive\r\n\r\n';
    return new Promise((resolve, reject) => {
      this.#reply = { resolve, reject, label: `${method} ${url.pathname}`, status: 0 };
      // One write: a head and body split over two segments stall on delayed ACKs.
      this.#open().write(head + text);
    });
  }

  #open() {
    if (this.#socket) return this.#socket;
    const socket = connectSocket({ host: this.#host, port: this.#port });
    socket.setNoDelay(true);
    socket.on('data', (chunk) => this.#read(socket, chunk));
    socket.on('error', (error) => {
      if (this.#socket === socket) this.#drop(new Error(`socket error: ${error.message}`));
    });
    const ended = () => {
      if (this.#socket !== socket) return;
      const reply = this.#reply;
      if (reply?.untilClose) return this.#finish(reply.body);
      this.#drop(new Error(reply ? 'server closed the connection before the reply ended' : 'closed'));
    };
    // An end from the server is enough to know the next request needs a new socket.
    socket.on('end', ended);
    socket.on('close', ended);
    this.#buffer = Buffer.alloc(0);
    this.#socket = socket;
    return socket;
  }

  // Forgets the socket; a request still waiting fails with error.
  #drop(error) {
    const socket = this.#socket;
    const reply = this.#reply;
    this.#socket = null;
    this.#reply = null;
    this.#buffer = Buffer.alloc(0);
    socket?.destroy();
    if (reply) reply.reject(new Error(`${reply.label}: ${error.message}`));
  }

  #read(socket, chunk) {
    if (this.#socket !== socket) return;
    this.#buffer = this.#buffer.length ? Buffer.concat([this.#buffer, chunk]) : chunk;
    try {
      this.#parse();
    } catch (error) {
      this.#drop(error);
    }
  }

  // Takes what the buffer holds of the reply: head, then body by length,
  // by chunks or up to the end of the connection.
  #parse() {
    const reply = this.#reply;
    if (!reply) throw new Error(`unexpected bytes from the server: ${JSON.stringify(this.#buffer.subarray(0, 80).toString('latin1'))}`);
    if (!reply.status && !this.#parseHead(reply)) return;
    if (reply.untilClose) {
      reply.body.push(this.#take(this.#buffer.length));
    } else if (reply.chunked) {
      this.#parseChunks(reply);
    } else if (this.#buffer.length >= reply.left) {
      reply.body.push(this.#take(reply.left));
      this.#finish(reply.body);
    }
  }

  #parseHead(reply) {
    const end = this.#buffer.indexOf(headEnd);
    if (end < 0) {
      if (this.#buffer.length > 65536) throw new Error('reply head longer than 64 KiB');
      return false;
    }
    const lines = this.#take(end + 4).toString('latin1', 0, end).split('\r\n');
    const status = /^HTTP\/1\.([01]) (\d{3})(?: .*)?$/.exec(lines[0]);
    if (!status) throw new Error(`bad status line: ${JSON.stringify(lines[0].slice(0, 80))}`);
    const headers = {};
    for (const line of lines.slice(1)) {
      const colon = line.indexOf(':');
      if (colon <= 0) throw new Error(`bad header line: ${JSON.stringify(line.slice(0, 80))}`);
      const name = line.slice(0, colon).trim().toLowerCase();
      const value = line.slice(colon + 1).trim();
      headers[name] = name in headers ? `${headers[name]}, ${value}` : value;
    }
    const code = Number(status[2]);
    if (code >= 100 && code < 200) return this.#parseHead(reply);  // an interim reply: the real one follows
    const connection = (headers.connection ?? '').toLowerCase();
    Object.assign(reply, {
      status: code,
      headers,
      body: [],
      keep: status[1] === '1' ? !connection.includes('close') : connection.includes('keep-alive'),
    });
    if (code === 204 || code === 304 || reply.label.startsWith('HEAD ')) {
      reply.left = 0;
    } else if ((headers['transfer-encoding'] ?? '').toLowerCase().includes('chunked')) {
      Object.assign(reply, { chunked: true, size: -1 });
    } else if (headers['content-length'] !== undefined) {
      reply.left = Number(headers['content-length']);
      if (!Number.isSafeInteger(reply.left) || reply.left < 0) {
        throw new Error(`bad content-length: ${headers['content-length']}`);
      }
    } else {
      reply.untilClose = true;
    }
    return true;
  }

  // size is -1 while a size line is due, the data left of the chunk
  // otherwise, and -2 once the last chunk came and the trailers are read.
  #parseChunks(reply) {
    for (;;) {
      if (reply.size === -1 || reply.size === -2) {
        const eol = this.#buffer.indexOf(crlf);
        if (eol < 0) return;
        const line = this.#take(eol + 2).toString('latin1', 0, eol);
        if (reply.size === -2) {
          if (line === '') return this.#finish(reply.body);
          continue;  // a trailer
        }
        const field = line.split(';')[0].trim();
        if (!/^[0-9a-f]{1,12}$/i.test(field)) throw new Error(`bad chunk size line: ${JSON.stringify(line.slice(0, 80))}`);
        const size = parseInt(field, 16);
        reply.size = size === 0 ? -2 : size;
      } else {
        // The chunk's data, then its CRLF.
        if (this.#buffer.length < reply.size + 2) {
          if (this.#buffer.length > 0 && this.#buffer.length <= reply.size) {
            reply.body.push(this.#take(this.#buffer.length));
            reply.size -= reply.body.at(-1).length;
          }
          return;
        }
        reply.body.push(this.#take(reply.size));
        if (!this.#take(2).equals(crlf)) throw new Error('chunk not followed by CRLF');
        reply.size = -1;
      }
    }
  }

  #take(n) {
    const part = this.#buffer.subarray(0, n);
    this.#buffer = this.#buffer.subarray(n);
    return part;
  }

  #finish(body) {
    const reply = this.#reply;
    this.#reply = null;
    if (!reply.keep || reply.untilClose) {
      const socket = this.#socket;
      this.#socket = null;
      socket?.destroy();
    } else if (this.#buffer.length) {
      this.#drop(new Error('bytes after the reply'));
    }
    reply.resolve({ status: reply.status, headers: reply.headers, text: Buffer.concat(body).toString() });
  }
}

export function post(conn, url, token, session, message) {
  return postText(conn, url, token, session, JSON.stringify(message));
}

// post with the message's JSON text as given: the load may write a message
// far faster than JSON.stringify would.
export function postText(conn, url, token, session, body) {
  const headers = {
    authorization: `Bearer ${token}`,
    'content-type': 'application/json',
    accept: 'application/json, text/event-stream',
    'content-length': Buffer.byteLength(body),
  };
  if (session) headers['mcp-session-id'] = session;
  return exchange(conn, url, 'POST', headers, body);
}

export function exchange(conn, url, method, headers, body) {
  return conn.request(method, url, headers, body);
}

// The JSON-RPC answer of a reply, whether sent as JSON or as an event stream.
export function answer(reply) {
  if (reply.status !== 200) throw new Error(`answered ${reply.status}: ${reply.text.slice(0, 200)}`);
  const text = (reply.headers['content-type'] ?? '').startsWith('text/event-stream')
    ? reply.text.split('\n').filter((l) => l.startsWith('data:')).map((l) => l.slice(5)).join('')
    : reply.text;
  const message = JSON.parse(text);
  if (message.error) throw new Error(`JSON-RPC error ${message.error.code}: ${message.error.message}`);
  if (message.result?.isError) throw new Error(`tool error: ${JSON.stringify(message.result.content)}`);
  return message;
}

// initialize and notifications/initialized; the session's id.
export async function openSession(conn, url, token) {
  const init = await post(conn, url, token, undefined, {
    jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } },
  });
  answer(init);
  const sid = init.headers['mcp-session-id'];
  const note = await post(conn, url, token, sid, { jsonrpc: '2.0', method: 'notifications/initialized' });
  if (note.status !== 202) throw new Error(`notifications/initialized answered ${note.status}`);
  return sid;
}

export function closeSession(conn, url, token, sid) {
  return exchange(conn, url, 'DELETE', { authorization: `Bearer ${token}`, 'mcp-session-id': sid });
}

// Starts the high-water mark afresh (Linux's clear_refs "5"), so that the
// peak is the load's own and not a start-up step's (the sign-up's Argon2
// takes 19 MiB for a moment). False when the kernel refuses.
export function resetPeakRss(pid) {
  try {
    writeFileSync(`/proc/${pid}/clear_refs`, '5');
    return true;
  } catch {
    return false;
  }
}

export function peakRss(pid) {
  return statusKib(pid, 'VmHWM:') / 1024;  // MiB
}

export function rss(pid) {
  return statusKib(pid, 'VmRSS:') / 1024;  // MiB
}

// The service's CPU seconds so far (user and system, of every thread).
export function cpu(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

function statusKib(pid, field) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(field));
  return Number(line.split(/\s+/)[1]);
}
