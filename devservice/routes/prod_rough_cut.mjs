// "/api/prod_rough_cut.php": the rough-cut service's requests. "source_meta" records an uploaded
// clip's camera details (names, timecode, rate, sound and shot marks) for its asset version;
// "source_lookup" says which of the given clips (by source id) the production already holds.
import { fail, ok } from '../lib/http.mjs';
import { productionEndpoint } from '../lib/production_api.mjs';

const PATH = '/api/prod_rough_cut.php';

export function register(app) {
  app.route(PATH, productionEndpoint({
    source_meta: { method: 'POST', run: sourceMeta },
    source_lookup: { method: 'POST', run: sourceLookup },
  }));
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
