// "/api/prod_rough_cut.php": the rough-cut service's requests. "source_meta" records an uploaded
// clip's camera details (names, timecode, rate, sound and shot marks) for its asset version;
// "source_lookup" says which of the given clips (by source id) the production already holds;
// "state", "checkout", "start" and "confirm" are the automatic rough cut (lib/rough_cut.mjs),
// whose checkout page lives at "/checkout/session?id=…" (the payment provider's part, played
// here too: a form POST with pay=1 pays).
import { escapeHTML, fail, ok, sendHTML } from '../lib/http.mjs';
import { productionEndpoint } from '../lib/production_api.mjs';
import { RoughCuts, TERMS_VERSION } from '../lib/rough_cut.mjs';

const PATH = '/api/prod_rough_cut.php';

export function register(app) {
  app.roughCuts = new RoughCuts(app.store);
  app.route(PATH, productionEndpoint({
    source_meta: { method: 'POST', run: sourceMeta },
    source_lookup: { method: 'POST', run: sourceLookup },
    state: { method: 'GET', run: (ctx) => ok(ctx.res, { state: app.roughCuts.state(ctx.production, ctx.email, app.site) }) },
    checkout: { method: 'POST', run: (ctx) => checkout(ctx, app) },
    start: { method: 'POST', run: (ctx) => start(ctx, app) },
    confirm: { method: 'POST', run: (ctx) => confirm(ctx, app) },
  }));
  app.route('/checkout/session', (ctx) => checkoutPage(ctx, app));
  for (const [path, what] of [['/productions/rough_cut_script.php', 'Script'], ['/productions/rough_cut_transcript.php', 'Transcript']]) {
    app.route(path, (ctx) => sendHTML(ctx.res, 200, `<!doctype html><title>${what}</title><h1>${what} of rough cut ${escapeHTML(ctx.query.get('job') ?? '')}</h1>`));
  }
}

function sourceMeta(ctx) {
  const b = ctx.body;
  const uploaded = Object.values(ctx.store.data.reservations)
    .some((r) => r.version_id === b.version_id && r.prod_id === ctx.production.id && r.status === 'uploaded');
  if (!uploaded) return fail(ctx.res, 404, 'that version was not found', 'not_found');
  if (typeof b.source_id !== 'string' || b.source_id === '') return fail(ctx.res, 400, 'source_id is missing', 'bad_request');
  ctx.store.data.sources.push({ received_at: new Date().toISOString(), ...b });
  ctx.store.save();
  ok(ctx.res);
}

function sourceLookup(ctx) {
  const ids = ctx.body.source_ids;
  if (!Array.isArray(ids) || ids.some((id) => typeof id !== 'string')) {
    return fail(ctx.res, 400, 'source_ids must be a list of texts', 'bad_request');
  }
  const found = {};
  for (const id of ids) {
    const v = ctx.store.sourceVersion(ctx.production.id, id, ctx.faults.processingMS);
    if (v) found[id] = v;
  }
  ok(ctx.res, { found });
}

function checkout(ctx, app) {
  const b = ctx.body;
  const st = app.roughCuts.state(ctx.production, ctx.email, app.site, { advance: false });
  if (!st.checkout_ready) return fail(ctx.res, 409, 'automatic rough cuts are not on sale', 'not_on_sale');
  if (!st.is_owner) return fail(ctx.res, 403, 'only the production owner can buy a rough cut', 'forbidden');
  if (b.accept_terms !== TERMS_VERSION) return fail(ctx.res, 400, 'accept the current AI Rough Cut terms first', 'terms');
  if (!st.can_purchase) return fail(ctx.res, 409, 'a rough cut generation cannot be bought right now', 'not_purchasable');
  ok(ctx.res, { url: app.roughCuts.checkout(ctx.production, b, app.site) });
}

function start(ctx, app) {
  const b = ctx.body;
  const bad = (text) => fail(ctx.res, 400, text, 'bad_request');
  if (typeof b.brief !== 'string' || b.brief.trim() === '') return bad('the brief is missing');
  if (typeof b.must_use !== 'string' || typeof b.language !== 'string') return bad('must_use and language must be texts');
  if (typeof b.target_minutes !== 'number' || !(b.target_minutes > 0)) return bad('target_minutes must be a number above 0');
  if (b.options === null || typeof b.options !== 'object' || Array.isArray(b.options)) return bad('options must be an object');
  if (b.version_ids !== null && (!Array.isArray(b.version_ids) || b.version_ids.some((v) => !Number.isInteger(v)))) {
    return bad('version_ids must be a list of whole numbers or null');
  }
  const r = app.roughCuts.start(ctx.production, b);
  if (r.error) return fail(ctx.res, r.status, r.error, 'refused');
  ok(ctx.res, { job: r.job });
}

function confirm(ctx, app) {
  const b = ctx.body;
  if (!Number.isInteger(b.job_id) || !Array.isArray(b.people) || !Array.isArray(b.locations)
      || b.answers === null || typeof b.answers !== 'object' || Array.isArray(b.answers)) {
    return fail(ctx.res, 400, 'job_id, people, locations and answers are needed', 'bad_request');
  }
  const r = app.roughCuts.confirm(ctx.production, b);
  if (r.error) return fail(ctx.res, r.status, r.error, 'refused');
  ok(ctx.res);
}

// The payment provider's hosted checkout, played by the stand-in: a page with one button that
// posts pay=1 back to the same address.
function checkoutPage(ctx, app) {
  const id = ctx.query.get('id') ?? '';
  const found = app.roughCuts.session(id);
  const page = (status, title, body) => sendHTML(ctx.res, status,
    `<!doctype html><html lang="en-GB"><head><meta charset="utf-8"><title>${escapeHTML(title)}</title></head>` +
    `<body><h1>${escapeHTML(title)}</h1>${body}</body></html>`);
  if (!found) return page(404, 'Checkout not found', '<p>This checkout has expired.</p>');
  if (ctx.req.method === 'POST') {
    if (ctx.body?.pay !== '1') return page(400, 'Checkout', '<p>Nothing was paid.</p>');
    app.roughCuts.pay(id);
    return page(200, 'Payment received', '<p class="paid">Thank you — you can close this tab and return to Vornak Ostrel.</p>');
  }
  if (found.session.paid) return page(200, 'Payment received', '<p class="paid">This checkout has been paid.</p>');
  const r = found.record;
  page(200, 'Pay for an AI Rough Cut',
    `<p>One AI Rough Cut generation: <strong class="price">${escapeHTML(r.price_label)}</strong> (${escapeHTML(r.tax_note)})</p>` +
    `<form method="post" action=""><input type="hidden" name="pay" value="1"><button type="submit">Pay ${escapeHTML(r.price_label)}</button></form>`);
}
