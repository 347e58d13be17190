// The real windows driven through WebKit's own WebDriver server (WebKitWebDriver, Debian's
// webkit2gtk-driver) with plain HTTP: a display of their own (Xvfb with a window manager, which
// raising and answering the programs' dialogs need), the driver, one session that starts the
// program with "--automation", and the few W3C WebDriver commands the tests use.
//
//   const display = await startDisplay();
//   const driver = await startDriver({ env: { ...display.env, ... } });
//   const win = await driver.open(binary);           // the program's own window
//   await (await win.find('#signin')).click();
//   await win.screenshot('name');                    // e2e/artifacts/name.png
//   await win.close(); await driver.stop(); await display.stop();
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { artifacts } from './lib.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const run = promisify(execFile);

// Polls fn until it gives something truthy, and returns that; fails naming `what` after `ms`.
export async function until(fn, what, ms = 20000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await new Promise((ok) => setTimeout(ok, 100));
  }
}

function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const gone = new Promise((ok) => child.once('exit', ok));
  child.kill('SIGTERM');
  return gone;
}

// Xvfb on a free display number (it names the one it took) and openbox on it.
export async function startDisplay({ size = '1600x1000x24' } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', size, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  xvfb.stderr.on('data', (d) => { stderr += d; });
  const number = await new Promise((ok, fail) => {
    let out = '';
    xvfb.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) ok(out.trim());
    });
    xvfb.once('exit', (code) => fail(new Error(`Xvfb ended (${code}): ${stderr}`)));
  });
  const env = { DISPLAY: `:${number}` };
  const wm = spawn('openbox', ['--sm-disable'], { env: { ...process.env, ...env }, stdio: 'ignore' });
  await until(async () => (await run('wmctrl', ['-m'], { env: { ...process.env, ...env } })).stdout, 'the window manager', 60000);
  return {
    env,
    // xdotool on this display, e.g. xdotool('key', 'Return').
    async xdotool(...args) {
      return (await run('xdotool', args, { env: { ...process.env, ...env } })).stdout.trim();
    },
    // The share of a window's pixels that are exactly the colour `hex` ("#07121d"), from a grab
    // of the screen: how a page is told apart when no WebDriver session can see it.
    async colourShare(windowId, hex) {
      const { stdout } = await run('import', ['-window', windowId, '-depth', '8', 'rgb:-'], {
        env: { ...process.env, ...env }, encoding: 'buffer', maxBuffer: 64 * 1024 * 1024,
      });
      const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
      let same = 0;
      for (let i = 0; i + 2 < stdout.length; i += 3) if (stdout[i] === r && stdout[i + 1] === g && stdout[i + 2] === b) same += 1;
      return same / Math.max(1, Math.floor(stdout.length / 3));
    },
    // A grab of the window saved as e2e/artifacts/<name>.png.
    async saveWindow(windowId, name) {
      mkdirSync(artifacts, { recursive: true });
      await run('import', ['-window', windowId, join(artifacts, `${name}.png`)], { env: { ...process.env, ...env } });
    },
    async stop() {
      await stopChild(wm);
      await stopChild(xvfb);
    },
  };
}

async function freePort() {
  const server = createServer();
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  await new Promise((ok) => server.close(ok));
  return port;
}

// Every process below `pid`, from the kernel's list of each task's children.
function descendants(pid) {
  const read = (fn) => {
    try {
      return fn();
    } catch {
      return null;  // the process or task has just ended
    }
  };
  const out = [];
  for (const tid of read(() => readdirSync(`/proc/${pid}/task`)) || []) {
    const children = read(() => readFileSync(`/proc/${pid}/task/${tid}/children`, 'utf8')) || '';
    for (const c of children.split(' ').filter(Boolean).map(Number)) out.push(c, ...descendants(c));
  }
  return out;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// WebKitWebDriver on a free loopback port. The programs it starts inherit `env`.
export async function startDriver({ env = {} } = {}) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=local'], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  driver.stdout.on('data', (d) => { log += d; });
  driver.stderr.on('data', (d) => { log += d; });
  const base = `http://127.0.0.1:${port}`;
  await until(async () => (await fetch(`${base}/status`)).ok, 'WebKitWebDriver to listen', 60000);

  async function command(method, path, body) {
    const res = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    let reply;
    try {
      reply = JSON.parse(text);
    } catch {
      throw new Error(`${method} ${path}: ${res.status} ${text.slice(0, 200)}`);
    }
    if (!res.ok) {
      const err = new Error(`${method} ${path}: ${reply.value?.error}: ${reply.value?.message}`);
      err.code = reply.value?.error;
      throw err;
    }
    return reply.value;
  }

  return {
    log: () => log,
    // A session on `binary`, which the driver starts with the switch. Its processes are noted so
    // that stop can end whatever a failed session leaves behind.
    async open(binary, args = []) {
      const value = await command('POST', '/session', {
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } } },
      });
      const programs = descendants(driver.pid);
      return new Window(command, value.sessionId, value.capabilities, programs, driver.pid);
    },
    async stop() {
      const left = descendants(driver.pid);
      await stopChild(driver);
      for (const pid of left) if (alive(pid)) process.kill(pid, 'SIGKILL');
    },
  };
}

class Element {
  constructor(win, id) {
    this.win = win;
    this.id = id;
  }
  click() { return this.win.cmd('POST', `/element/${this.id}/click`, {}); }
  clear() { return this.win.cmd('POST', `/element/${this.id}/clear`, {}); }
  type(text) { return this.win.cmd('POST', `/element/${this.id}/value`, { text }); }
  text() { return this.win.cmd('GET', `/element/${this.id}/text`); }
  property(name) { return this.win.cmd('GET', `/element/${this.id}/property/${name}`); }
  displayed() { return this.win.cmd('GET', `/element/${this.id}/displayed`); }
}

// One session: the program's window as WebDriver sees it.
class Window {
  constructor(command, id, capabilities, pids, driverPid) {
    this.command = command;
    this.id = id;
    this.capabilities = capabilities;
    this.pids = pids;
    this.driverPid = driverPid;
  }
  // The program's processes now whose command name is `name` (WebKit starts new ones as it goes).
  processes(name) {
    return descendants(this.driverPid).filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === name.slice(0, 15);  // the kernel keeps 15 characters
      } catch {
        return false;
      }
    });
  }
  // Commands from here on go to the frame `element` shows; top() goes back to the page.
  frame(element) { return this.cmd('POST', '/frame', { id: { [ELEMENT]: element.id } }); }
  top() { return this.cmd('POST', '/frame', { id: null }); }
  cmd(method, path, body) { return this.command(method, `/session/${this.id}${path}`, body); }
  url() { return this.cmd('GET', '/url'); }
  title() { return this.cmd('GET', '/title'); }
  // The element `css` selects, once it is there.
  async find(css, ms) {
    const found = await until(async () => {
      try {
        return await this.cmd('POST', '/element', { using: 'css selector', value: css });
      } catch (err) {
        if (err.code === 'no such element') return null;
        throw err;
      }
    }, `an element ${css}`, ms);
    return new Element(this, found[ELEMENT]);
  }
  // Runs `script` (a function body; its arguments in `arguments`) in the page.
  exec(script, ...args) { return this.cmd('POST', '/execute/sync', { script, args }); }
  // The same for a script that ends by calling its last argument with the result.
  execAsync(script, ...args) { return this.cmd('POST', '/execute/async', { script, args }); }
  // Waits for the window to show an address for which test(url) holds, and returns it.
  waitURL(test, what, ms) { return until(async () => { const u = await this.url(); return test(u) && u; }, what, ms); }
  // The whole window as a PNG in e2e/artifacts, once the page has drawn its latest changes (two
  // frames: a picture taken at once can show a page just loaded before its first paint).
  async screenshot(name) {
    await this.execAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
    const png = Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
    mkdirSync(artifacts, { recursive: true });
    const path = join(artifacts, `${name}.png`);
    writeFileSync(path, png);
    return path;
  }
  // Ends the session, which closes the window; true once the program's processes have gone.
  async close(ms = 10000) {
    try {
      await this.cmd('DELETE', '');
    } catch (err) {
      if (!this.pids.some(alive)) return true;  // the window was closed another way first
      throw err;
    }
    const end = Date.now() + ms;
    while (this.pids.some(alive) && Date.now() < end) await new Promise((ok) => setTimeout(ok, 100));
    return !this.pids.some(alive);
  }
}
