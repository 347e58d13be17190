// The automatic rough cut, page first, from the order to the finished cut: the brief offered after
// a card is added in automatic mode, the footage check, the review with its price and terms, the
// payment on the provider's checkout page (the stand-in's, in the browser), the clips uploaded,
// the job followed to the names-and-places check, the answer, and the finished cut's addresses.
// The real controller and clip pipeline (ffmpeg on clips made here) against the stand-in.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { hostBinary } from '../host.mjs';
import {
  chooseProduction, launchBrowser, makeClips, openApp, screenshot, signIn, startService, tempDir, waitToast,
} from '../lib.mjs';

if (!existsSync(hostBinary())) throw new Error(`build ostrel_testhost first (looked for ${hostBinary()})`);

let service;
let browser;
const scratch = tempDir('roughcut');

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

const roughCut = (page) => page.locator('#activity .act', { has: page.locator('.act-kind', { hasText: 'AI rough cut' }) });

async function waitDetail(page, pattern, timeout = 60000) {
  const row = roughCut(page);
  try {
    await page.waitForFunction(([src, flags]) => {
      const rows = [...document.querySelectorAll('#activity .act')].filter((r) => r.querySelector('.act-kind')?.textContent === 'AI rough cut');
      return rows.length === 1 && new RegExp(src, flags).test(rows[0].querySelector('.act-detail').textContent);
    }, [pattern.source, pattern.flags], { timeout });
  } catch (err) {
    throw new Error(`the rough cut never showed ${pattern}; it shows ${JSON.stringify(await row.allTextContents())}`, { cause: err });
  }
}

describe('the automatic rough cut', () => {
  test('order, pay on the checkout page, clips uploaded, the check answered, the finished cut opened', async () => {
    const card = join(scratch, 'A001');
    makeClips(card, ['A001C001.MOV', 'A001C002.MOV']);
    const app = await openApp(browser, service, { args: ['--rc-period-ms', '400'] });
    try {
      const { page, host } = app;
      await signIn(app, service);
      await chooseProduction(page, 'The Long Shore');
      await page.locator('#mode').selectOption('automatic');
      await page.waitForFunction(() => document.getElementById('mode').value === 'automatic');

      // Adding a card in automatic mode offers the brief once the card dialog has closed.
      host.answer('PickFolder', card);
      await page.getByRole('button', { name: 'Add folder…' }).click();
      await page.locator('#dlg-card').waitFor();
      await page.locator('#dlg-card').getByRole('button', { name: 'Add clips' }).click();
      const brief = page.locator('#dlg-brief');
      await brief.waitFor();
      assert.match(await page.locator('#brief-intro').textContent(), /^The Long Shore · 2 clip\(s\) in this upload/);
      assert.deepEqual(await page.locator('#brief-f-film_type option').allTextContents(),
        ['Observational documentary', 'Interview-led documentary', 'Short drama']);
      assert.equal(await page.locator('#brief-f-running_minutes').inputValue(), '5');
      assert.equal(await page.locator('#brief-language').inputValue(), 'en');
      await page.locator('#brief-f-tone').selectOption('serious');
      await page.locator('#brief-title').fill('Last Crossing');
      await page.locator('#brief-story').fill('  A ferry skipper keeps the last winter crossing running.  ');
      await page.locator('#brief-must').fill('The storm at the harbour wall.');
      await screenshot(page, '60-rc-brief');

      // Two clips of two seconds cannot make five minutes (once both are read, their length is
      // known); the whole production's footage can.
      await page.waitForFunction(() => [...document.querySelectorAll('#rows tr')].filter((tr) => /25 fps/.test(tr.textContent)).length === 2);
      await brief.getByRole('button', { name: 'Next — review' }).click();
      await waitToast(page, 'These clips run 0:04 — too little for a 5-minute film');
      assert.equal(await brief.isVisible(), true, 'the brief stays open to change');
      await page.locator('#brief-all').check();
      await brief.getByRole('button', { name: 'Next — review' }).click();

      const review = page.locator('#dlg-review');
      await review.waitFor();
      const facts = await page.locator('#review-rows').evaluate((dl) => [...dl.querySelectorAll('dt')].map((dt) => [dt.textContent, dt.nextElementSibling.textContent]));
      assert.deepEqual(facts, [
        ['Footage', 'all ready footage in the production, including this upload'],
        ['Kind of film', 'Observational documentary'], ['Tone', 'Serious'], ['Pace', 'Balanced'],
        ['Running time', 'about 5 minutes'], ['Audience', 'General audience'], ['Narration', 'No narration'],
        ['Spoken language', 'English'], ['Working title', 'Last Crossing'],
      ]);
      assert.equal(await page.locator('#review-pay').textContent(),
        '£25 for this generation (incl. VAT). You pay securely with Stripe in your browser. If a generation fails, send the report from the Cut Room and Vornak restores it.');
      const confirm = page.locator('#review-confirm');
      assert.equal(await confirm.textContent(), 'Confirm and pay £25');
      assert.equal(await confirm.isDisabled(), true, 'the terms come first');
      await page.locator('#review-terms').check();
      await screenshot(page, '61-rc-review');
      assert.deepEqual(host.opened, [], 'nothing opened before the order');
      await confirm.click();

      await waitToast(page, 'The payment page has opened in your browser.');
      assert.equal(host.opened.length, 1);
      const checkout = host.opened[0];
      assert.ok(checkout.startsWith(`${service.url}/checkout/`), checkout);
      await waitDetail(page, /^Waiting for payment — finish paying in your browser$/);
      assert.equal(await roughCut(page).getByRole('button', { name: 'Pay…' }).count(), 1);
      await screenshot(page, '62-rc-awaiting-payment');

      // The user pays on the provider's page in the browser.
      const payPage = await page.context().newPage();
      await payPage.goto(checkout);
      await screenshot(payPage, '63-rc-checkout-page');
      assert.equal(await payPage.locator('h1').textContent(), 'Pay for an AI Rough Cut');
      await payPage.getByRole('button', { name: 'Pay £25' }).click();
      await payPage.locator('h1', { hasText: 'Payment received' }).waitFor();
      await screenshot(payPage, '64-rc-checkout-paid');
      await payPage.close();

      // Paid; the clips upload and are processed; the job starts and reaches the check, which
      // the page opens by itself.
      const names = page.locator('#dlg-names');
      await names.waitFor({ timeout: 90000 });
      assert.match(await page.locator('#names-intro').textContent(), /The Long Shore/);
      assert.equal(await page.locator('#names-title').inputValue(), 'The Long Shore');
      assert.equal(await page.locator('#names-logline').textContent(), 'A ferry skipper keeps the last crossing running through one hard winter.');
      const people = page.locator('#names-people .name-row');
      assert.equal(await people.count(), 2);
      assert.equal(await people.nth(0).locator('.name').inputValue(), 'Mara Quinn');
      assert.equal(await people.nth(0).getAttribute('title'), 'Introduces herself on the pier');
      assert.equal(await people.nth(1).getAttribute('title'), 'Not sure — Called “Tom” twice in the wheelhouse');
      assert.match(await people.nth(1).locator('.name').getAttribute('class'), /\blow\b/);
      const places = page.locator('#names-places .place-row');
      assert.deepEqual([await places.nth(0).locator('.int-ext').inputValue(), await places.nth(1).locator('.int-ext').inputValue()], ['EXT', 'INT']);
      assert.equal(await page.locator('#names-questions .question span').textContent(), 'Who is the woman waving from the pier at the end?');
      await waitDetail(page, /^Vornak needs you to confirm names and places$/);
      await screenshot(page, '65-rc-names-and-places');

      // A ticked person needs a name.
      await people.nth(1).locator('.name').fill('   ');
      await names.getByRole('button', { name: 'Confirm and build the rough cut' }).click();
      await waitToast(page, 'Give every ticked person a name, or untick them');
      assert.equal(await names.isVisible(), true);
      await people.nth(1).locator('.include').uncheck();
      await places.nth(1).locator('.int-ext').selectOption('INT/EXT');
      await page.locator('#names-questions textarea').fill('  Her sister, Ailsa.  ');
      await page.locator('#names-notes').fill('Keep the gulls.');
      await names.getByRole('button', { name: 'Confirm and build the rough cut' }).click();
      await page.locator('#notice-text', { hasText: 'Confirmed — Vornak is building the rough cut, script and transcript.' }).waitFor();
      assert.equal(await names.isHidden(), true);

      await waitToast(page, 'The rough cut for “The Long Shore” is ready in the Cut Room.');
      await waitDetail(page, /^Rough cut, script and transcript ready$/);
      // The clips' own word that they are in came on the way; it is closed to reach the window.
      if (await page.locator('#dlg-done').isVisible()) await page.locator('#dlg-done').getByRole('button', { name: 'Close' }).click();
      const row = roughCut(page);
      assert.deepEqual(await row.locator('button').allTextContents(), ['Open rough cut', 'As-cut script', 'Transcript', 'Open in the Cut Room']);
      await screenshot(page, '66-rc-done');
      await row.getByRole('button', { name: 'Open rough cut' }).click();
      await host.waitFor(() => host.opened.some((u) => new RegExp(`^${service.url}/productions/cut_room\\.php\\?id=101&project=\\d+$`).test(u)), 'the rough cut in the Cut Room');
      await row.getByRole('button', { name: 'As-cut script' }).click();
      await host.waitFor(() => host.opened.some((u) => u.startsWith(`${service.url}/productions/rough_cut_script.php?job=`)), 'the script');

      // What the service received: one checkout, one start with the brief, one answer.
      const rc = (await service.state()).rough_cut['101'];
      assert.equal(rc.checkouts.length, 1);
      assert.equal(rc.checkouts[0].accept_terms, '2026-03');
      assert.equal(rc.starts.length, 1);
      const start = rc.starts[0];
      assert.equal(start.brief, 'A ferry skipper keeps the last winter crossing running.');
      assert.equal(start.must_use, 'The storm at the harbour wall.');
      assert.equal(start.target_minutes, 5);
      assert.equal(start.version_ids, null);
      assert.equal(start.origin, 'ostrel');
      assert.deepEqual(start.options, { film_type: 'observational', known_people: '', pace: 'balanced', title: 'Last Crossing', tone: 'serious', audience: 'general', narration: 'none' });
      assert.equal(rc.confirms.length, 1);
      const answer = rc.confirms[0];
      assert.equal(answer.title, 'The Long Shore');
      assert.equal(answer.notes, 'Keep the gulls.');
      assert.deepEqual(answer.people, [
        { id: 'p1', include: true, name: 'Mara Quinn', role: 'Skipper' },
        { id: 'p2', include: false, name: '', role: 'Deckhand' },
      ]);
      assert.deepEqual(answer.locations, [
        { id: 'l1', include: true, name: 'The harbour', int_ext: 'EXT' },
        { id: 'l2', include: true, name: 'Wheelhouse', int_ext: 'INT/EXT' },
      ]);
      assert.deepEqual(answer.answers, { q1: 'Her sister, Ailsa.' });
      assert.deepEqual(app.problems, []);
    } finally {
      await app.close();
    }
  });

  // Orders already in the queue file when the program starts.
  function seedOrders(dir, orders) {
    mkdirSync(dir, { recursive: true });
    const automations = orders.map(([id, prod, status, job]) => ({
      id, production_id: prod, production: prod === 101 ? 'The Long Shore' : 'Night Ferry',
      brief: { story: 'A ferry skipper keeps the last crossing running.', must_use: '', target_minutes: 5, language: 'en', options: null, all_footage: false },
      status, detail: 'as ordered', ...(job ? { job_id: job } : {}), terms_version: '2026-03', created_at: new Date().toISOString(),
    }));
    writeFileSync(join(dir, 'queue.json'), JSON.stringify({ items: [], automations, settings: { production_id: 101 } }));
  }

  test('two checks at once: each is shown in turn and both are answered', async () => {
    await service.faults({ rough_cut: { advance: 'manual' } });
    for (const [prod, job, who] of [[101, 801, 'Mara Quinn'], [102, 802, 'Ines Ferreira']]) {
      await service.faults({ rough_cut_state: { prod_id: prod, job: {
        id: job, status: 'awaiting_confirmation', status_label: 'Waiting for you', progress: 60,
        discovery: { title: `Film ${job}`, logline: '', people: [{ id: 'p1', name: who, role: '', evidence: '', confidence: 'high' }], locations: [], questions: [] },
      } } });
    }
    const data = join(scratch, 'two-checks');
    seedOrders(data, [['twocheckA001', 101, 'running', 801], ['twocheckB002', 102, 'running', 802]]);
    const app = await openApp(browser, service, { data, args: ['--rc-period-ms', '300'] });
    try {
      const { page } = app;
      await signIn(app, service);
      const names = page.locator('#dlg-names');
      const shown = [];
      for (let i = 0; i < 2; i += 1) {
        await names.waitFor();
        shown.push(await page.locator('#names-people .name').first().inputValue());
        await names.getByRole('button', { name: 'Confirm and build the rough cut' }).click();
        await page.waitForFunction((name) => !document.getElementById('dlg-names').open
          || document.querySelector('#names-people .name')?.value !== name, shown[i]);
      }
      assert.deepEqual(shown.sort(), ['Ines Ferreira', 'Mara Quinn']);
      const rc = (await service.state()).rough_cut;
      const answered = (prod, job) => rc[prod].confirms.filter((c) => c.job_id === job).length;
      assert.deepEqual([answered('101', 801), answered('102', 802)], [1, 1]);
      assert.deepEqual(app.problems, []);
    } finally {
      await app.close();
      rmSync(data, { recursive: true, force: true });
    }
  });

  test('"Pay…" clicked twice at once opens one checkout', async () => {
    await service.faults({ rough_cut: { advance: 'manual' } });
    await service.faults({ rough_cut_state: { prod_id: 101, job: null, generations: 0, pending_until: 0 } });
    await service.faults({ fail: { path: '/api/prod_rough_cut.php', action: 'checkout', delay_ms: 800 } });
    const before = (await service.state()).rough_cut['101'].checkouts.length;
    const data = join(scratch, 'pay-twice');
    seedOrders(data, [['paytwice0001', 101, 'awaiting_payment']]);
    const app = await openApp(browser, service, { data });
    try {
      const { page, host } = app;
      await signIn(app, service);
      const pay = roughCut(page).getByRole('button', { name: 'Pay…' });
      await pay.waitFor();
      await pay.evaluate((b) => { b.click(); b.click(); });
      await host.waitFor(() => host.opened.length > 0, 'the checkout');
      await page.waitForFunction(() => {
        const b = [...document.querySelectorAll('#activity button')].find((x) => x.textContent === 'Pay…');
        return b && !b.disabled;
      });
      assert.equal(host.opened.length, 1);
      assert.equal((await service.state()).rough_cut['101'].checkouts.length, before + 1);
    } finally {
      await app.close();
      rmSync(data, { recursive: true, force: true });
    }
  });
});
