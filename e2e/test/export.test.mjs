// "Export for editing…" in Chromium against the real controller (ostrel_testhost): the chosen
// clips (or all of them) saved as an FCPXML edit where the save dialog says, linking to the
// camera files or, when Settings says so, to the proxies.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { hostBinary } from '../host.mjs';
import { item, launchBrowser, makeClips, openApp, screenshot, seedQueue, signIn, startService, tempDir, waitToast } from '../lib.mjs';

if (!existsSync(hostBinary())) throw new Error(`build ostrel_testhost first (looked for ${hostBinary()})`);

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

const ADVICE = '. In DaVinci Resolve use File → Import → Timeline; in Premiere Pro, File → Import.';

function today() {
  const d = new Date();
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

describe('export for editing', () => {
  test('the chosen clips, then every clip with a proxy; refusals and a cancelled dialog', async () => {
    const data = tempDir('export');
    const out = join(data, 'edits');
    mkdirSync(out);
    const proxy = makeClips(join(data, 'proxies'), ['C0002.mp4'])[0];
    const hd = { duration: 10.02, width: 1920, height: 1080, frame_rate_num: 25, frame_rate_den: 1, timecode: '01:00:00:00', audio_channels: 2, has_video: true, has_audio: true };
    const uhd = { duration: 4, width: 3840, height: 2160, frame_rate_num: 30000, frame_rate_den: 1001, timecode: '00:59:58;02', audio_channels: 0, has_video: true, has_audio: false };
    seedQueue(data, { site: service.url, preset_height: 720, production_id: 101, mode: 'upload', proxy_dir: join(data, 'proxies'), local_only: false }, [
      item({ id: 'c1', stage: 'done', path: '/media/A001/C0001.MOV', card_label: 'A001', info: hd }),
      item({ id: 'c2', stage: 'local', status: 'Proxy made', path: '/media/A001/Tom & Jerry.MOV', card_label: 'A001', info: uhd, proxy_path: proxy }),
      item({ id: 'c3', stage: 'queued', status: 'Waiting', path: '/media/B002/C0003.MOV', card_label: 'B002' }),
    ]);
    const app = await openApp(browser, service, { data, args: ['--without-pipeline'] });
    try {
      const { page, host } = app;
      await signIn(app, service);
      await page.waitForFunction(() => document.querySelectorAll('#rows tr').length === 3);
      const row = (id) => page.locator(`#rows tr[data-id="${id}"]`);
      const exportButton = page.getByRole('button', { name: 'Export for editing…' });
      assert.equal(await exportButton.isEnabled(), true);

      // One chosen clip, linked to its camera file; "edit.xml" gains the extension.
      await row('c1').locator('input[type=checkbox]').check();
      host.answer('SaveFile', join(out, 'day one.xml'));
      await exportButton.click();
      const first = join(out, 'day one.xml.fcpxml');
      await waitToast(page, `Exported 1 clip for editing: ${first}${ADVICE}`);
      await screenshot(page, '40-export-done');
      const dialog = host.dialogs.findLast((d) => d.kind === 'SaveFile');
      assert.deepEqual(dialog, {
        kind: 'SaveFile', title: 'Export for editing (FCPXML for Resolve, Final Cut Pro or Premiere Pro)',
        suggested: `The Long Shore - ${today()}.fcpxml`, label: 'FCPXML', pattern: '*.fcpxml',
      });
      assert.deepEqual(host.paths, [first], 'the saved file is shown in the file manager');
      const doc = readFileSync(first, 'utf8');
      assert.match(doc, /<asset id="a1" name="C0001 · A001" start="90000\/25s" duration="251\/25s" hasVideo="1" format="r1"/);
      assert.match(doc, /src="file:\/\/\/media\/A001\/C0001.MOV"/);
      assert.equal((doc.match(/<asset /g) || []).length, 1, 'only the chosen clip');

      // Settings: link to the proxies. No clip chosen: every clip with a proxy on this computer.
      await page.getByRole('button', { name: 'Settings' }).click();
      await page.locator('#export-proxies').check();
      await screenshot(page, '41-export-proxies-setting');
      await page.locator('#dlg-settings').getByRole('button', { name: 'Done' }).click();
      await row('c1').locator('input[type=checkbox]').uncheck();
      host.answer('SaveFile', join(out, 'Proxies.FCPXML'));
      await exportButton.click();
      const second = join(out, 'Proxies.FCPXML');
      await waitToast(page, `Exported 1 clip for editing: ${second}${ADVICE}`);
      const proxies = readFileSync(second, 'utf8');
      assert.match(proxies, /<asset id="a1" name="Tom &amp; Jerry · A001" start="108049942\/30000s" duration="120120\/30000s" hasVideo="1" format="r1">/);
      assert.ok(proxies.includes(`src="file://${proxy}"`), proxies);

      // Only a clip without a proxy chosen: the refusal is a warning, and nothing is asked.
      const asked = host.dialogs.length;
      await row('c1').locator('input[type=checkbox]').check();
      await exportButton.click();
      await waitToast(page, 'None of these clips have a proxy on this computer yet');
      await screenshot(page, '42-export-refused');
      assert.equal(host.dialogs.length, asked);

      // A cancelled dialog writes nothing and says nothing.
      await row('c1').locator('input[type=checkbox]').uncheck();
      await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
      await exportButton.click();
      await host.waitFor(() => host.dialogs.length === asked + 1, 'the save dialog');
      await page.waitForTimeout(300);
      assert.deepEqual(await page.locator('.toast').allTextContents(), []);
      assert.deepEqual(host.paths, [first, second]);
      assert.deepEqual(app.problems, []);
    } finally {
      await app.close();
      rmSync(data, { recursive: true, force: true });
    }
  });

  test('is offered only once a clip has been read', async () => {
    const data = tempDir('export-unread');
    seedQueue(data, { site: service.url, preset_height: 720, production_id: 101, mode: 'upload', local_only: false }, [
      item({ id: 'u1', stage: 'queued', status: 'Waiting' }),
    ]);
    const app = await openApp(browser, service, { data, args: ['--without-pipeline'] });
    try {
      await signIn(app, service);
      await app.page.waitForFunction(() => document.querySelectorAll('#rows tr').length === 1);
      assert.equal(await app.page.getByRole('button', { name: 'Export for editing…' }).isDisabled(), true);
    } finally {
      await app.close();
      rmSync(data, { recursive: true, force: true });
    }
  });
});
