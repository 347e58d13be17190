import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';

import { signIn, startService } from './helpers.mjs';

const PROD = 101;
const PATH = '/api/prod_rough_cut.php';
const BRIEF = {
  brief: 'A ferry skipper keeps the last crossing running.', must_use: '', target_minutes: 5, language: 'en',
  options: { tone: 'warm' }, origin: 'ostrel', version_ids: null,
};

describe('automatic rough cut', () => {
  let svc;
  let token;
  let assistant;
  const state = async (prod = PROD, as = token) => {
    const r = await svc.call(PATH, 'state', { token: as, query: { prod_id: String(prod) } });
    assert.equal(r.status, 200, await r.clone().text());
    return (await r.json()).state;
  };
  const post = (action, body, prod = PROD) =>
    svc.call(PATH, action, { method: 'POST', token, body: { prod_id: prod, ...body }, query: { prod_id: String(prod) } });
  const record = async (prod = PROD) => (await svc.state()).rough_cut[String(prod)];
  const payThrough = async (url) => {
    const page = await fetch(url);
    assert.equal(page.status, 200);
    assert.match(await page.text(), /<form method="post"/);
    const paid = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'pay=1' });
    assert.equal(paid.status, 200);
  };
  const buy = async () => {
    const r = await post('checkout', { origin: 'ostrel', accept_terms: (await state()).terms.version });
    assert.equal(r.status, 200, await r.clone().text());
    const { url } = await r.json();
    await payThrough(url);
    return url;
  };

  before(async () => {
    svc = await startService();
    token = (await signIn(svc)).access_token;
    assistant = (await signIn(svc, 'assistant@example.com')).access_token;
  });
  after(() => svc.stop());
  beforeEach(() => svc.faults({ clear: true, rough_cut_state: [{ prod_id: PROD, generations: 0, job: null, pending_until: 0 }] }));

  test('the state: on sale, price, owner, wizard choices and terms; a member who is not the owner cannot buy', async () => {
    const s = await state();
    assert.equal(s.checkout_ready, true);
    assert.equal(s.is_owner, true);
    assert.equal(s.can_purchase, true);
    assert.equal(s.can_start, false);
    assert.equal(s.price_label, '£25');
    assert.equal(s.tax_note, 'incl. VAT');
    assert.deepEqual(Object.keys(s.languages), ['en', 'fr', 'de']);
    assert.deepEqual(Object.keys(s.wizard), ['film_type', 'tone', 'pace', 'running_minutes', 'audience', 'narration']);
    assert.match(s.terms.url, new RegExp(`^${svc.url}/`));
    assert.equal(s.job, null);
    const other = await state(PROD, assistant);
    assert.equal(other.is_owner, false);
    assert.equal(other.can_purchase, false);
  });

  test('checkout: terms must be accepted; the page pays with pay=1, "payment_pending" for a moment, then a generation', async () => {
    await svc.faults({ rough_cut: { payment_pending_ms: 300 } });
    assert.equal((await post('checkout', { origin: 'ostrel', accept_terms: 'old' })).status, 400);
    const r = await post('checkout', { origin: 'ostrel', accept_terms: (await state()).terms.version });
    const { url } = await r.json();
    assert.ok(url.startsWith(`${svc.url}/checkout/session?id=cs_`), url);
    const refused = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'pay=0' });
    assert.equal(refused.status, 400);
    await payThrough(url);
    const pending = await state();
    assert.equal(pending.phase, 'payment_pending');
    assert.equal(pending.can_start, false);
    await new Promise((resolve) => setTimeout(resolve, 350));
    const paid = await state();
    assert.equal(paid.can_start, true);
    assert.equal(paid.can_purchase, false, 'a paid, unused generation is not bought twice');
    const rec = await record();
    assert.equal(rec.checkouts.length, 1);
    assert.equal(rec.checkouts[0].paid, true);
    assert.equal(rec.checkouts[0].accept_terms, pending.terms.version);
  });

  test('checkout faults: an address that is not https, or not on the provider', async () => {
    const terms = (await state()).terms.version;
    await svc.faults({ rough_cut: { checkout: 'not_https' } });
    assert.match((await (await post('checkout', { origin: 'ostrel', accept_terms: terms })).json()).url, /^http:\/\/checkout\.example\.test\//);
    await svc.faults({ rough_cut: { checkout: 'elsewhere' } });
    assert.match((await (await post('checkout', { origin: 'ostrel', accept_terms: terms })).json()).url, /^https:\/\/checkout\.stripe\.com\.pay-here\.example\//);
  });

  test('the job moves on per state call to the check, waits for the answer, then builds to complete', async () => {
    await svc.faults({ rough_cut: { payment_pending_ms: 0 } });
    assert.equal((await post('start', BRIEF)).status, 402, 'nothing paid yet');
    await buy();
    const started = await post('start', { ...BRIEF, version_ids: [5, 6] });
    assert.equal(started.status, 200, await started.clone().text());
    const { job } = await started.json();
    assert.equal(job.status, 'queued');
    assert.equal((await post('start', BRIEF)).status, 409, 'one job at a time');

    const seen = [];
    let s;
    for (let i = 0; i < 6; i += 1) {
      s = await state();
      seen.push([s.job.status, s.job.progress]);
    }
    assert.deepEqual(seen.map(([st]) => st), ['watching', 'listening', 'awaiting_confirmation', 'awaiting_confirmation', 'awaiting_confirmation', 'awaiting_confirmation']);
    assert.ok(seen[1][1] > seen[0][1], 'progress rises');
    const d = s.job.discovery;
    assert.equal(d.people.length, 2);
    assert.equal(d.people.filter((p) => (p.confidence ?? p.Confidence) === 'low').length, 1);
    assert.equal(d.locations.length, 2);
    assert.equal(d.questions.length, 1);

    assert.equal((await post('confirm', { job_id: job.id + 1, title: '', people: [], locations: [], answers: {}, notes: '' })).status, 409);
    const answer = { job_id: job.id, title: 'Shore', people: [{ id: 'p1', include: true, name: 'Mara', role: 'Skipper' }], locations: [], answers: { q1: 'Her sister' }, notes: 'n' };
    assert.equal((await post('confirm', answer)).status, 200);
    const after1 = await state();
    assert.equal(after1.job.status, 'writing');
    const done = await state();
    assert.equal(done.job.status, 'complete');
    assert.ok(Number.isInteger(done.job.result_project_id));
    assert.ok(done.job.outputs.script_url.startsWith(`${svc.url}/`));
    assert.ok(done.job.outputs.transcript_url.startsWith(`${svc.url}/`));
    assert.equal((await fetch(done.job.outputs.script_url)).status, 200);

    const rec = await record();
    assert.deepEqual(rec.starts.at(-2), { prod_id: PROD, ...BRIEF, version_ids: [5, 6] }, 'start bodies kept as received');
    assert.deepEqual(rec.confirms.at(-1), { prod_id: PROD, ...answer }, 'confirm bodies kept as received');
  });

  test('faults: the job fails at its next step; a start or state call fails by rule', async () => {
    await svc.faults({ rough_cut: { payment_pending_ms: 0 } });
    await buy();
    await post('start', BRIEF);
    await svc.faults({ rough_cut: { fail_job: 'the footage could not be read' } });
    const s = await state();
    assert.equal(s.job.status, 'failed');
    assert.equal(s.job.error, 'the footage could not be read');

    await svc.faults({ fail: [{ path: PATH, action: 'state', status: 503, body: { ok: false, error: 'down for maintenance' } }] });
    const r = await svc.call(PATH, 'state', { token, query: { prod_id: String(PROD) } });
    assert.equal(r.status, 503);
  });

  test('a test can set any job and keep it still', async () => {
    await svc.faults({ rough_cut: { advance: 'manual' }, rough_cut_state: { prod_id: PROD, generations: 1, job: { id: 77, status: 'writing', status_label: 'Writing the script', progress: 42.7 } } });
    const s = await state();
    assert.equal(s.can_start, true);
    assert.deepEqual([s.job.id, s.job.status, s.job.progress], [77, 'writing', 42.7]);
    assert.equal((await state()).job.status, 'writing');
  });
});
