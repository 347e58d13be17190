// Importing an editor's timeline, page first: the dialog's summary, looking in another folder for
// moved media, confirming without what is still missing, and the import on the clip list from
// "waiting for the clips" to "In the Cut Room" with its link. The real controller and pipeline
// (ffmpeg on clips made here) against the stand-in.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { hostBinary } from '../host.mjs';
import {
  chooseProduction, launchBrowser, makeClips, openApp, screenshot, signIn, startService, tempDir, waitToast,
} from '../lib.mjs';

if (!existsSync(hostBinary())) throw new Error(`build ostrel_testhost first (looked for ${hostBinary()})`);

let service;
let browser;
const scratch = tempDir('import');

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

const fileURL = (path) => 'file://' + path.split('/').map(encodeURIComponent).join('/');

// An FCPXML timeline as Resolve writes one: clips on the spine and one cutaway above it.
function timeline(path, name, main, cutaway) {
  const assets = [...main, cutaway].map((p, i) =>
    `<asset id="r${i}" name="m${i}" start="0s" duration="2s" hasVideo="1" src="${fileURL(p)}"/>`).join('');
  const spine = main.map((_, i) => `<asset-clip ref="r${i}" offset="${i * 2}s" start="0s" duration="2s" name="Shot ${i + 1}"${
    i === 0 ? `><asset-clip ref="r${main.length}" lane="1" offset="1/2s" duration="1s" name="Insert"/></asset-clip>` : '/>'}`).join('');
  writeFileSync(path, `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.10"><resources><format id="f1" frameDuration="1/25s" width="1920" height="1080"/>${assets}</resources>
<library><event name="Day 1"><project name="${name}"><sequence format="f1" tcStart="0s"><spine>${spine}
<title name="Opening title" offset="6s" duration="1s"/></spine></sequence></project></event></library></fcpxml>`);
  return path;
}

async function openSignedIn() {
  const app = await openApp(browser, service, { args: ['--retry-unit-ms', '600'] });
  try {
    await signIn(app, service);
    await chooseProduction(app.page, 'The Long Shore');
  } catch (err) {
    await app.close();
    throw err;
  }
  return app;
}

const activity = (page) => page.locator('#activity .act', { has: page.locator('.act-kind', { hasText: 'Timeline' }) });

describe('importing a timeline', () => {
  test('moved media found in another folder, the rest left out, the edit rebuilt in the Cut Room', async () => {
    const card = join(scratch, 'A001');
    const [one, two] = makeClips(card, ['A001C001.MOV', 'A001C002.MOV']);
    const drive = join(scratch, 'Backup drive');
    mkdirSync(join(drive, 'Day 1'), { recursive: true });
    renameSync(two, join(drive, 'Day 1', 'a001c002.mov')); // moved, and renamed in lower case
    const doc = timeline(join(scratch, 'Reel 1 & more.fcpxml'), 'Reel 1 &amp; more', [one, two], '/Volumes/Gone/B001C007.MOV');

    const app = await openSignedIn();
    try {
      const { page, host } = app;
      host.answer('PickFile', doc);
      await page.getByRole('button', { name: 'Already editing? Import a timeline…' }).click();
      const dlg = page.locator('#dlg-import');
      await dlg.waitFor();
      assert.equal(await page.locator('#import-title').textContent(), '“Reel 1 & more” from Final Cut Pro');
      assert.match(await page.locator('#import-counts').textContent(), /^2 main clips and 1 cutaway, using 3 media files\. /);
      assert.equal(await page.locator('#import-missing').textContent(),
        '2 media files are not where the timeline says (for example A001C002.MOV). Show Ostrel the drive or folder that holds them, or import without those clips.');
      assert.equal(await page.locator('#import-warnings').textContent(), 'Note: 1 title left out (Vornak imports video clips only).');
      assert.equal(await page.locator('#import-go').textContent(), 'Import without them');
      await screenshot(page, '40-import-missing');

      host.answer('PickFolder', drive);
      await dlg.getByRole('button', { name: 'Find the media…' }).click();
      await page.waitForFunction(() => /^1 media file is/.test(document.getElementById('import-missing').textContent));
      assert.equal(await page.locator('#import-missing').textContent(),
        '1 media file is not where the timeline says (for example B001C007.MOV). Show Ostrel the drive or folder that holds it, or import without that clip.');
      await screenshot(page, '41-import-found-in-folder');

      await dlg.getByRole('button', { name: 'Import without them' }).click();
      await waitToast(page, 'Timeline queued: 2 clips to upload, 0 already in Vornak.');
      assert.equal(await dlg.isHidden(), true);
      const row = activity(page);
      await row.locator('.act-title', { hasText: 'Reel 1 & more' }).waitFor();
      assert.match(await row.locator('.act-detail').textContent(), /^(Waiting for the clips to reach Vornak|Rebuilding the timeline in the Cut Room|In the Cut Room: 2 clips, 0 cutaways)$/);
      await screenshot(page, '42-import-waiting-for-clips');

      await row.locator('.act-detail', { hasText: 'In the Cut Room: 2 clips, 0 cutaways' }).waitFor({ timeout: 60000 });
      // The clips' own word that they are in comes first; it is closed to see the list.
      const done = page.locator('#dlg-done');
      await done.waitFor();
      await done.getByRole('button', { name: 'Close' }).click();
      await screenshot(page, '43-import-in-cut-room');
      const sent = (await service.state()).timeline_imports;
      assert.equal(sent.length, 1);
      assert.equal(sent[0].name, 'Reel 1 & more');
      assert.equal(sent[0].source_app, 'fcp');
      assert.deepEqual(sent[0].clips.map((c) => [c.track, c.in, c.out, c.seq_start, c.name]),
        [[1, 0, 2, 0, 'Shot 1'], [1, 0, 2, 2, 'Shot 2']]);

      await row.getByRole('button', { name: 'Open in the Cut Room' }).click();
      await host.waitFor(() => host.opened.some((u) => /\/productions\/cut_room\.php\?id=101&project=\d+$/.test(u)), 'the rebuilt edit');
      assert.deepEqual(app.problems, []);
    } finally {
      await app.close();
    }
  });

  test('a file that is not a timeline, and a timeline whose media cannot be found', async () => {
    const notes = join(scratch, 'notes.xml');
    writeFileSync(notes, '<notes><note>call the gaffer</note></notes>');
    const lost = timeline(join(scratch, 'lost.fcpxml'), 'Lost', ['/Volumes/Gone/X1.MOV'], '/Volumes/Gone/X2.MOV');
    const app = await openSignedIn();
    try {
      const { page, host } = app;
      host.answer('PickFile', notes);
      await page.getByRole('button', { name: 'Already editing? Import a timeline…' }).click();
      await waitToast(page, 'In DaVinci Resolve use File → Export → Timeline… and choose FCPXML');
      assert.equal(await page.locator('#dlg-import').isHidden(), true);
      await screenshot(page, '44-import-not-a-timeline');

      host.answer('PickFile', lost);
      await page.getByRole('button', { name: 'Already editing? Import a timeline…' }).click();
      await page.locator('#dlg-import').waitFor();
      await page.locator('#dlg-import').getByRole('button', { name: 'Import without them' }).click();
      await waitToast(page, 'none of the timeline\'s media could be found on this computer');
      // The timeline is spent: the dialog closes rather than offer a confirm that cannot work.
      await page.locator('#dlg-import').waitFor({ state: 'hidden' });
      await screenshot(page, '45-import-nothing-found');
    } finally {
      await app.close();
    }
  });
});
