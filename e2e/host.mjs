// The page test host: stands where the proxy program's window would, around the real controller
// (ostrel_testhost, a C++ program speaking line-delimited JSON on stdin/stdout).
//
// It serves the page folder the controller extracted over HTTP on 127.0.0.1 under a random
// token, and carries the bridge over a WebSocket at the same token. The controller trusts the
// page's origin through DevTrust, as the window trusts its own; the token and an Origin check on
// the WebSocket keep every other local page out. Dialogs the controller opens are answered from a
// queue the test fills (answer); addresses and files it opens are recorded (opened, paths); a
// drop on the window is played with drop(path).
//
//   import { startHost } from './host.mjs';
//   const host = await startHost({ site, data });   // host.url is the page to open
//
// or from a shell: node host.mjs --site URL --data DIR   (prints the page address)
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { readFile, realpath } from 'node:fs/promises';
import { createServer } from 'node:http';
import { dirname, extname, join, resolve, sep } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { WebSocketServer } from 'ws';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..');

export function hostBinary() {
  if (process.env.OSTREL_TESTHOST) return process.env.OSTREL_TESTHOST;
  return join(resolve(repoRoot, process.env.BUILD_DIR || 'build'), 'ostrel', 'testhost', 'ostrel_testhost');
}

// The desktop program's controller behind the same kind of pipe.
export function desktopHostBinary() {
  if (process.env.DESKTOP_TESTHOST) return process.env.DESKTOP_TESTHOST;
  return join(resolve(repoRoot, process.env.BUILD_DIR || 'build'), 'desktop', 'testhost', 'desktop_testhost');
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.jpg': 'image/jpeg',
  '.png': 'image/png',
};

// Runs the controller's delivery scripts. The page forbids eval, and the controller only ever
// asks for one of two calls on the page object, so the shim performs exactly those. Scripts
// arrive as binary messages: Chromium takes a large one (a state view of a long queue) several
// times faster than the same text as a text message.
function shim(wsURL, object) {
  return `(function () {
  "use strict";
  try { if (window.top !== window) return; } catch (e) { return; }
  var ws = new WebSocket(${JSON.stringify(wsURL)});
  ws.binaryType = "arraybuffer";
  var utf8 = new TextDecoder();
  var queue = [];
  ws.onopen = function () { queue.forEach(function (m) { ws.send(m); }); queue = null; };
  ws.onmessage = function (ev) {
    var script = typeof ev.data === "string" ? ev.data : utf8.decode(ev.data);
    var m = /^window\\.${object}&&window\\.${object}\\.(_reply|_event)\\(([\\s\\S]*)\\)$/.exec(script);
    if (!m) { console.error("test host: not a delivery script: " + script.slice(0, 120)); return; }
    var o = window.${object};
    if (o) o[m[1]](JSON.parse(m[2]));
  };
  Object.defineProperty(window, "__vornakTestHost", {
    value: Object.freeze({
      post: function (text) {
        var msg = JSON.stringify({ text: text, url: document.URL });
        if (queue) queue.push(msg); else ws.send(msg);
      }
    })
  });
})();
`;
}

const EVAL = Buffer.from('eval ');

// Calls fn with each line of the stream, as bytes without the line break.
function eachLine(stream, fn) {
  let held = [];
  stream.on('data', (chunk) => {
    let at = 0;
    for (let nl = chunk.indexOf(10); nl >= 0; nl = chunk.indexOf(10, at)) {
      held.push(chunk.subarray(at, nl));
      fn(held.length === 1 ? held[0] : Buffer.concat(held));
      held = [];
      at = nl + 1;
    }
    if (at < chunk.length) held.push(chunk.subarray(at));
  });
}

// `object`: the page object the program's script installs ("vornakDesktop" for the desktop
// program's host).
export async function startHost({ site, data, binary = hostBinary(), args = [], env = {}, log = false, object = 'vornakOstrel' }) {
  const token = randomBytes(18).toString('base64url');
  const server = createServer();
  await new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', ok);
  });
  const origin = `http://127.0.0.1:${server.address().port}`;
  const wsURL = `ws://127.0.0.1:${server.address().port}/${token}/bridge`;

  const child = spawn(binary, ['--data', data, '--dev-trust', origin, ...args], {
    env: { ...process.env, VORNAK_DESKTOP_DEV: '1', VORNAK_SITE: site, ...env },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (b) => {
    stderr += b;
    if (log) process.stderr.write(b);
  });
  const exited = new Promise((ok) => child.once('exit', (code, signal) => ok({ code, signal })));

  const host = {
    origin,
    token,
    url: `${origin}/${token}/index.html`,
    child,
    pages: '',
    dialogs: [],   // every dialog the controller opened: { kind, title, ... }
    opened: [],    // addresses given to OpenExternal
    paths: [],     // paths given to OpenPath
    titles: [],    // window titles, in order
    navigations: [], // addresses the controller moved the window to (desktop program)
    cancelled: [],   // addresses its navigation policy refused
    programs: [],    // programs it started
    answers: {},   // kind -> queued answers
    get stderr() { return stderr; },
    // Answers the waiting dialog of this kind ("PickFolder", "PickFiles", "Confirm", "SignIn", …),
    // or queues the answer for the next one.
    answer(kind, value) {
      const waiting = held[kind];
      if (waiting && waiting.length) toChild({ type: 'answer', id: waiting.shift(), value });
      else (this.answers[kind] ||= []).push(value);
    },
    // Holds back the program's answer to the page's next request of this method until release():
    // a reply taken before the events the program sends meanwhile then reaches the page after them.
    // `held` tells whether the answer has come and waits.
    holdReply(method) {
      const hold = { method, id: null, script: null, released: false };
      hold.release = () => {
        hold.released = true;
        if (hold.script) toPage(hold.script);
      };
      Object.defineProperty(hold, 'held', { get: () => hold.script !== null });
      holds.push(hold);
      return hold;
    },
    // Whether a dialog of this kind waits for an answer.
    asking(kind) {
      return !!(held[kind] && held[kind].length);
    },
    // A file or folder let go over the window: the window hands its file: URL to the
    // navigation policy, which gives it to the footage flow.
    drop(path) {
      toChild({ type: 'navigation', url: pathToFileURL(path).href });
    },
    // An address the window is about to load, as its navigation policy sees it.
    navigation(url) {
      toChild({ type: 'navigation', url });
    },
    async waitFor(check, what = 'condition', timeout = 15000) {
      const end = Date.now() + timeout;
      for (;;) {
        const v = await check();
        if (v) return v;
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    async close() {
      for (const c of wss.clients) c.terminate();
      wss.close();
      server.closeAllConnections();
      await new Promise((ok) => server.close(ok));
      if (child.exitCode === null && child.signalCode === null) {
        child.stdin.end(JSON.stringify({ type: 'quit' }) + '\n');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
    },
  };

  const holds = [];
  const replyPrefix = `window.${object}&&window.${object}._reply({"id":`;
  // A delivery script goes to the page as the bytes it came in, unless it is a held reply.
  const toPage = (script) => {
    for (const c of wss.clients) c.send(script, { binary: typeof script !== 'string' });
  };
  const deliver = (script) => {
    const n = replyPrefix.length + 24;
    const head = String(script.subarray?.(0, n) ?? script.slice(0, n));
    if (head.startsWith(replyPrefix)) {
      const id = Number(/^\d+/.exec(head.slice(replyPrefix.length))?.[0]);
      const hold = holds.find((h) => h.id === id && !h.released);
      if (hold) {
        hold.script = script;
        return;
      }
    }
    toPage(script);
  };
  const toChild = (msg) => {
    if (child.stdin.writable) child.stdin.write(JSON.stringify(msg) + '\n');
  };
  const defaults = { PickFiles: [], Confirm: false };
  // Dialogs that wait for the test instead of being cancelled when nothing is queued: the
  // browser sign-in takes as long as the person at the browser does.
  const held = { SignIn: [] };
  let initScript = '';
  const ready = new Promise((ok, fail) => {
    exited.then(({ code, signal }) => fail(new Error(`${binary} ended (${code ?? signal}) before it was ready: ${stderr}`)));
    eachLine(child.stdout, (bytes) => {
      // A delivery script goes to the page as the bytes it came in.
      if (bytes.subarray(0, EVAL.length).equals(EVAL)) {
        deliver(bytes.subarray(EVAL.length));
        return;
      }
      const line = bytes.toString();
      let msg;
      try {
        msg = JSON.parse(line);
      } catch {
        process.stderr.write(`host: not JSON from the controller: ${line.slice(0, 200)}\n`);
        return;
      }
      switch (msg.type) {
        case 'ready':
          host.pages = msg.pages;
          initScript = msg.init_script;
          ok();
          break;
        case 'eval':
          deliver(msg.script);
          break;
        case 'dialog': {
          const { type, id, ...question } = msg;
          host.dialogs.push(question);
          const queued = host.answers[question.kind];
          if (queued && queued.length) toChild({ type: 'answer', id, value: queued.shift() });
          else if (held[question.kind]) held[question.kind].push(id);
          else toChild({ type: 'answer', id, value: defaults[question.kind] ?? '' });
          break;
        }
        case 'dialog_gone':
          for (const ids of Object.values(held)) {
            const i = ids.indexOf(msg.id);
            if (i >= 0) ids.splice(i, 1);
          }
          break;
        case 'open_external': host.opened.push(msg.url); break;
        case 'open_path': host.paths.push(msg.path); break;
        case 'title': host.titles.push(msg.text); break;
        case 'navigate': host.navigations.push(msg.url); break;
        case 'cancelled': host.cancelled.push(msg.url); break;
        case 'run_program': host.programs.push(msg.path); break;
      }
    });
  });

  const wss = new WebSocketServer({ noServer: true, maxPayload: 2 * 1024 * 1024 });
  wss.on('connection', (ws) => {
    ws.on('message', (raw) => {
      let m;
      try {
        m = JSON.parse(String(raw));
      } catch {
        return;
      }
      if (typeof m.text !== 'string' || typeof m.url !== 'string') return;
      const waiting = holds.find((h) => h.id === null);
      if (waiting) {
        try {
          const request = JSON.parse(m.text);
          if (request.method === waiting.method) waiting.id = request.id;
        } catch {
          // not a request the host can read: the program answers it
        }
      }
      toChild({ type: 'message', text: m.text, url: m.url });
    });
  });
  server.on('upgrade', (req, socket, head) => {
    if (req.url !== `/${token}/bridge` || req.headers.origin !== origin) {
      socket.destroy();
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req));
  });

  server.on('request', async (req, res) => {
    const notFound = () => {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
    };
    const prefix = `/${token}/`;
    const path = decodeURIComponent(new URL(req.url, origin).pathname);
    if (req.method !== 'GET' || !path.startsWith(prefix)) return notFound();
    const rel = path.slice(prefix.length) || 'index.html';
    const headers = { 'Cache-Control': 'no-store', 'X-Content-Type-Options': 'nosniff' };
    if (rel === '__bridge.js') {
      res.writeHead(200, { ...headers, 'Content-Type': TYPES['.js'] });
      res.end(shim(wsURL, object) + initScript);
      return;
    }
    try {
      const root = await realpath(host.pages);
      const file = await realpath(resolve(root, rel));
      if (!file.startsWith(root + sep)) return notFound();
      let body = await readFile(file);
      if (rel === 'index.html') {
        // The page may reach nothing but its bridge: here the bridge is this WebSocket.
        body = String(body)
          .replace("connect-src 'none'", `connect-src ${wsURL}`)
          .replace('<script', '<script src="__bridge.js"></script>\n<script');
      }
      res.writeHead(200, { ...headers, 'Content-Type': TYPES[extname(file)] || 'application/octet-stream' });
      res.end(body);
    } catch {
      notFound();
    }
  });

  try {
    await ready;
  } catch (err) {
    await host.close();
    throw err;
  }
  return host;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const { values } = parseArgs({ options: { site: { type: 'string' }, data: { type: 'string' } } });
  if (!values.site || !values.data) {
    process.stderr.write('usage: node host.mjs --site http://127.0.0.1:PORT --data DIR\n');
    process.exit(2);
  }
  const host = await startHost({ site: values.site, data: values.data, log: true });
  process.stdout.write(`${host.url}\n`);
  for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => host.close().then(() => process.exit(0)));
}
