// Footage through the whole program, page first: the real controller with its real clip pipeline
// (ffmpeg on clips made here, resumable uploads to the stand-in's tus server) behind the page in
// Chromium. The tools are paced (lib.mjs pacedTools) and the stand-in slowed where a stage would
// otherwise pass between two state pushes.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { hostBinary } from '../host.mjs';
import {
  chooseProduction, launchBrowser, makeClips, openApp, pacedTools, screenshot, signIn, startService, tempDir, toasts,
  waitToast,
} from '../lib.mjs';

if (!existsSync(hostBinary())) throw new Error(`build ostrel_testhost first (looked for ${hostBinary()})`);

let service;
let browser;
const scratch = tempDir('footage');
const tools = pacedTools(join(scratch, 'tools'));

before(async () => {
  service = await startService();
  browser = await launchBrowser();
});
afterEach(() => service.faults({ clear: true }));
after(async () => {
  await browser?.close();
  await service?.close();
  rmSync(scratch, { recursive: true, force: true });
});

// A signed-in controller with `production` chosen, whose pipeline finds the paced tools and waits
// moments, not 10 and 20 seconds, between a clip's tries (still longer than the gap between two
// state pushes), and whose page records the statuses its rows show.
async function openAt(production) {
  const app = await openApp(browser, service, { env: { PATH: `${tools}:${process.env.PATH}` }, args: ['--retry-unit-ms', '600'] });
  try {
    await signIn(app, service);
    await chooseProduction(app.page, production);
    await recordStatuses(app.page);
  } catch (err) {
    await app.close();
    throw err;
  }
  return app;
}

// A single PATCH would carry the whole of such a small proxy at once. For each of the next
// `clips` uploads the first PATCH is stored only in part and the rest waits a little, so that a
// part-way figure shows.
const PART = 8192;
function partUploads(clips) {
  const each = [{ method: 'PATCH', store_bytes: PART }, { method: 'PATCH', delay_ms: 700 }];
  return service.faults({ upload: Array.from({ length: clips }, () => each).flat() });
}

// Records every status the rows show, as the page draws them: [clip name, status] in the order
// they appeared.
async function recordStatuses(page) {
  await page.evaluate(() => {
    const last = {};
    const log = (window.__statusLog = []);
    const take = () => {
      for (const row of document.querySelectorAll('#rows tr[data-id]')) {
        const name = row.querySelector('.clip-name')?.textContent;
        const status = row.querySelector('.status')?.textContent;
        if (!name || !status || last[name] === status) continue;
        last[name] = status;
        log.push([name, status]);
      }
    };
    new MutationObserver(take).observe(document.getElementById('rows'), { subtree: true, childList: true, characterData: true });
    take();
  });
}
const statusLog = (page) => page.evaluate(() => window.__statusLog);
// Every status each row showed, by clip name.
async function statuses(page) {
  const seen = {};
  for (const [name, status] of await statusLog(page)) (seen[name] ||= []).push(status);
  return seen;
}

function rowStatus(page, name) {
  return page.locator('#rows tr', { has: page.locator('.clip-name', { hasText: name }) }).locator('.status');
}
async function waitStatus(page, name, pattern, timeout = 20000) {
  try {
    await page.waitForFunction(([name, source]) => {
      for (const row of document.querySelectorAll('#rows tr[data-id]')) {
        if (row.querySelector('.clip-name')?.textContent === name) return new RegExp(source).test(row.querySelector('.status')?.textContent);
      }
      return false;
    }, [name, pattern.source], { timeout });
  } catch (err) {
    throw new Error(`${name} never showed ${pattern}; it showed ${JSON.stringify((await statuses(page).catch(() => ({})))[name])}`, { cause: err });
  }
}

// The road of one clip from the card to the service, as its row shows it. Stages shorter than a
// state push may not be drawn; the ones the pacing makes long are required.
const ROAD = /^(Waiting\n)?Reading\n(Making proxy \d+%\n)+(Listening for sound and shot changes\n)?(Reserving upload\n)?(Uploading \d+%\n)+(Recording camera details\n)?In Vornak$/;

function percents(list, prefix) {
  return list.filter((s) => s.startsWith(prefix)).map((s) => Number(/(\d+)%$/.exec(s)[1]));
}

const sha256 = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

// The queue file's items, by clip name.
function queued(app) {
  const q = JSON.parse(readFileSync(join(app.dir, 'queue.json'), 'utf8'));
  return Object.fromEntries(q.items.map((i) => [i.path.split('/').at(-1), i]));
}

// Each clip's proxy is held by the service, byte for byte, and its camera details are recorded.
async function assertOnService(app, names) {
  const state = await service.state();
  const items = queued(app);
  for (const name of names) {
    const it = items[name];
    assert.equal(it.stage, 'done', `${name} is done in the queue file`);
    const up = state.upload_list.filter((u) => u.sha256 === sha256(it.proxy_path));
    assert.equal(up.length, 1, `${name}: one upload holds the proxy's bytes`);
    assert.equal(up[0].offset, up[0].length, `${name}: the upload is complete`);
    const src = state.sources.filter((s) => s.source_id === it.id);
    assert.equal(src.length, 1, `${name}: its camera details were recorded once`);
    assert.equal(src[0].original_filename, name);
    assert.equal(src[0].app_version, 'Ostrel 3.0.0');
  }
}

describe('adding footage', () => {
  test('a card folder: the card named, each clip read, proxied, uploaded and in Vornak', async () => {
    const card = join(scratch, 'A001');
    makeClips(card, ['C0001.MOV', 'C0002.MOV']);
    const app = await openAt('The Long Shore');
    try {
      const { page, host } = app;
      await partUploads(2);

      host.answer('PickFolder', card);
      await page.getByRole('button', { name: 'Add folder…' }).click();
      const dlg = page.locator('#dlg-card');
      await dlg.waitFor();
      await page.keyboard.type('Braemar · Card A');
      await dlg.getByRole('button', { name: 'Add clips' }).click();
      await waitToast(page, '2 clips from Braemar · Card A added to “The Long Shore”.');

      await waitStatus(page, 'C0001.MOV', /^Making proxy \d+%$/);
      await screenshot(page, '20-making-proxy');
      await waitStatus(page, 'C0001.MOV', /^Uploading \d+%$/);
      await screenshot(page, '21-uploading');
      const done = page.locator('#dlg-done');
      await done.waitFor({ timeout: 30000 });
      assert.equal(await page.locator('#done-text').textContent(), 'Your clips are in “The Long Shore”');
      await screenshot(page, '22-footage-in-vornak');

      const seen = await statuses(page);
      const lengths = Object.fromEntries((await service.state()).upload_list.map((u) => [u.sha256, u.length]));
      const items = queued(app);
      for (const name of ['C0001.MOV', 'C0002.MOV']) {
        const road = seen[name].join('\n');
        assert.match(road, ROAD, `${name} went ${JSON.stringify(seen[name])}`);
        for (const prefix of ['Making proxy', 'Uploading']) {
          const p = percents(seen[name], prefix);
          assert.deepEqual(p, [...p].sort((a, b) => a - b), `${name}: ${prefix} only goes up`);
        }
        // The part stored first, as a whole percentage of the proxy's size.
        const size = lengths[sha256(items[name].proxy_path)];
        assert.ok(seen[name].includes(`Uploading ${Math.floor((PART * 100) / size)}%`), `${name}: ${seen[name]}`);
      }
      // One clip goes all the way before the next one starts.
      const log = (await statusLog(page)).map(([name, status]) => `${name} ${status}`);
      assert.ok(log.indexOf('C0001.MOV In Vornak') < log.indexOf('C0002.MOV Reading'), log.join('\n'));
      await assertOnService(app, ['C0001.MOV', 'C0002.MOV']);
      assert.equal(app.host.titles.at(-1), 'Vornak Ostrel — 2 of 2 clips in Vornak', JSON.stringify(app.host.titles));

      await done.getByRole('button', { name: 'Cut Room' }).click();
      await host.waitFor(() => host.opened.some((u) => u.endsWith('/productions/cut_room.php?id=101')), 'the Cut Room');
      await done.getByRole('button', { name: 'Close' }).click();
      assert.equal(await done.isHidden(), true);
      assert.deepEqual(app.problems, []);
    } finally {
      await app.close();
    }
  });

  test('a folder dropped on the window, made into proxies only, sent later, then cleared away', async () => {
    const card = join(scratch, 'Card B · Day 2');
    makeClips(card, ['B0001.MP4']);
    const app = await openAt('Night Ferry');
    try {
      const { page, host } = app;
      await page.locator('#upload').uncheck();
      await page.waitForFunction(() => document.getElementById('main-action').textContent === 'Make proxies');

      // The page shows where to let go; the window takes the drop itself.
      await page.evaluate(() => {
        const dt = new DataTransfer();
        dt.items.add(new File(['x'], 'Card B · Day 2', { type: '' }));
        const at = document.querySelector('.clips');
        at.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true, cancelable: true }));
        window.__dropRefused = !at.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
      });
      assert.equal(await page.evaluate(() => window.__dropRefused), false, 'one folder is left to the window');
      assert.equal(await page.locator('#drop-overlay').isHidden(), true);
      host.drop(card);

      const dlg = page.locator('#dlg-card');
      await dlg.waitFor();
      assert.equal(await page.locator('#card-text').textContent(),
        '1 clip found in Card B · Day 2. What should this card be called in Vornak?');
      assert.equal(await page.locator('#card-name').inputValue(), 'Card B · Day 2');
      await screenshot(page, '23-dropped-card-name');
      await dlg.getByRole('button', { name: 'Add clips' }).click();
      await waitToast(page, '1 clip from Card B · Day 2 added to “Night Ferry”.');

      const proxyDir = join(app.dir, 'home', 'Vornak Proxies');
      await waitToast(page, `Proxies made: 1 clip in ${proxyDir}. Tick “Upload proxies to Video Review” and press Make proxies & upload to send them.`);
      assert.equal(await rowStatus(page, 'B0001.MP4').textContent(), 'Proxy made');
      assert.ok(existsSync(join(proxyDir, 'Night Ferry', 'Card B · Day 2', 'B0001.mp4')), 'the proxy is where the toast says');
      const local = queued(app)['B0001.MP4'];
      assert.equal(local.stage, 'local');
      assert.equal((await service.state()).upload_list.some((u) => u.sha256 === sha256(local.proxy_path)), false, 'nothing uploaded');
      await screenshot(page, '24-proxies-made');

      await page.locator('#upload').check();
      await page.getByRole('button', { name: 'Make proxies & upload' }).click();
      await waitToast(page, '1 proxy upload started.');
      const done = page.locator('#dlg-done');
      await done.waitFor({ timeout: 30000 });
      assert.equal(await page.locator('#done-text').textContent(), 'Your clips are in “Night Ferry”');
      const seen = (await statuses(page))['B0001.MP4'];
      assert.equal(seen.filter((s) => s.startsWith('Making proxy')).length > 0, true, JSON.stringify(seen));
      assert.deepEqual(seen.slice(seen.indexOf('Proxy made')).filter((s) => s.startsWith('Making proxy') || s === 'Reading'), [],
        'a proxy made before is uploaded as it is');
      await assertOnService(app, ['B0001.MP4']);
      await done.getByRole('button', { name: 'Close' }).click();

      await page.getByRole('button', { name: 'Remove finished' }).click();
      await page.locator('#empty').waitFor();
      await app.host.waitFor(() => {
        try { return JSON.parse(readFileSync(join(app.dir, 'queue.json'), 'utf8')).items.length === 0; } catch { return false; }
      }, 'no items in queue.json');
      assert.ok(existsSync(join(proxyDir, 'Night Ferry', 'Card B · Day 2', 'B0001.mp4')), 'files are not deleted');

      // A drop without video is refused in the program's words.
      const empty = join(scratch, 'NOTES');
      mkdirSync(empty, { recursive: true });
      host.drop(empty);
      await waitToast(page, 'No video files were found in NOTES');
      assert.deepEqual(app.problems, []);
    } finally {
      await app.close();
    }
  });

  test('a card pulled while its clips are worked on: needs attention, relinked, retried, in Vornak', async () => {
    const card = join(scratch, 'C001');
    makeClips(card, ['C0001.MOV', 'C0002.MOV']);
    const moved = join(scratch, 'backup-drive');
    mkdirSync(moved, { recursive: true });
    const app = await openAt('The Long Shore');
    try {
      const { page, host } = app;
      // The first clip's upload takes a while: long enough to pull the card before the second starts.
      await service.faults({ upload: { method: 'PATCH', delay_ms: 1500 } });

      host.answer('PickFolder', card);
      await page.getByRole('button', { name: 'Add folder…' }).click();
      await page.locator('#dlg-card').waitFor();
      await page.locator('#dlg-card').getByRole('button', { name: 'Add clips' }).click();
      // The first clip's proxy is made: it no longer needs the card.
      await waitStatus(page, 'C0001.MOV', /^(Listening|Reserving|Uploading|Recording)/);
      renameSync(card, join(moved, 'C001'));

      const done = page.locator('#dlg-done');
      await done.waitFor({ timeout: 30000 });
      assert.equal(await page.locator('#done-text').textContent(), 'Your clips are in “The Long Shore” (1 need attention)');
      await done.getByRole('button', { name: 'Close' }).click();
      const row = page.locator('#rows tr', { has: page.locator('.clip-name', { hasText: 'C0002.MOV' }) });
      assert.equal(await row.locator('.status').textContent(), 'Needs attention');
      assert.equal(await row.locator('.err').textContent(),
        `the camera file is not available — is the card still connected? (${join(card, 'C0002.MOV')})`);
      assert.equal(await row.locator('.clip-missing').textContent(),
        'Camera file not found — reconnect the card or use Relink originals…');
      assert.equal(await rowStatus(page, 'C0001.MOV').textContent(), 'In Vornak');
      await screenshot(page, '25-needs-attention');
      const tries = (await statuses(page))['C0002.MOV'];
      assert.deepEqual(tries.filter((s) => /^(Retrying|Needs attention)/.test(s)),
        ['Retrying (1)…', 'Retrying (2)…', 'Needs attention'], JSON.stringify(tries));

      host.answer('PickFolder', moved);
      await page.getByRole('button', { name: 'Relink originals…' }).click();
      await waitToast(page, '2 of 2 missing originals found.');
      assert.equal(host.dialogs.at(-1).title, 'Where are the camera originals now? Choose the drive or folder that holds them');
      await row.locator('.clip-missing').waitFor({ state: 'detached' });
      // Nothing missing any more: said so, and no folder is asked for.
      const asked = host.dialogs.length;
      await page.getByRole('button', { name: 'Relink originals…' }).click();
      await waitToast(page, 'Every camera original is where Ostrel expects it.');
      assert.equal(host.dialogs.length, asked);
      await partUploads(1);
      await row.getByRole('button', { name: 'Retry' }).click();
      await waitStatus(page, 'C0002.MOV', /^In Vornak$/, 30000);
      const again = (await statuses(page))['C0002.MOV'];
      assert.match(again.slice(again.indexOf('Needs attention') + 1).join('\n'), ROAD, JSON.stringify(again));
      await assertOnService(app, ['C0001.MOV', 'C0002.MOV']);
      assert.equal(queued(app)['C0002.MOV'].path, join(moved, 'C001', 'C0002.MOV'));
      await screenshot(page, '26-relinked-and-retried');
      assert.deepEqual(app.problems, []);
    } finally {
      await app.close();
    }
  });
});
