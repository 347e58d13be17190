// Runs the bridge's injected script in fresh JavaScript contexts that imitate a page, and checks
// what a page can and cannot do with it. Usage: node init_script_check.mjs SCRIPT
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import assert from 'node:assert/strict';

const script = readFileSync(process.argv[2], 'utf8');

function page({ origin = 'vornak://ostrel', top = true, channel = true } = {}) {
  const posted = [];
  const window = {};
  window.top = top ? window : {};
  if (channel) window.chrome = { webview: { postMessage: (t) => posted.push(JSON.parse(t)) } };
  const ctx = vm.createContext({ window, location: { origin }, Promise, Map, JSON, Object, String, Error });
  vm.runInContext(script, ctx);
  return { window, posted, ctx };
}

const { window, posted } = page();
const api = window.vornakOstrel;
assert.ok(api, 'object installed on the app origin');
assert.ok(Object.isFrozen(api), 'object frozen');
assert.throws(() => { window.vornakOstrel = 'replaced'; }, TypeError, 'property not writable');
assert.equal(window.vornakOstrel, api);
assert.throws(() => Object.defineProperty(window, 'vornakOstrel', { value: 1 }), 'property not configurable');
assert.throws(() => { api.extra = 1; }, TypeError, 'object not extensible');
assert.throws(() => { api.call = null; }, TypeError, 'members not writable');

const first = api.call('state');
const second = api.call('settings', { preset: 540 });
const third = api.call(42, null);
assert.deepEqual(posted, [
  { id: 1, method: 'state', params: {} },
  { id: 2, method: 'settings', params: { preset: 540 } },
  { id: 3, method: '42', params: {} },
]);
api._reply({ id: 2, ok: false, error: 'Sign in to Vornak first' });
api._reply({ id: 1, ok: true, result: { version: '3.0.0' } });
api._reply({ id: 3, ok: false, error: '' });
api._reply({ id: 99, ok: true, result: 1 }); // unknown id: ignored
assert.deepEqual(await first, { version: '3.0.0' });
await assert.rejects(second, { message: 'Sign in to Vornak first' });
await assert.rejects(third, { message: 'Ostrel could not do that.' });

const seen = [];
api.on('state', () => { throw new Error('one bad handler'); });
api.on('state', (d) => seen.push(['a', d]));
api.on('toast', (d) => seen.push(['t', d]));
api._event({ event: 'state', data: { n: 1 } });
api._event({ event: 'toast', data: 'hi' });
api._event({ event: 'none', data: 0 });
assert.deepEqual(seen, [['a', { n: 1 }], ['t', 'hi']]);

assert.ok(page({ origin: 'http://127.0.0.1:5000' }).window.vornakOstrel, 'dev origin trusted');
assert.equal(page({ origin: 'https://vornak.app' }).window.vornakOstrel, undefined, 'other origin');
assert.equal(page({ top: false }).window.vornakOstrel, undefined, 'frame');
assert.equal(page({ channel: false }).window.vornakOstrel, undefined, 'no channel');
{
  // A frame whose window.top cannot be read.
  const w = {};
  Object.defineProperty(w, 'top', { get() { throw new Error('cross-origin'); } });
  w.chrome = { webview: { postMessage() {} } };
  vm.runInContext(script, vm.createContext({ window: w, location: { origin: 'vornak://ostrel' }, Promise, Map, JSON, Object, String, Error }));
  assert.equal(w.vornakOstrel, undefined, 'unreadable top');
}
console.log('all checks passed');
