// Runs the desktop program's injected script in JavaScript contexts that imitate a page (a small
// fake document and WebView2 channel) and checks trust, state, DOM events, the greeting and the
// status chip. Usage: node desktop_script_check.mjs SCRIPT
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import assert from 'node:assert/strict';

const script = readFileSync(process.argv[2], 'utf8');

function fakeDocument() {
  const byId = new Map();
  const listeners = new Map();
  const body = {
    children: [],
    appendChild(el) {
      this.children.push(el);
      el.parentNode = this;
      if (el.id) byId.set(el.id, el);
    },
  };
  return {
    readyState: 'complete',
    body,
    getElementById: (id) => byId.get(id) || null,
    createElement(tag) {
      const el = {
        tag,
        style: {},
        clicks: [],
        addEventListener(name, fn) { if (name === 'click') this.clicks.push(fn); },
        remove() {
          body.children = body.children.filter((c) => c !== this);
          byId.delete(this.id);
        },
      };
      return el;
    },
    addEventListener(name, fn) { listeners.set(name, fn); },
    fire(name) { listeners.get(name)?.(); },
  };
}

function page({ origin, top = true, loading = false } = {}) {
  const posted = [];
  const domEvents = [];
  const window = {
    dispatchEvent: (e) => domEvents.push({ type: e.type, detail: e.detail }),
  };
  window.top = top ? window : {};
  window.chrome = { webview: { postMessage: (t) => posted.push(JSON.parse(t)) } };
  const document = fakeDocument();
  if (loading) document.readyState = 'loading';
  class CustomEvent {
    constructor(type, init) { this.type = type; this.detail = init && init.detail; }
  }
  const ctx = vm.createContext({
    window, document, CustomEvent, location: { origin, pathname: '/student/dashboard.php' },
    Promise, Map, JSON, Object, String, Error, Array, Math,
  });
  vm.runInContext(script, ctx);
  return { window, document, posted, domEvents };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

// Trust by origin; no object anywhere else, nor in frames.
assert.equal(page({ origin: 'vornak://desktop' }).window.vornakDesktop.trust, 'app');
assert.equal(page({ origin: 'https://vornak.app' }).window.vornakDesktop.trust, 'site');
assert.equal(page({ origin: 'https://www.vornak.app' }).window.vornakDesktop.trust, 'site');
assert.equal(page({ origin: 'https://vornak.app.evil.example' }).window.vornakDesktop, undefined);
assert.equal(page({ origin: 'https://vornak.app', top: false }).window.vornakDesktop, undefined);

// The greeting: hello with the page's path, answered state kept and fired as "state" and "ready".
{
  const { window, posted, domEvents } = page({ origin: 'vornak://desktop' });
  const api = window.vornakDesktop;
  assert.ok(Object.isFrozen(api));
  assert.equal(api.version, '3.0.0');
  assert.throws(() => { api.trust = 'app'; }, TypeError);
  assert.throws(() => { window.vornakDesktop = {}; }, TypeError);
  assert.deepEqual(posted, [{ id: 1, method: 'hello', params: { page: '/student/dashboard.php' } }]);
  assert.equal(JSON.stringify(api.state), '{}');
  const seen = [];
  api.on('ready', (d) => seen.push(['ready', d.online]));
  api.on('state', (d) => seen.push(['state', d.online]));
  api.on('state', () => { throw new Error('a failing handler stops nothing'); });
  api.on('state', (d) => seen.push(['state again', d.online]));
  api._reply({ id: 1, ok: true, result: { online: true } });
  await tick();
  assert.deepEqual(seen, [['state', true], ['state again', true], ['ready', true]]);
  assert.deepEqual(api.state, { online: true });
  assert.deepEqual(domEvents.map((e) => e.type), ['vornak-desktop-state', 'vornak-desktop-ready']);
  api._event({ event: 'state', data: { online: false } });
  assert.deepEqual(api.state, { online: false });
  api._event({ event: 'state' });
  assert.deepEqual(api.state, { online: false }, 'a state event without data keeps the state');

  const failing = api.call('cuts');
  api._reply({ id: 2, ok: false, error: '' });
  await assert.rejects(failing, { message: 'Vornak for Windows could not do that.' });
}

// A page still loading greets once its content has loaded.
{
  const { posted, document } = page({ origin: 'vornak://desktop', loading: true });
  assert.equal(posted.length, 0);
  document.fire('DOMContentLoaded');
  assert.equal(posted.length, 1);
}

// The chip: only on site pages, only while a job runs.
{
  const { window, document, posted } = page({ origin: 'https://vornak.app' });
  const api = window.vornakDesktop;
  const chip = () => document.getElementById('vornak-desktop-chip');
  const cases = [
    [[{ title: 'Render Trailer', progress: 0.567, state: 'running' }], 'Render Trailer \u00b7 57%'],
    [[{ title: '', progress: -1, state: 'running' }], 'Working'],
    [[{ title: 'Backup', progress: -1, state: 'running' }, { title: 'Card A', progress: 0.2, state: 'running' },
      { title: 'Old', progress: 1, state: 'done' }, { title: 'Card B', progress: 0, state: 'running' }], 'Backup (+2)'],
    [[{ title: 'Card', progress: 0, state: 'running' }, { title: 'Done', progress: 1, state: 'done' }], 'Card \u00b7 0%'],
  ];
  for (const [jobs, text] of cases) {
    api._event({ event: 'jobs', data: jobs });
    assert.ok(chip(), text);
    assert.equal(chip().textContent, text);
    assert.equal(chip().type, 'button');
    assert.equal(document.body.children.length, 1, 'one chip at a time');
  }
  assert.match(chip().style.cssText, /z-index:2147483000/);
  chip().clicks[0]();
  assert.deepEqual(posted.at(-1).method, 'openApp');
  assert.deepEqual(posted.at(-1).params, { page: 'jobs' });
  api._event({ event: 'jobs', data: [{ title: 'x', progress: 1, state: 'done' }] });
  assert.equal(chip(), null, 'removed when nothing runs');
  api._event({ event: 'jobs', data: null });
  assert.equal(chip(), null);
}
{
  const { window, document } = page({ origin: 'vornak://desktop' });
  window.vornakDesktop._event({ event: 'jobs', data: [{ title: 'x', progress: 0.5, state: 'running' }] });
  assert.equal(document.getElementById('vornak-desktop-chip'), null, 'no chip on the app pages');
}

console.log('all checks passed');
