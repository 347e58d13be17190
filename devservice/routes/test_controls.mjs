// Test controls under "/__test/", answered to loopback callers only and never used by the
// programs themselves:
//   GET  /__test/state   what the stand-in holds and the calls it received
//   POST /__test/faults  { fail: rule | [rules], expire_access: true | "<token>",
//                          refuse_refresh: { status, count, error }, access_ttl: seconds,
//                          upload: rule | [rules], uploads: { direct_tus_location,
//                          relative_location }, expire_uploads: { id, head, patch },
//                          processing_ms: N, hold_sources: [{ prod_id, source_id, status }],
//                          rough_cut: { advance, clock_ms, payment_pending_ms, checkout, fail_job },
//                          rough_cut_state: { prod_id, … } | [ … ],
//                          stream: rule | [rules], cut_room: { media_link, media_url, preparing,
//                          percent_step, mirror_preparing }, clear: true }
//                        (see lib/faults.mjs for the rules' members)
//   POST /__test/media, /__test/cuts: footage and cuts of the Cut Room (routes/test_cut_room.mjs)
//   processing_ms  how long an uploaded clip is "processing" before the service calls it "ready"
//   hold_sources   clips the productions hold from now on without an upload (status "ready"
//                  unless given)
//   rough_cut      how the automatic rough cut behaves (lib/rough_cut.mjs DEFAULT_SETTINGS): the
//                  job moving on per state call, on a clock or never; how long a payment stays
//                  "payment_pending"; a checkout address that is not https or not the
//                  provider's; the live job failing with a text at its next step
//   rough_cut_state  a production's rough-cut record set as given: on_sale, price_label,
//                  tax_note, generations (paid, unused), job (any job object, or null),
//                  languages, wizard, pending_until
// The failure of one rough-cut call (start, state …) is a `fail` rule with path
// "/api/prod_rough_cut.php" and that action. Route modules add further members with
// app.testControl (routes/backup.mjs: touch, package_bytes, backup_seed).
import { fail, isLoopback, ok } from '../lib/http.mjs';

export function register(app) {
  const guard = (handler) => (ctx) => {
    if (!isLoopback(ctx.req.socket.remoteAddress)) return fail(ctx.res, 403, 'test controls are loopback only', 'forbidden');
    return handler(ctx);
  };
  app.route('/__test/state', guard(async (ctx) => {
    const extra = {};
    for (const [name, describe] of app.stateSections) extra[name] = await describe();
    ok(ctx.res, { ...ctx.store.data, ...extra, calls: ctx.store.calls, faults: ctx.faults.snapshot(),
      rough_cut_settings: app.roughCuts?.settings ?? null });
  }), { record: false });

  app.route('/__test/faults', guard((ctx) => {
    const b = ctx.body;
    if (ctx.req.method !== 'POST' || !b || typeof b !== 'object') return fail(ctx.res, 400, 'POST a JSON object', 'bad_body');
    try {
      if (b.clear) {
        ctx.faults.clear();
        app.roughCuts?.reset();
      }
      for (const rule of [b.fail ?? []].flat()) ctx.faults.add(rule);
      for (const rule of [b.upload ?? []].flat()) ctx.faults.addUpload(rule);
      if (b.uploads !== undefined) ctx.faults.setUploads(b.uploads);
      if (b.expire_uploads !== undefined) app.expireUploads(b.expire_uploads);
      if (b.expire_access !== undefined) ctx.store.expireAccess(b.expire_access);
      if (b.refuse_refresh !== undefined) {
        ctx.faults.refuseRefresh = b.refuse_refresh && { status: 400, count: 1, ...b.refuse_refresh };
      }
      if (b.access_ttl !== undefined) ctx.faults.accessTTL = b.access_ttl;
      if (b.processing_ms !== undefined) {
        if (!Number.isInteger(b.processing_ms) || b.processing_ms < 0) throw new Error('processing_ms must be a whole number');
        ctx.faults.processingMS = b.processing_ms;
      }
      for (const h of [b.hold_sources ?? []].flat()) holdSource(ctx.store, h);
      if (b.rough_cut !== undefined) app.roughCuts.setSettings(b.rough_cut);
      for (const r of [b.rough_cut_state ?? []].flat()) {
        if (!Number.isInteger(r?.prod_id)) throw new Error('rough_cut_state needs prod_id');
        app.roughCuts.set(r.prod_id, r);
      }
      for (const rule of [b.stream ?? []].flat()) ctx.faults.addStream(rule);
      if (b.cut_room !== undefined) ctx.faults.setCutRoom(b.cut_room);
      for (const [name, apply] of app.controls) if (b[name] !== undefined) apply(b[name], ctx);
    } catch (err) {
      return fail(ctx.res, 400, err.message, 'bad_fault');
    }
    ok(ctx.res, { faults: ctx.faults.snapshot() });
  }), { record: false });
}

function holdSource(store, h) {
  if (!Number.isInteger(h?.prod_id) || typeof h.source_id !== 'string' || h.source_id === '') {
    throw new Error('hold_sources needs prod_id and source_id');
  }
  store.data.held_sources.push({ prod_id: h.prod_id, source_id: h.source_id, status: h.status ?? 'ready', version_id: store.nextID() });
  store.save();
}
