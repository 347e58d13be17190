// VornakForWindows itself — its real GTK window with WebKit, the real controller and the service
// stand-in — driven through WebKit's WebDriver server under Xvfb, as a person would use it: sign
// in inside the window, the service's dashboard with the program's bridge, a card copy whose chip
// shows on the service's page while it runs, a settings change, and signing out; then pages that
// misbehave (frames, a download, pop-ups, a flood of requests, a page process that dies). The
// program's dialogs are answered with the keyboard (xdotool), as they are real GTK dialogs, and
// the user's browser is a logging stand-in for xdg-open.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';

import { repoRoot } from '../host.mjs';
import { startService, tempDir } from '../lib.mjs';
import { startDisplay, startDriver, until } from '../webdriver.mjs';

const apps = join(resolve(repoRoot, process.env.BUILD_DIR || 'build'), 'apps');
const binary = join(apps, 'VornakForWindows', 'VornakForWindows');
const ostrel = join(apps, 'VornakOstrel', 'VornakOstrel');
for (const p of [binary, ostrel]) if (!existsSync(p)) throw new Error(`build the windows first (looked for ${p})`);

const HOME_URL = 'vornak://desktop/index.html';
const USER = 'editor@example.com';

let service;
let display;
let driver;
let dir;
let opened;  // the log of addresses handed to the user's browser

before(async () => {
  service = await startService();
  display = await startDisplay();
  dir = tempDir('window');
  const runtime = join(dir, 'runtime');
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  mkdirSync(join(dir, 'home'), { recursive: true });
  // The user's browser: xdg-open, which here only writes down what it was given.
  const bin = join(dir, 'bin');
  mkdirSync(bin);
  opened = join(dir, 'opened.log');
  writeFileSync(opened, '');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  driver = await startDriver({
    env: {
      ...display.env,
      PATH: `${bin}:${process.env.PATH}`,
      HOME: join(dir, 'home'),
      XDG_DATA_HOME: join(dir, 'data'),
      XDG_RUNTIME_DIR: runtime,
      VORNAK_DESKTOP_DEV: '1',
      VORNAK_SITE: service.url,
    },
  });
});
after(async () => {
  await driver?.stop();
  await display?.stop();
  await service?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// Answers the program's folder dialog titled `title` (its beginning) with `path`, typed into its
// location field: Delete drops the completion GTK offers after the last "/", and Enter takes the
// folder typed.
async function answerFolder(title, path) {
  const open = async () => {
    try {
      return (await display.xdotool('search', '--onlyvisible', '--name', `^${title}`)).split('\n').pop();
    } catch {
      return '';  // xdotool fails when no window matches
    }
  };
  const id = await until(open, `the dialog "${title}"`);
  await display.xdotool('windowactivate', '--sync', id);
  await display.xdotool('key', '--clearmodifiers', 'ctrl+l');
  await display.xdotool('type', '--delay', '2', path + '/');
  await new Promise((ok) => setTimeout(ok, 300));
  await display.xdotool('key', '--clearmodifiers', 'Delete', 'Return');
  await until(async () => !(await open()), `the dialog "${title}" to close`, 5000);
}

// The reply to a bridge call made by the page the window shows: { result } or { error }.
function callFromPage(win, method, params) {
  return win.execAsync(`const done = arguments[arguments.length - 1];
    window.vornakDesktop.call(arguments[0], arguments[1]).then((result) => done({ result }), (e) => done({ error: e.message }));`,
  method, params);
}

async function toast(win, text) {
  await until(async () => (await win.exec('const t = document.getElementById("toast"); return t && !t.hidden ? t.textContent : "";')) === text,
    `the toast "${text}"`);
}

// A card: two clips' worth of bytes in the camera's folders, large enough that copying and
// checking them lasts a few seconds on any disk.
function makeCard(root) {
  const clips = join(root, 'A001', 'PRIVATE', 'CLIPS');
  mkdirSync(clips, { recursive: true });
  const files = ['A001C001.MXF', 'A001C002.MXF'];
  for (const f of files) {
    writeFileSync(join(clips, f), 'camera original ' + f);
    truncateSync(join(clips, f), 256 * 1024 * 1024);
  }
  return { source: join(root, 'A001'), files };
}

// On the card view: the card at `source` (named `name`, or as suggested) to be copied to `dest`
// alone, everything chosen with the folder dialogs.
async function chooseCopy(win, source, dest, name) {
  await (await win.find('.nav a[href="#card"]')).click();
  await win.find('#view-card:not([hidden])');
  // The destinations start from the settings or the last copy; only the new drive is wanted.
  await until(async () => {
    const remove = await win.exec('return document.querySelectorAll("#dests button").length;');
    if (remove === 0) return true;
    await (await win.find('#dests button')).click();
    return false;
  }, 'the earlier destinations removed');
  await (await win.find('#card-browse')).click();
  await answerFolder('Choose the camera card or folder', source);
  const chosen = await until(async () => (await (await win.find('#card-source')).property('value')), 'the card chosen');
  assert.equal(chosen, source);
  const field = await win.find('#card-name');
  await until(async () => (await field.property('value')) !== '', 'the suggested card name');
  if (name) {
    await field.clear();
    await field.type(name);
  }
  await (await win.find('#dest-add')).click();
  await answerFolder('Copy the card to', dest);
  await until(async () => (await win.exec('return [...document.querySelectorAll("#dests li span")].map((s) => s.textContent);'))
    .join() === dest, 'the destination listed');
}

test('the real window: sign-in inside it, the dashboard bridge, a card copy with its chip, settings, signing out', { timeout: 240000 }, async () => {
  const data = join(dir, 'data', 'Vornak', 'Vornak for Windows');
  const win = await driver.open(binary);
  assert.equal(win.capabilities.browserName, 'Vornak for Windows');
  // The driver writes 3.0.0 without its trailing zeros.
  assert.match(win.capabilities.browserVersion, /^3(\.0){0,2}$/);

  // Signed out, the program shows its sign-in view.
  await win.waitURL((u) => u === `${HOME_URL}#signin`, 'the sign-in view');
  const signin = await win.find('#signin:not([disabled])');
  assert.equal(await win.title(), 'Vornak for Windows');
  // The window opens maximized on the 1600 × 1000 screen.
  await until(async () => (await win.exec('return window.outerWidth;')) === 1600, 'the window maximized');
  await win.screenshot('window-01-signin');

  // Sign in inside the window: the service's page, Allow, the loopback redirect caught.
  await signin.click();
  const authorize = await win.waitURL((u) => u.startsWith(`${service.url}/desktop/authorize.php?`), 'the sign-in page');
  assert.equal(new URL(authorize).searchParams.get('client_id'), 'vornak-desktop');
  await (await win.find(`input[name="user"][value="${USER}"]`)).click();
  await win.screenshot('window-02-authorize');
  await (await win.find('button[value="allow"]')).click();
  await win.waitURL((u) => u === `${service.url}/student/dashboard.php`, 'the dashboard after signing in');
  assert.equal(await (await win.find('#who')).text(), 'Signed in as Test Editor');
  assert.ok(existsSync(join(data, 'session.bin')), 'the tokens are saved');

  // The dashboard is the service's page: the bridge is there with trust "site".
  const site = await until(() => win.exec('const d = window.vornakDesktop; return d && d.state.version ? { trust: d.trust, state: d.state } : null;'),
    'the bridge on the dashboard');
  assert.equal(site.trust, 'site');
  assert.deepEqual(site.state, { version: '3.0.0', online: true, signed_in: true, site: service.url, has_ostrel: false });
  assert.deepEqual(await callFromPage(win, 'signIn', {}), { error: 'Vornak for Windows does not allow that from this page' });
  assert.deepEqual(await callFromPage(win, 'cuts', {}), { error: 'Vornak for Windows does not allow that from this page' });
  await win.screenshot('window-03-dashboard');

  // Its "Render" button (the site may ask for `render`) opens the program's render view on that cut.
  await (await win.find('button.render[data-project="502"]')).click();
  await win.waitURL((u) => u === `${HOME_URL}#render/101/502`, 'the render view');
  await until(async () => (await win.exec('return document.getElementById("cut").value;')) === '101/502', 'the cut chosen');
  assert.equal(await win.exec('return window.vornakDesktop.trust;'), 'app');
  await win.screenshot('window-04-render');

  // A card copy, chosen with the folder dialogs.
  const card = makeCard(join(dir, 'card'));
  const dest = join(dir, 'backup drive');
  mkdirSync(dest);
  await chooseCopy(win, card.source, dest, 'A001 Braemar day 1');
  await win.screenshot('window-05-card');
  await (await win.find('#card-go')).click();
  await toast(win, 'Copying. Do not remove the card until it says it is safe.');

  // While it runs, the service's pages show the chip.
  await (await win.find('#bar [data-action="open-site"]')).click();
  await win.waitURL((u) => u === `${service.url}/student/dashboard.php`, 'the dashboard while copying');
  const chip = await win.find('#vornak-desktop-chip', 15000);
  assert.match(await chip.text(), /^Copying A001 Braemar day 1 · \d{1,3}%$/);
  await win.screenshot('window-06-chip');
  await until(async () => (await win.exec('return !document.getElementById("vornak-desktop-chip");')), 'the chip to go when the copy is done', 120000);

  // The card view tells it is done; the copies are proven.
  assert.deepEqual(await callFromPage(win, 'openApp', { page: 'card' }), { result: true });
  await win.waitURL((u) => u === `${HOME_URL}#card`, 'the card view');
  const done = await until(() => win.exec(`const j = document.querySelector('#card-jobs .job[data-state="done"]');
    return j && { state: j.querySelector('.job-state').textContent, message: j.querySelector('.job-msg').textContent };`), 'the card copy done');
  assert.deepEqual(done, { state: 'Done', message: '2 files (512.0 MB) copied to 1 place and checked. It is safe to format the card.' });
  const copy = join(dest, 'A001 Braemar day 1');
  for (const f of card.files) assert.ok(existsSync(join(copy, 'PRIVATE', 'CLIPS', f)), `${f} copied`);
  assert.ok(existsSync(join(copy, 'vornak-offload.json')), 'the copy is proven');
  await win.screenshot('window-07-card-done');

  // A settings change: automatic backups every 12 hours, saved to the settings file.
  await (await win.find('.nav a[href="#backup"]')).click();
  await win.find('#view-backup:not([hidden])');
  await (await win.find('#backup-hours option[value="12"]')).click();
  await toast(win, 'Saved.');
  const settings = JSON.parse(readFileSync(join(data, 'settings.json'), 'utf8'));
  assert.equal(settings.backup_hours, 12);
  assert.equal(settings.auto_backup, true);
  assert.deepEqual(settings.offload_dests, [dest]);
  assert.ok(settings.library_roots.includes(dest), 'the card copy added its drive to the footage folders');
  assert.equal(await (await win.find('#backup-hours')).property('value'), '12');
  await win.screenshot('window-08-backup-settings');

  // A second card, small enough to be copied before the page has settled after starting it: its
  // drive joins the footage folders, and nothing the page sends afterwards takes it away.
  const small = join(dir, 'card2', 'B001');
  mkdirSync(small, { recursive: true });
  writeFileSync(join(small, 'B001C001.MXF'), 'second card');
  const dest2 = join(dir, 'shuttle');
  mkdirSync(dest2);
  await chooseCopy(win, small, dest2);
  await (await win.find('#card-go')).click();
  await until(() => win.exec('return document.querySelectorAll(\'#card-jobs .job[data-state="done"]\').length === 2;'),
    'the second card copy done');
  await until(() => {
    const s = JSON.parse(readFileSync(join(data, 'settings.json'), 'utf8'));
    return s.library_roots.includes(dest) && s.library_roots.includes(dest2) &&
      JSON.stringify(s.offload_dests) === JSON.stringify([dest2]) && s.backup_hours === 12;
  }, 'both drives among the footage folders, the last destination and the hours kept');

  // Signing out: the service's own session ends too, and the tokens are gone.
  await (await win.find('.nav a[href="#settings"]')).click();
  await until(async () => (await (await win.find('#who')).text()) === 'Signed in as Test Editor (editor@example.com).', 'the account line');
  await (await win.find('#sign-out')).click();
  await win.waitURL((u) => u === `${service.url}/logout.php`, 'the service\'s sign-out page');
  await until(async () => (await win.exec('const d = window.vornakDesktop; return d && d.state.version ? d.state.signed_in === false : false;')),
    'the state signed out');
  assert.ok(!existsSync(join(data, 'session.bin')), 'the saved tokens are removed');
  await win.screenshot('window-09-signed-out');

  assert.ok(await win.close(), 'the program ends when its session closes the window');
});

// The addresses handed to the user's browser so far.
function openedList() {
  return readFileSync(opened, 'utf8').split('\n').filter(Boolean);
}

// A window that shows the dialog titled `title` (its beginning), or '' when none does.
async function dialogWindow(title) {
  try {
    return (await display.xdotool('search', '--onlyvisible', '--name', `^${title}`)).split('\n').pop();
  } catch {
    return '';
  }
}

// Closes the dialog titled `title` with Escape, once it is there.
async function dismiss(title) {
  const id = await until(() => dialogWindow(title), `the dialog "${title}"`);
  await display.xdotool('windowactivate', '--sync', id);
  await display.xdotool('key', '--clearmodifiers', 'Escape');
  await until(async () => !(await dialogWindow(title)), `the dialog "${title}" to close`, 5000);
}

test('the real window against pages that misbehave: frames, a download, pop-ups, a flood, a dying page', { timeout: 180000 }, async () => {
  const win = await driver.open(binary);
  let ended;
  try {
    await misbehave(win);
  } finally {
    ended = await win.close();
  }
  assert.ok(ended, 'the program has ended');
});

async function misbehave(win) {
  await win.waitURL((u) => u === `${HOME_URL}#signin`, 'the sign-in view');
  // A page of the service's own site (trust "site"): what it does here, any page of the site could.
  assert.deepEqual(await callFromPage(win, 'openOffline', {}), { result: true });
  await win.waitURL((u) => u === `${service.url}/offline.html`, 'the service\'s page');
  await until(() => win.exec('return window.vornakDesktop && window.vornakDesktop.trust === "site";'), 'the bridge');

  // Frames load in place, outside the window's navigation rules, and never get the bridge.
  const other = service.url.replace('127.0.0.1', 'localhost');
  await win.exec(`const add = (id, attrs) => { const f = document.createElement('iframe'); f.id = id;
      Object.assign(f, attrs); document.body.appendChild(f); };
    add('outside', { src: 'https://example.org/frame' });
    add('other', { src: arguments[0] + '/pages/download.php' });
    add('doc', { srcdoc: '<title>srcdoc frame</title><p>inside</p>' });
    add('data', { src: 'data:text/html,<title>data frame</title><p>data</p>' });`, other);
  for (const [id, title] of [['other', 'Download Vornak · Vornak'], ['doc', 'srcdoc frame'], ['data', 'data frame']]) {
    const frame = await win.find(`#${id}`);
    await win.frame(frame);
    try {
      await until(async () => (await win.exec('return document.title;')) === title, `the ${id} frame loaded`);
      assert.equal(await win.exec('return typeof window.vornakDesktop;'), 'undefined', `no bridge in the ${id} frame`);
    } finally {
      await win.top();
    }
  }
  await win.screenshot('window-11-frames');

  // Every window.open, with no click too, goes through the new-window rules: another site's
  // address to the user's browser, the service's own in the window.
  await win.exec('window.open("https://example.com/popup"); return true;');
  await until(() => openedList().includes('https://example.com/popup'), 'the pop-up\'s address in the browser');
  assert.ok(!openedList().includes('https://example.org/frame'), 'a frame is never sent to the browser');
  await win.exec(`window.open(arguments[0] + '/pages/download.php'); return true;`, service.url);
  await win.waitURL((u) => u === `${service.url}/pages/download.php`, 'the service\'s pop-up in the window');
  await until(() => win.exec('return window.vornakDesktop && window.vornakDesktop.trust === "site";'), 'the bridge again');

  // A flood of dialog requests: one dialog opens, every other request is answered at once.
  await win.exec(`window.__flood = [];
    for (let i = 0; i < 200; i++) window.vornakDesktop.call('chooseLut', {}).then(
      (r) => window.__flood.push({ name: r.name }), (e) => window.__flood.push({ error: e.message }));
    return true;`);
  await until(async () => (await win.exec('return window.__flood.length;')) === 199, '199 answers');
  const busy = await win.exec('return window.__flood;');
  assert.deepEqual(new Set(busy.map((r) => r.error)), new Set(['Another dialog is open — finish it first']));
  await dismiss('Choose a LUT');
  await until(async () => (await win.exec('return window.__flood.length;')) === 200, 'the dialog\'s answer');
  assert.deepEqual((await win.exec('return window.__flood;')).at(-1), { name: '' });

  // A download asks where to save it: cancelled, nothing is written; answered, it is saved there.
  await win.exec(`const a = document.createElement('a'); a.id = 'dl'; a.download = 'report.txt';
    a.href = '/pages/download.php'; a.textContent = 'report'; document.body.appendChild(a); return true;`);
  let click = (await win.find('#dl')).click();  // may only return once the dialog is answered
  await dismiss('Save the download');
  await click;
  const written = (folder) => existsSync(folder) && readdirSync(folder, { recursive: true }).some((f) => String(f).endsWith('report.txt'));
  assert.ok(!written(join(dir, 'home')), 'nothing saved without asking');
  const chosen = join(dir, 'saved', 'report.txt');
  mkdirSync(join(dir, 'saved'));
  click = (await win.find('#dl')).click();
  const id = await until(() => dialogWindow('Save the download'), 'the save dialog again');
  await display.xdotool('windowactivate', '--sync', id);
  await display.xdotool('key', '--clearmodifiers', 'ctrl+a');
  await display.xdotool('type', '--delay', '2', chosen);
  await display.xdotool('key', '--clearmodifiers', 'Return');
  await click;
  await until(() => existsSync(chosen) && readFileSync(chosen, 'utf8').includes('Download Vornak'), 'the download saved where chosen');
  assert.ok(!written(join(dir, 'home')), 'and nowhere else');

  // The page's web process dies (WebDriver loses the page with it, so from here on the window is
  // watched from outside): the program's page comes back, in a new web process, and the program
  // lives on.
  await win.screenshot('window-12-before-the-page-dies');
  const before = win.processes('WebKitWebProcess');
  assert.ok(before.length > 0, 'a web process to end');
  for (const pid of before) process.kill(pid, 'SIGKILL');
  await until(() => win.processes('WebKitWebProcess').some((pid) => !before.includes(pid)), 'a new web process for the page');
  const main = await until(async () => (await display.xdotool('search', '--onlyvisible', '--name', '^Vornak for Windows$')).split('\n').pop(),
    'the main window');

  // It dies again: a short page says the window stopped working (its background fills the
  // window), in place of a blank window or a page that dies over and over.
  const stopped = async () => (await display.colourShare(main, '#07121d')) > 0.8;
  assert.ok(!(await stopped()), 'the program\'s own page is told apart from the stopped page');
  const again = win.processes('WebKitWebProcess');
  for (const pid of again) process.kill(pid, 'SIGKILL');
  await until(stopped, 'the page saying the window stopped working');
  await display.saveWindow(main, 'window-13-stopped');

  // Closing the window as a person does (the window manager's close) still ends the program.
  await display.xdotool('windowactivate', '--sync', main);
  await display.xdotool('key', '--clearmodifiers', 'alt+F4');
  await until(() => !win.pids.some((pid) => existsSync(`/proc/${pid}`)), 'the program to end', 15000);
}

test('the proxy program\'s window is driven the same way', { timeout: 60000 }, async () => {
  const win = await driver.open(ostrel);
  assert.equal(win.capabilities.browserName, 'Vornak Ostrel');
  await win.find('#welcome:not([hidden]) #sign-in');
  assert.equal(await (await win.find('#sign-in')).text(), 'Sign in to Vornak');
  assert.equal(await win.exec('return typeof window.vornakOstrel.call;'), 'function');
  await win.screenshot('window-10-ostrel');
  assert.ok(await win.close(), 'the program ends when its session closes the window');
});
