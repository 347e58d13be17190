// The desktop program's page in Debian's Chromium, against its real controller (desktop_testhost)
// and the devservice stand-in. The controller moves the window itself (sign-in, render links);
// here the test follows those moves, as the window would.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { desktopHostBinary } from '../host.mjs';
import { launchBrowser, openApp, screenshot, startService, tempDir, waitToast } from '../lib.mjs';

if (!existsSync(desktopHostBinary())) throw new Error(`build desktop_testhost first (looked for ${desktopHostBinary()})`);

const HOME_URL = 'vornak://desktop/index.html';

let service;
let browser;

before(async () => {
  service = await startService();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await service?.close();
});

// A fresh controller behind the test host and a page showing it, with what the window does when
// the controller moves it.
async function openDesktop({ viewport = { width: 1280, height: 820 } } = {}) {
  const dir = tempDir('desktop');
  const home = join(dir, 'home');
  mkdirSync(home, { recursive: true });
  const app = await openApp(browser, service, {
    data: dir, viewport, binary: desktopHostBinary(), object: 'vornakDesktop', args: ['--home', home], fragment: '#starting',
  });
  const { host, page } = app;
  return Object.assign(app, {
    // Loads the page afresh at `fragment`, as the window does when the program moves it there.
    async go(fragment) {
      await page.goto('about:blank');
      await page.goto(host.url + fragment);
    },
    // Waits for the controller to move the window to an address starting with `prefix`.
    async moved(prefix) {
      return host.waitFor(() => host.navigations.find((u) => u.startsWith(prefix)), `a move to ${prefix}`);
    },
    async close() {
      await page.context().close();
      await host.close();
      rmSync(dir, { recursive: true, force: true });
    },
  });
}

// The in-window sign-in: the program shows the service's sign-in page, the person allows, the
// service sends the window to the loopback redirect, which the navigation policy catches.
async function signInInWindow(app, user = 'editor@example.com') {
  const { page, host } = app;
  await page.getByRole('button', { name: 'Sign in to Vornak' }).click();
  const authorize = await app.moved(`${service.url}/desktop/authorize.php?`);
  const q = new URL(authorize).searchParams;
  assert.equal(q.get('client_id'), 'vornak-desktop');
  assert.match(q.get('device_name'), / · Vornak for Windows$/);
  const form = await fetch(authorize, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ user, decision: 'allow' }),
    redirect: 'manual',
  });
  assert.equal(form.status, 302);
  const redirect = form.headers.get('location');
  assert.ok(redirect.startsWith(q.get('redirect_uri') + '?'));
  host.navigation(redirect);
  await host.waitFor(() => host.cancelled.includes(redirect), 'the redirect to be caught');
  await app.moved(`${service.url}/student/dashboard.php`);
}

async function signedInApp(options) {
  const app = await openDesktop(options);
  await app.moved(HOME_URL + '#signin');
  await app.go('#signin');
  await signInInWindow(app);
  await app.go('#home');
  await app.page.locator('#hello', { hasText: 'Hello, Test' }).waitFor();
  return app;
}

describe('desktop pages', () => {
  test('signed out: the sign-in view, its notes, and sign-in inside the window to the home view', async () => {
    const app = await openDesktop();
    try {
      await app.moved(HOME_URL + '#signin');
      await app.go('#signin=invalid');
      const { page } = app;
      await page.locator('#view-signin').waitFor();
      assert.equal(await page.locator('#signin-note').textContent(), 'That sign-in was not from this app. Try again.');
      assert.ok(await page.locator('#bar').isHidden(), 'no header while signed out');
      await page.locator('#signin:not([disabled])').waitFor();
      await app.go('#home');
      assert.ok(await page.locator('#view-signin').isVisible(), 'signed out, home shows the sign-in view');
      await screenshot(page, 'desktop-signin');

      await signInInWindow(app);
      await app.go('#signin=failed');
      await page.locator('#hello', { hasText: 'Hello, Test' }).waitFor();
      assert.ok(await page.locator('#view-home').isVisible(), 'signed in, the sign-in fragment shows home');
      assert.equal(await page.locator('#pill').textContent(), 'Online');
      assert.equal(await page.locator('.nav a.active').textContent(), 'Home');
      assert.equal(await page.locator('#home-jobs').textContent(), 'Nothing running.');
      const session = join(app.dir, 'session.bin');
      assert.ok(existsSync(session), 'the session is saved');
      await screenshot(page, 'desktop-home');

      await page.locator('#view-home [data-action="ostrel"]').click();
      await waitToast(page, 'Ostrel is not installed with this copy — the download page has opened in your browser.');
      assert.deepEqual(app.host.opened, [`${service.url}/pages/download.php#ostrel`]);

      await app.go('#settings');
      await page.locator('#who', { hasText: 'Signed in as Test Editor (editor@example.com).' }).waitFor();
      await page.getByRole('button', { name: 'Sign out of this computer' }).click();
      await app.moved(`${service.url}/logout.php`);
      assert.ok(!existsSync(session), 'signing out forgets the session');
      assert.deepEqual(app.problems, []);
    } finally {
      await app.close();
    }
  });

  test('settings: a change is saved and a relative folder is refused', async () => {
    const app = await signedInApp();
    try {
      const { page } = app;
      await app.go('#backup');
      await page.locator('#backup-status', { hasText: 'Not backed up yet.' }).waitFor();
      assert.equal(await page.locator('#backup-hours').inputValue(), '6');
      assert.deepEqual(await page.locator('#backup-hours option').allTextContents(), ['1', '3', '6', '12', '24']);
      await page.locator('#auto-backup').uncheck();
      await waitToast(page, 'Saved.');
      await page.locator('#backup-hours').selectOption('12');
      await page.waitForFunction(() => document.getElementById('toast').textContent === 'Saved.');
      await app.host.waitFor(() => {
        try {
          const s = JSON.parse(readFileSync(join(app.dir, 'settings.json'), 'utf8'));
          return s.backup_hours === 12 && s.auto_backup === false;
        } catch { return false; }
      }, 'the settings file');
      await screenshot(page, 'desktop-backup');

      await app.go('#settings');
      app.host.answer('PickFolder', 'Footage');
      await page.getByRole('button', { name: 'Add a folder…' }).click();
      await waitToast(page, '"Footage" is not a full folder path');
      app.host.answer('PickFolder', join(app.home, 'Card Footage'));
      await page.getByRole('button', { name: 'Add a folder…' }).click();
      await page.locator('#roots li', { hasText: 'Card Footage' }).waitFor();
      assert.equal(await page.locator('#roots li').count(), 2);
      await screenshot(page, 'desktop-settings');
      assert.deepEqual(app.problems, []);
    } finally {
      await app.close();
    }
  });

  test('a card copy runs as a job to done, and the window title follows it', async () => {
    const app = await signedInApp();
    try {
      const { page, home } = app;
      const card = join(home, 'CARD_A');
      mkdirSync(join(card, 'DCIM'), { recursive: true });
      writeFileSync(join(card, 'DCIM', 'A001.MOV'), Buffer.alloc(3 * 1024 * 1024, 7));
      writeFileSync(join(card, 'DCIM', 'A002.MOV'), Buffer.alloc(1024, 9));
      const dest = join(home, 'Shuttle');
      mkdirSync(dest);
      await app.go('#card');
      await page.getByRole('button', { name: 'Copy and check' }).click();
      await waitToast(page, 'Choose the card first.');
      app.host.answer('PickFolder', card);
      await page.getByRole('button', { name: 'Browse…' }).click();
      await page.waitForFunction(() => document.getElementById('card-name').value !== '');
      await page.locator('#card-name').fill('A001 · Day 1');
      // The destinations start as the settings' last ones; the default goes.
      await page.locator('#dests li', { hasText: 'Vornak Footage' }).getByRole('button', { name: 'Remove' }).click();
      assert.equal(await page.locator('#dests').textContent(), 'Add at least one drive or folder.');
      app.host.answer('PickFolder', dest);
      await page.getByRole('button', { name: 'Add a drive or folder…' }).click();
      await page.locator('#dests li', { hasText: 'Shuttle' }).waitFor();
      await page.getByRole('button', { name: 'Copy and check' }).click();
      await waitToast(page, 'Copying. Do not remove the card until it says it is safe.');
      const row = page.locator('#card-jobs .job[data-state="done"]');
      await row.waitFor({ timeout: 20000 });
      assert.equal(await row.locator('.job-title').textContent(), 'Copying A001 · Day 1');
      assert.equal(await row.locator('.job-msg').textContent(),
        '2 files (3.0 MB) copied to 1 place and checked. It is safe to format the card.');
      assert.equal(await row.getByRole('button', { name: 'Open folder' }).count(), 1);
      assert.ok(existsSync(join(dest, 'A001 · Day 1', 'DCIM', 'A001.MOV')));
      assert.ok(app.host.titles.some((t) => /^Vornak for Windows · \d+%$/.test(t)), app.host.titles.join(' | '));
      assert.equal(app.host.titles.at(-1), 'Vornak for Windows');
      await screenshot(page, 'desktop-card');
      await app.go('#jobs');
      await page.locator('#all-jobs .job').first().waitFor();
      assert.deepEqual(app.problems, []);
    } finally {
      await app.close();
    }
  });

  test('backup now: the job runs to done, the page shows the last backup and its summary', async () => {
    const app = await signedInApp();
    try {
      const { page, home } = app;
      await app.go('#backup');
      await page.locator('#backup-status', { hasText: 'Not backed up yet.' }).waitFor();
      await page.getByRole('button', { name: 'Back up now' }).click();
      await waitToast(page, 'Backing up.');
      const row = page.locator('#backup-jobs .job[data-state="done"]');
      await row.waitFor({ timeout: 30000 });
      assert.equal(await row.locator('.job-title').textContent(), 'Backing up your Vornak work');
      assert.match(await row.locator('.job-msg').textContent(), /^Done · 3 scripts, [1-9]\d* cuts, 2 packages, 0 footage files updated\.$/);
      // The "backup" event makes the page ask for the state again.
      await page.locator('#backup-status.good', { hasText: 'Last backed up' }).waitFor();
      assert.ok(await page.locator('#backup-summary').isVisible());
      assert.equal(await page.locator('#backup-lines li').first().textContent(), 'Scripts updated: 3');
      const root = join(home, 'Documents', 'Vornak Backup');
      assert.ok(existsSync(join(root, 'Scripts', 'Harbour Lights (303)', 'Harbour Lights.fdx')));
      await page.locator('#backup-summary summary').click();
      await screenshot(page, 'desktop-backup-done');
      assert.deepEqual(app.problems, []);
    } finally {
      await app.close();
    }
  });

  test('job lists: a reply that pushes overtook never puts an older list back', async () => {
    const app = await signedInApp();
    try {
      const { page, host } = app;
      // The page's first `jobs` reply (no jobs yet) is held back while a backup runs to done.
      const hold = host.holdReply('jobs');
      await app.go('#backup');
      await host.waitFor(() => hold.held, 'the jobs reply to be held');
      await page.getByRole('button', { name: 'Back up now' }).click();
      const done = page.locator('#backup-jobs .job[data-state="done"]');
      await done.waitFor({ timeout: 30000 });
      hold.release();
      // A request sent after the release is answered after the held reply reached the page.
      await page.evaluate(() => window.vornakDesktop.call('hello'));
      assert.equal(await done.count(), 1, 'the older, empty list replaced the finished backup');
      assert.deepEqual(app.problems, []);
    } finally {
      await app.close();
    }
  });

  test('render: the cut list from the service, a preselected cut, and the render request', async () => {
    const app = await signedInApp();
    try {
      const { page } = app;
      await app.go('#render/101/501');
      await page.waitForFunction(() => document.getElementById('cut').options.length === 3);
      assert.deepEqual(await page.locator('#cut option').allTextContents(), [
        'The Long Shore — Director\'s cut', 'The Long Shore — Assembly', 'Night Ferry — Night Ferry — fine cut',
      ]);
      assert.equal(await page.locator('#cut').inputValue(), '101/501', 'the fragment chose the cut');
      assert.equal(await page.locator('#cut-note').textContent(), 'Saved 2 Nov 2026, 10:15. The latest saved version is rendered.');
      await page.waitForFunction(() => document.getElementById('preset').options.length > 0);
      assert.equal(await page.locator('#render-jobs').textContent(), 'No renders yet.');
      app.host.answer('SaveFile', join(app.home, 'Assembly.mp4'));
      await page.getByRole('button', { name: 'Render', exact: true }).click();
      await page.waitForFunction(() => document.getElementById('out').value.endsWith('Assembly.mp4'));
      const save = app.host.dialogs.find((d) => d.kind === 'SaveFile');
      assert.equal(save.title, 'Save the film');
      assert.match(save.suggested, /Vornak Renders\/The Long Shore - Assembly \d{4}-\d\d-\d\d\./);
      await page.getByRole('button', { name: 'Render', exact: true }).click();
      // The render job runs for real: the stand-in's cut is a title card, rendered with ffmpeg.
      const job = page.locator('#render-jobs .job').first();
      await job.waitFor();
      await page.waitForFunction(() => {
        const j = document.querySelector('#render-jobs .job');
        return j && j.dataset.state !== 'running';
      }, null, { timeout: 60000 });
      assert.equal(await job.getAttribute('data-state'), 'done', await job.textContent());
      assert.equal(await job.locator('.job-title').textContent(), 'Rendering Assembly');
      await screenshot(page, 'desktop-render');
      assert.deepEqual(app.problems, []);
    } finally {
      await app.close();
    }
  });

  test('narrow window and a page without the bridge', async () => {
    const app = await signedInApp({ viewport: { width: 760, height: 820 } });
    try {
      const { page } = app;
      const nav = await page.locator('.nav').boundingBox();
      const brand = await page.locator('.brand').boundingBox();
      assert.ok(nav.y > brand.y + brand.height - 1, 'the navigation takes a row of its own');
      await screenshot(page, 'desktop-narrow');

      // The same page without its bridge says where it works.
      await page.route('**/index.html', async (route) => {
        const res = await route.fetch();
        const body = (await res.text()).replace('<script src="__bridge.js"></script>', '');
        await route.fulfill({ response: res, body });
      });
      await app.go('#home');
      await page.locator('#view-nobridge').waitFor();
      assert.equal(await page.locator('#view-nobridge p').textContent(), 'This page only works inside the Vornak for Windows app.');
      await screenshot(page, 'desktop-nobridge');
    } finally {
      await app.close();
    }
  });
});
