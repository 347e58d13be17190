// The proxy program's page in Debian's Chromium, against the real controller (ostrel_testhost)
// and the devservice stand-in. Each test starts its own controller with its own data folder.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { basename, join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { hostBinary } from '../host.mjs';
import {
  chooseProduction, item, launchBrowser, makeClips, openApp, screenshot, seedQueue, signIn, startService, tempDir,
  toasts, waitToast,
} from '../lib.mjs';

if (!existsSync(hostBinary())) throw new Error(`build ostrel_testhost first (looked for ${hostBinary()})`);

let service;
let browser;
const scratch = tempDir('clips');

before(async () => {
  service = await startService();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await service?.close();
  rmSync(scratch, { recursive: true, force: true });
});

// These tests look at clips as they were added or seeded; the real pipeline would work them
// meanwhile (the footage tests follow it), so their controller runs without one.
const UNWORKED = ['--without-pipeline'];

function assertNoPageErrors(app) {
  assert.deepEqual(app.problems, [], 'the page reported no errors');
}

describe('signed out', () => {
  test('only the welcome card shows, with the sign-in button', async () => {
    const app = await openApp(browser, service);
    try {
      const { page } = app;
      await page.locator('#welcome').waitFor();
      assert.equal(await page.title(), 'Vornak Ostrel');
      assert.equal(await page.locator('#work').isHidden(), true);
      assert.equal(await page.locator('#pill').textContent(), 'Not signed in');
      assert.equal(await page.locator('#sign-out').isHidden(), true);
      assert.equal(await page.locator('#open-settings').isHidden(), true);
      assert.equal(await page.getByRole('button', { name: 'Sign in to Vornak' }).isVisible(), true);
      assert.equal(app.host.titles.at(-1), 'Vornak Ostrel');
      await screenshot(page, '01-welcome');
      assertNoPageErrors(app);
    } finally {
      await app.close();
    }
  });

  test('a page outside the program gets no bridge and says so', async () => {
    const app = await openApp(browser, service);
    try {
      await app.page.goto('file://' + join(app.host.pages, 'index.html'));
      assert.equal((await app.page.locator('body').textContent()).trim(), 'This page only works inside Vornak Ostrel.');
    } finally {
      await app.close();
    }
  });

  test('a sign-in that does not finish leaves its notice on the welcome card; Cancel says nothing', async () => {
    const app = await openApp(browser, service);
    try {
      const { page, host } = app;
      await page.getByRole('button', { name: 'Sign in to Vornak' }).click();
      await page.getByText('Finish signing in in your browser…').waitFor();
      await screenshot(page, '02-signing-in');
      await page.getByRole('button', { name: 'Cancel' }).click();
      await page.getByRole('button', { name: 'Sign in to Vornak' }).waitFor();
      assert.equal(await page.locator('#welcome-notice').isHidden(), true, 'a cancelled sign-in is no error');

      await page.getByRole('button', { name: 'Sign in to Vornak' }).click();
      await host.waitFor(() => host.asking('SignIn'), 'the browser sign-in');
      host.answer('SignIn', null);
      await page.locator('#welcome-notice').waitFor();
      assert.equal(await page.locator('#welcome-notice').textContent(), 'the sign-in was not finished');
      await screenshot(page, '03-welcome-notice');
    } finally {
      await app.close();
    }
  });
});

describe('signed in', () => {
  test('sign in, choose a production and its folder, and sign out', async () => {
    const app = await openApp(browser, service);
    try {
      const { page } = app;
      await signIn(app, service);
      assert.equal(await page.locator('#pill').textContent(), 'Connected to Vornak');
      assert.equal(await page.locator('#user-name').textContent(), 'Test Editor');
      const options = () => page.locator('#production option').allTextContents();
      await page.waitForFunction(() => document.querySelectorAll('#production option').length === 3);
      assert.deepEqual(await options(), ['Choose a production…', 'The Long Shore', 'Night Ferry']);
      assert.equal(await page.locator('#add-folder').isDisabled(), true, 'adding waits for a production');
      assert.equal(await page.locator('#folder').isDisabled(), true);
      await screenshot(page, '04-signed-in');

      await chooseProduction(page, 'The Long Shore');
      await page.waitForFunction(() => document.querySelectorAll('#folder option').length === 5);
      assert.deepEqual(await page.locator('#folder option').allTextContents(),
        ['Library (no folder)', 'Dailies', '— Day 1', '— Day 2', 'Sound']);
      assert.deepEqual(await options(), ['The Long Shore', 'Night Ferry'], 'the prompt goes once one is chosen');
      await page.locator('#folder').selectOption({ label: '— Day 1' });
      await page.waitForFunction(() => document.getElementById('folder').value === '202');
      // The choice is the program's, not the page's: it survives a reload.
      await page.reload();
      await page.waitForFunction(() => document.getElementById('folder').value === '202');
      assert.equal(await page.locator('#empty h2').textContent(), 'No clips yet');
      await screenshot(page, '05-production-chosen');

      await page.getByRole('button', { name: 'Sign out' }).click();
      await page.locator('#welcome').waitFor();
      assert.equal(await page.locator('#pill').textContent(), 'Not signed in');
      assertNoPageErrors(app);
    } finally {
      await app.close();
    }
  });

  test('settings lists, the notice line and its dismissal, the settings dialog', async () => {
    const app = await openApp(browser, service);
    try {
      const { page, host } = app;
      await signIn(app, service);
      await chooseProduction(page, 'Night Ferry');

      await page.locator('#preset').selectOption('1080');
      await page.locator('#asset-type').selectOption({ index: 1 });
      const assetType = await page.locator('#asset-type').inputValue();
      await page.locator('#mode').selectOption('automatic');
      await page.locator('#upload').uncheck();
      const notice = 'Uploading is switched off, so the AI rough cut waits until you tick “Upload proxies to Video Review”.';
      await page.locator('#notice', { hasText: notice }).waitFor();
      assert.equal(await page.locator('#main-action').textContent(), 'Make proxies');
      // The changes reach the queue file in the order they were made; it is read until they are there.
      const want = { preset_height: 1080, mode: 'automatic', local_only: true, asset_type: assetType };
      let queue = {};
      await host.waitFor(() => {
        try { queue = JSON.parse(readFileSync(join(app.dir, 'queue.json'), 'utf8')).settings; } catch { return false; }
        return Object.entries(want).every(([k, v]) => queue[k] === v);
      }, 'the settings in queue.json');
      for (const [k, v] of Object.entries(want)) assert.equal(queue[k], v, k);
      await screenshot(page, '06-notice-local-only');

      await page.locator('#notice-close').click();
      assert.equal(await page.locator('#notice').isHidden(), true);
      await page.locator('#preset').selectOption('540'); // another push: the hidden notice stays hidden
      await page.waitForFunction(() => document.getElementById('preset').value === '540');
      await page.waitForTimeout(300);
      assert.equal(await page.locator('#notice').isHidden(), true);

      await page.getByRole('button', { name: 'Settings' }).click();
      const dlg = page.locator('#dlg-settings');
      await dlg.waitFor();
      assert.equal(await page.locator('#set-user').textContent(), 'Test Editor (editor@example.com)');
      assert.equal(await page.locator('#set-site').textContent(), service.url);
      assert.equal(await page.locator('#set-version').textContent(), 'Ostrel 3.0.0');
      await screenshot(page, '07-settings-dialog');
      await dlg.getByRole('button', { name: 'Open Vornak' }).click();
      await host.waitFor(() => host.opened.includes(service.url + '/student/dashboard.php'), 'the dashboard to open');
      await dlg.getByRole('button', { name: 'Done' }).click();
      assert.equal(await dlg.isHidden(), true);
      assertNoPageErrors(app);
    } finally {
      await app.close();
    }
  });

  test('refresh, a new production, and its rough-cut brief', async () => {
    const app = await openApp(browser, service);
    try {
      const { page } = app;
      await signIn(app, service);
      await page.getByRole('button', { name: 'Refresh' }).click();
      await waitToast(page, 'Productions refreshed.');

      await page.getByRole('button', { name: 'New production…' }).click();
      const dlg = page.locator('#dlg-production');
      await dlg.waitFor();
      assert.equal(await page.locator('#prod-type').inputValue(), 'documentary');
      await screenshot(page, '08-new-production');
      await page.locator('#prod-title').fill('   ');
      await dlg.getByRole('button', { name: 'Create production' }).click();
      await waitToast(page, 'Give the production a title');
      assert.equal(await dlg.isVisible(), true, 'the dialog stays open to correct');
      await page.locator('#prod-title').fill('Harbour Lights');
      await dlg.getByRole('button', { name: 'Create production' }).click();
      await waitToast(page, 'Created “Harbour Lights”.');
      assert.equal(await dlg.isHidden(), true);
      await page.waitForFunction(() => {
        const s = document.getElementById('production');
        return s.selectedOptions.length && s.selectedOptions[0].textContent === 'Harbour Lights';
      });

      // The rough cut's brief for the new production (the order itself has its own page test).
      await page.getByRole('button', { name: 'Make an AI rough cut now…' }).click();
      await page.locator('#dlg-brief').waitFor();
      assert.match(await page.locator('#brief-intro').textContent(), /^Harbour Lights · 0 clip\(s\) in this upload\. /);
      await page.locator('#brief-story').fill('  A harbour.  ');
      await page.locator('#dlg-brief').getByRole('button', { name: 'Next — review' }).click();
      await waitToast(page, 'Describe the film in at least a sentence or two');
      await page.locator('#dlg-brief').getByRole('button', { name: 'Cancel' }).click();
      await screenshot(page, '09-toasts');
      const kinds = await page.locator('.toast').evaluateAll((ts) => ts.map((t) => t.className));
      assert.ok(kinds.some((k) => k.includes('warn')), kinds.join());
      assertNoPageErrors(app);
    } finally {
      await app.close();
    }
  });

  test('add a card folder: the card-name dialog, the clips on the list, adding it again', async () => {
    const card = join(scratch, 'A001');
    makeClips(card, ['C0001.MOV', 'C0002.MP4']);
    const app = await openApp(browser, service, { args: UNWORKED });
    try {
      const { page, host } = app;
      await signIn(app, service);
      await chooseProduction(page, 'The Long Shore');

      await page.locator('#mode').selectOption('automatic');
      await page.waitForFunction(() => document.getElementById('mode').value === 'automatic');
      host.answer('PickFolder', card);
      await page.getByRole('button', { name: 'Add folder…' }).click();
      const dlg = page.locator('#dlg-card');
      await dlg.waitFor();
      assert.equal(host.dialogs.at(-1).title, 'Choose a camera card or footage folder');
      assert.equal(await page.locator('#card-text').textContent(),
        '2 clips found in A001. What should this card be called in Vornak?');
      assert.equal(await page.locator('#card-name').inputValue(), 'A001');
      assert.equal(await page.evaluate(() => {
        const i = document.getElementById('card-name');
        return document.activeElement === i && i.selectionStart === 0 && i.selectionEnd === i.value.length;
      }), true, 'the suggested name is selected, ready to type over');
      await screenshot(page, '10-card-name');
      await page.keyboard.type('Braemar · Card A');
      await dlg.getByRole('button', { name: 'Add clips' }).click();
      await waitToast(page, '2 clips from Braemar · Card A added to “The Long Shore”.');
      // In automatic mode the program then offers a rough cut: the page opens the brief once
      // the card dialog has closed.
      await page.locator('#dlg-brief').waitFor();
      await page.locator('#dlg-brief').getByRole('button', { name: 'Cancel' }).click();
      await page.waitForFunction(() => document.querySelectorAll('#rows tr').length === 2);
      const first = page.locator('#rows tr').first();
      assert.equal(await first.locator('.clip-name').textContent(), 'C0001.MOV');
      assert.equal(await first.locator('.clip-card').textContent(), 'Braemar · Card A → The Long Shore');
      assert.equal(await first.locator('.status').textContent(), 'Waiting');
      assert.equal(await page.locator('.tab[data-filter="working"] .count').textContent(), '2');
      await screenshot(page, '11-clips-added');

      host.answer('PickFolder', card);
      await page.getByRole('button', { name: 'Add folder…' }).click();
      await dlg.waitFor();
      // The card's name is part of each clip's identity: the same card under the same name.
      await page.keyboard.type('Braemar · Card A');
      await dlg.getByRole('button', { name: 'Add clips' }).click();
      await waitToast(page, '0 clips from Braemar · Card A added to “The Long Shore”. 2 already on the list.');
      await page.locator('#dlg-brief').waitFor(); // offered again: no rough cut was ordered
      await page.locator('#dlg-brief').getByRole('button', { name: 'Cancel' }).click();

      // Closing the dialog any other way lets the prepared add go: it cannot be confirmed later.
      host.answer('PickFiles', [join(card, 'C0001.MOV'), join(card, 'C0002.MP4'), join(card, 'C0001.MOV')]);
      await page.getByRole('button', { name: 'Add files…' }).click();
      await dlg.waitFor();
      assert.equal(await page.locator('#card-text').textContent(),
        '2 clips found in 3 files. What should this card be called in Vornak?');
      await page.keyboard.press('Escape');
      await dlg.waitFor({ state: 'hidden' });

      // Cancelled pickers change nothing and say nothing.
      await page.getByRole('button', { name: 'Add folder…' }).click();
      await page.waitForTimeout(300);
      assert.equal(await dlg.isHidden(), true);
      assert.equal(await page.locator('#rows tr').count(), 2);
      assertNoPageErrors(app);
    } finally {
      await app.close();
    }
  });

  test('a folder without video is refused with the program’s words', async () => {
    const empty = join(scratch, 'EMPTY_CARD');
    makeClips(join(empty, 'x'), []);
    const app = await openApp(browser, service);
    try {
      const { page, host } = app;
      await signIn(app, service);
      await chooseProduction(page, 'The Long Shore');
      host.answer('PickFolder', empty);
      await page.getByRole('button', { name: 'Add folder…' }).click();
      await waitToast(page, 'No video files were found in EMPTY_CARD');
    } finally {
      await app.close();
    }
  });
});

describe('a list of clips', () => {
  // Clips as the pipeline leaves them: in every state the table shows.
  function seeded() {
    const dir = tempDir('seeded');
    const proxy = makeClips(join(dir, 'proxies'), ['P1.mp4'])[0];
    const originals = makeClips(join(dir, 'CARD_B'), ['B001.MOV', 'B002.MOV']);
    const info = { duration: 83, width: 3840, height: 2160, frame_rate_num: 24000, frame_rate_den: 1001, timecode: '01:02:03:04' };
    seedQueue(dir, { site: service.url, preset_height: 720, production_id: 101, mode: 'upload', proxy_dir: join(dir, 'proxies'), folder_id: 0, local_only: false }, [
      item({ id: 'done1', stage: 'done', info, proxy_path: proxy, proxy_size: 52000000, path: originals[0] }),
      item({ id: 'dup1', stage: 'duplicate', path: originals[1] }),
      item({ id: 'local1', stage: 'local', proxy_path: proxy, proxy_size: 48000000, status: 'Proxy made' }),
      item({ id: 'failed1', stage: 'failed', error: 'the upload was refused: file too large', info }),
      item({ id: 'wait1', stage: 'queued', status: 'Waiting', production: 'Night Ferry', production_id: 102 }),
    ]);
    return dir;
  }

  test('rows, filters, selection, removing, the batch-done dialog and removing finished clips', async () => {
    const data = seeded();
    const app = await openApp(browser, service, { data, args: UNWORKED });
    try {
      const { page, host } = app;
      await signIn(app, service);
      await page.waitForFunction(() => document.querySelectorAll('#rows tr').length === 5);
      const row = (id) => page.locator(`#rows tr[data-id="${id}"]`);

      // Two productions loaded: each row names its production.
      assert.equal(await row('done1').locator('.clip-card').textContent(), 'Card A → The Long Shore');
      assert.equal(await row('done1').locator('.status').textContent(), 'In Video Review');
      assert.equal(await row('dup1').locator('.status').textContent(), 'Already in Vornak');
      assert.equal(await row('local1').locator('.status').textContent(), 'Proxy made');
      assert.equal(await row('failed1').locator('.status').textContent(), 'Needs attention');
      assert.equal(await row('failed1').locator('.err').textContent(), 'the upload was refused: file too large');
      assert.equal(await row('failed1').locator('.clip-missing').textContent(),
        'Camera file not found — reconnect the card or use Relink originals…');
      assert.equal(await row('done1').locator('.clip-missing').count(), 0, 'finished clips are not checked');
      assert.equal(await row('done1').locator('.tech').innerText(), '01:02:03:04\n23.976 fps · 3840×2160');
      assert.equal(await row('done1').locator('.size').textContent(), '1.4 GB → 49.6 MB');
      assert.equal(await row('done1').getByRole('button', { name: 'Proxy' }).isEnabled(), true);
      assert.equal(await row('dup1').getByRole('button', { name: 'Proxy' }).isDisabled(), true);
      assert.equal(await page.locator('#main-action').isEnabled(), true, 'a failed clip can be retried');
      assert.equal(await page.locator('#export').isEnabled(), true);
      await screenshot(page, '12-clip-states');

      const counts = await page.locator('.tab .count').allTextContents();
      assert.deepEqual(counts, ['5', '1', '1', '3']);
      await page.locator('.tab[data-filter="failed"]').click();
      assert.equal(await page.locator('#rows tr').count(), 1);
      await page.locator('.tab[data-filter="done"]').click();
      assert.equal(await page.locator('#rows tr').count(), 3);
      await page.locator('.tab[data-filter="all"]').click();

      // Selection: the main button counts it and sends only the chosen ids.
      await row('failed1').locator('input[type=checkbox]').check();
      await row('local1').locator('input[type=checkbox]').check();
      assert.equal(await page.locator('#main-action').textContent(), 'Make proxies & upload (2)');
      assert.equal(await page.locator('#pick-all').evaluate((b) => b.indeterminate), true);
      await page.locator('#main-action').click();
      await waitToast(page, '1 proxy upload started, 1 clip retried.');
      await page.waitForFunction(() => document.querySelector('#rows tr[data-id="failed1"] .status').textContent === 'Waiting');
      assert.equal(await row('dup1').locator('.status').textContent(), 'Already in Vornak', 'unselected clips untouched');

      // Row links reach the file manager through the window.
      await row('done1').getByRole('button', { name: 'Original' }).click();
      await host.waitFor(() => host.paths.length === 1, 'the original to be shown');
      assert.equal(basename(host.paths[0]), 'B001.MOV');

      // Removing the last clips that were waiting ends the batch: "Footage is in Vornak".
      for (const id of ['wait1', 'failed1', 'local1']) await row(id).getByRole('button', { name: 'Remove' }).click();
      const done = page.locator('#dlg-done');
      await done.waitFor();
      assert.equal(await page.locator('#done-text').textContent(), 'Your clips are in “The Long Shore”');
      await screenshot(page, '13-batch-done');
      await done.getByRole('button', { name: 'Video library' }).click();
      await host.waitFor(() => host.opened.some((u) => u.includes('/productions/video_review.php?id=101&arrived=1')), 'the library');
      await done.getByRole('button', { name: 'Close' }).click();

      await page.getByRole('button', { name: 'Remove finished' }).click();
      await page.locator('#empty').waitFor();
      assert.equal(await page.locator('#rows tr').count(), 0);
      assertNoPageErrors(app);
    } finally {
      await app.close();
      rmSync(data, { recursive: true, force: true });
    }
  });

  test('batch done waits while the card-name dialog is open', async () => {
    const data = seeded();
    const card = join(scratch, 'B_CARD');
    makeClips(card, ['D0001.MOV']);
    const app = await openApp(browser, service, { data, args: UNWORKED });
    try {
      const { page, host } = app;
      await signIn(app, service);
      await page.waitForFunction(() => document.querySelectorAll('#rows tr').length === 5);
      host.answer('PickFolder', card);
      await page.getByRole('button', { name: 'Add folder…' }).click();
      await page.locator('#dlg-card').waitFor();
      // the batch ends while the person is naming the card
      await page.evaluate(async () => {
        for (const id of ['wait1', 'failed1']) await window.vornakOstrel.call('remove', { id });
      });
      await page.waitForFunction(() => document.querySelectorAll('#rows tr').length === 3);
      await page.waitForTimeout(500);
      assert.equal(await page.locator('#dlg-done').isHidden(), true);
      assert.equal(await page.locator('#dlg-card').isVisible(), true);
    } finally {
      await app.close();
      rmSync(data, { recursive: true, force: true });
    }
  });

  test('dragging files shows where to let go; three at once are refused', async () => {
    const data = seeded();
    const app = await openApp(browser, service, { data, args: UNWORKED });
    try {
      const { page } = app;
      await signIn(app, service);
      await page.waitForFunction(() => document.querySelectorAll('#rows tr').length === 5);
      const drag = async (type, n) => page.evaluate(([type, n]) => {
        const dt = new DataTransfer();
        for (let i = 0; i < n; i++) dt.items.add(new File(['x'], `clip${i}.mov`, { type: 'video/quicktime' }));
        document.querySelector('.clips').dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
      }, [type, n]);
      await drag('dragenter', 3);
      assert.equal(await page.locator('#drop-overlay').textContent(), 'Let go to add these clips');
      assert.equal(await page.locator('#drop-overlay').isVisible(), true);
      assert.match(await page.locator('#dropzone').getAttribute('class'), /hot/);
      await screenshot(page, '14-drag-over');
      await drag('drop', 3);
      await waitToast(page, 'Drop one card or folder at a time — or use Add files… to choose several clips.');
      assert.equal(await page.locator('#drop-overlay').isHidden(), true);
      assert.deepEqual(await toasts(page), ['Drop one card or folder at a time — or use Add files… to choose several clips.']);
    } finally {
      await app.close();
      rmSync(data, { recursive: true, force: true });
    }
  });

  test('a narrow window puts the settings above the clips', async () => {
    const data = seeded();
    const app = await openApp(browser, service, { data, args: UNWORKED, viewport: { width: 820, height: 900 } });
    try {
      const { page } = app;
      await signIn(app, service);
      await page.waitForFunction(() => document.querySelectorAll('#rows tr').length === 5);
      const side = await page.locator('.sidebar').boundingBox();
      const clips = await page.locator('.clips').boundingBox();
      assert.ok(clips.y >= side.y + side.height - 1, 'the clip area is below the sidebar');
      assert.equal(await page.locator('#rows tr .size').first().isHidden(), true, 'no size column below 1100 px');
      await screenshot(page, '15-narrow');
    } finally {
      await app.close();
      rmSync(data, { recursive: true, force: true });
    }
  });
});

describe('a long list', () => {
  const CLIPS = 1000;
  const STAGES = ['done', 'queued', 'failed', 'local'];
  const clipId = (i) => `clip${String(i).padStart(4, '0')}`;

  // The rows that reach into the visible part of the list, in page order, with where they are.
  async function rowsInView(page) {
    return page.evaluate(() => {
      const wrap = document.getElementById('table-wrap');
      const viewBottom = wrap.getBoundingClientRect().top + wrap.clientTop + wrap.clientHeight;
      const head = document.querySelector('#table thead th').getBoundingClientRect(); // the header row stays put
      return [...document.querySelectorAll('#rows tr')].map((tr) => ({ id: tr.dataset.id, r: tr.getBoundingClientRect() }))
        .filter(({ r }) => r.bottom > head.bottom && r.top < viewBottom)
        .map(({ id, r }) => ({ id, top: r.top, bottom: r.bottom, viewTop: head.bottom, viewBottom }));
    });
  }
  async function scrollTo(page, where) {
    await page.evaluate((where) => {
      const w = document.getElementById('table-wrap');
      w.scrollTop = where === 'bottom' ? w.scrollHeight : where === 'middle' ? w.scrollHeight / 2 : where;
    }, where);
    // the list follows within the frame that shows the scroll; a second frame makes sure it is drawn
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  }
  // Focuses the clip's box and presses `key` until the focus leaves its row; returns the clip
  // the focus is in then ('' when it left the list).
  async function tabOutOfRow(page, id, key) {
    await page.locator(`#rows tr[data-id="${id}"] input[type=checkbox]`).focus();
    let now = id;
    for (let k = 0; k < 6 && now === id; k++) {
      await page.keyboard.press(key);
      now = await page.evaluate(() => document.activeElement.closest('#rows tr')?.dataset.id ?? '');
    }
    return now;
  }
  // Every pixel of the view is covered by consecutive clips, none missing in between.
  function assertCovered(rows, label) {
    assert.ok(rows.length > 0, `${label}: rows in view`);
    assert.ok(rows[0].top <= rows[0].viewTop + 0.5, `${label}: no gap above the first row`);
    assert.ok(rows.at(-1).bottom >= rows.at(-1).viewBottom - 1, `${label}: no gap below the last row (${JSON.stringify(rows.at(-1))})`);
    const numbers = rows.map(({ id }) => Number(id.slice(4)));
    numbers.forEach((n, k) => assert.equal(n, numbers[0] + k, `${label}: consecutive clips`));
  }

  test('a thousand clips: the rows in view, scrolling, a push while scrolled, select all, Tab through the rows', async () => {
    const data = tempDir('long');
    seedQueue(data, { site: service.url, preset_height: 720, production_id: 101, mode: 'upload', proxy_dir: data, local_only: false },
      Array.from({ length: CLIPS }, (_, i) => item({
        id: clipId(i),
        stage: STAGES[i % 4],
        error: i % 4 === 2 ? 'the upload was refused' : '',
        // a few long names wrap to taller rows than the others of their kind
        path: `/media/CARD_A/${clipId(i)}${i % 37 === 0 ? '_' + 'LONG'.repeat(30) : ''}.MOV`,
        info: { duration: 60 + i, width: 3840, height: 2160, frame_rate_num: 25, frame_rate_den: 1, timecode: '01:00:00:00' },
      })));
    const app = await openApp(browser, service, { data, args: UNWORKED });
    try {
      const { page } = app;
      await signIn(app, service);
      await page.waitForFunction((n) => document.querySelector('.tab[data-filter="all"] .count').textContent === String(n), CLIPS);
      const drawn = await page.locator('#rows tr').count();
      assert.ok(drawn > 0 && drawn < 150, `only the rows near the view are drawn (${drawn})`);
      assertCovered(await rowsInView(page), 'top');
      assert.equal((await rowsInView(page))[0].id, clipId(0));

      // The scroll range is the whole list: at the bottom the last clip ends where the view does.
      await scrollTo(page, 'bottom');
      let rows = await rowsInView(page);
      assertCovered(rows, 'bottom');
      assert.equal(rows.at(-1).id, clipId(CLIPS - 1));
      assert.ok(Math.abs(rows.at(-1).bottom - rows.at(-1).viewBottom) <= 1, 'the last row ends at the bottom of the view');
      assert.equal(await page.locator(`#rows tr[data-id="${clipId(CLIPS - 2)}"] .err`).textContent(), 'the upload was refused');

      await scrollTo(page, 'middle');
      rows = await rowsInView(page);
      assertCovered(rows, 'middle');
      await screenshot(page, '16-long-list-middle');

      // A push while the person looks at the middle: clips above go away, the rows in view stay put.
      const held = rows[1];
      await page.evaluate(async (ids) => {
        for (const id of ids) await window.vornakOstrel.call('remove', { id });
      }, [clipId(0), clipId(3), clipId(4)]);
      await page.waitForFunction((n) => document.querySelector('.tab[data-filter="all"] .count').textContent === String(n), CLIPS - 3);
      const after = await rowsInView(page);
      assertCovered(after, 'after the push');
      const again = after.find(({ id }) => id === held.id);
      assert.ok(again, `${held.id} still in view`);
      assert.ok(Math.abs(again.top - held.top) <= 1, `${held.id} did not move (${held.top} → ${again.top})`);

      // Select all takes every shown clip, drawn or not; the header box follows the filter.
      const main = page.locator('#main-action');
      await page.locator('#pick-all').check();
      assert.equal(await main.textContent(), `Make proxies & upload (${CLIPS - 3})`);
      await scrollTo(page, 'bottom');
      assert.equal(await page.locator(`#rows tr[data-id="${clipId(CLIPS - 1)}"] input[type=checkbox]`).isChecked(), true);
      await page.locator('#pick-all').uncheck();
      assert.equal(await main.textContent(), 'Make proxies & upload');
      await page.locator('.tab[data-filter="failed"]').click();
      assert.equal(await page.evaluate(() => document.getElementById('table-wrap').scrollTop), 0, 'another filter starts at the top');
      assert.equal((await rowsInView(page))[0].id, clipId(2));
      await page.locator('#pick-all').check();
      assert.equal(await main.textContent(), `Make proxies & upload (${CLIPS / 4})`);
      await page.locator('.tab[data-filter="all"]').click();
      assert.equal(await page.locator('#pick-all').evaluate((b) => b.indeterminate && !b.checked), true);
      await page.locator('#pick-all').uncheck();

      // Tab from the last drawn row reaches the next clip, which is drawn as it comes into view.
      const last = await page.locator('#rows tr').last().getAttribute('data-id');
      const next = clipId(Number(last.slice(4)) + 1);
      assert.equal(await tabOutOfRow(page, last, 'Tab'), next, 'Tab went on to the next clip');
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      rows = await rowsInView(page);
      assertCovered(rows, 'after Tab');
      assert.ok(rows.some(({ id }) => id === next), 'the focused clip is in view');

      // A push that redraws the focused clip's row leaves the focus on the same control.
      const failed = clipId(14);
      const box = page.locator(`#rows tr[data-id="${failed}"] input[type=checkbox]`);
      await box.focus();
      await page.evaluate((id) => { document.querySelector(`#rows tr[data-id="${id}"]`).dataset.old = '1'; }, failed);
      await page.evaluate((id) => window.vornakOstrel.call('retry', { id }), failed);
      await page.waitForFunction((id) => !document.querySelector(`#rows tr[data-id="${id}"]`).dataset.old, failed);
      assert.equal(await box.evaluate((b) => b === document.activeElement), true, 'the focus stayed on the redrawn row');

      // Shift+Tab from the first drawn row, in the middle of the list, reaches the clip before.
      await scrollTo(page, 'middle');
      const top = await page.locator('#rows tr').first().getAttribute('data-id');
      assert.equal(await tabOutOfRow(page, top, 'Shift+Tab'), clipId(Number(top.slice(4)) - 1), 'Shift+Tab went back to the clip before');
      assertNoPageErrors(app);
    } finally {
      await app.close();
      rmSync(data, { recursive: true, force: true });
    }
  });
});
