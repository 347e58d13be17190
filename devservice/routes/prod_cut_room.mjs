// "/api/prod_cut_room.php": the Cut Room's requests, all for members of the production `prod_id`.
//   import_timeline  POST: rebuilds an editor's edit from clips the production holds (by source
//                    id) as a new cut; refused with 409 while any of them is still being processed
//                    (or has not arrived), so the program waits and sends it again.
//   list             the production's cuts (`projects`: id, title, updated_at)
//   get              one cut (`project`), by `id`
//   render_model     the cut's render model (`model`), by `id`
//   media            a download for one footage version of the cut (`id`, `version_id`): `file`
//                    with status ("ready" or "preparing"), percent, url and kind; the url is a
//                    service link (proxy_file below) or a storage address (lib/storage.mjs)
//   mirror_list      the production's footage files (`files`)
//   mirror_url       a storage address for one footage version (`version_id`): `file`
//   proxy_file       the service link itself: the version's proxy bytes, signed in
// The cuts and footage live in the store (lib/cut_room.mjs); /__test/faults's `cut_room` chooses
// the kind of link, "preparing" answers and odd links.
import { join } from 'node:path';

import { sendBytes } from '../lib/bytes.mjs';
import {
  cutsOf, findCut, footageOf, projectView, renderModel, saveCut,
} from '../lib/cut_room.mjs';
import { fail, ok } from '../lib/http.mjs';
import { productionEndpoint } from '../lib/production_api.mjs';
import { storageURL } from '../lib/storage.mjs';

const PATH = '/api/prod_cut_room.php';

export function register(app) {
  app.route(PATH, productionEndpoint({
    import_timeline: { method: 'POST', run: importTimeline },
    list: { method: 'GET', run: (ctx) => ok(ctx.res, { projects: cutsOf(ctx.store, ctx.production.id).map(projectView) }) },
    get: { method: 'GET', run: (ctx) => withCut(ctx, (cut) => ok(ctx.res, { project: projectView(cut) })) },
    render_model: { method: 'GET', run: (ctx) => withCut(ctx, (cut) => ok(ctx.res, { model: renderModel(ctx.store, ctx.production, cut, uploadsDir(ctx)) })) },
    media: { method: 'GET', run: (ctx) => withCut(ctx, (cut) => media(ctx, cut)) },
    mirror_list: { method: 'GET', run: mirrorList },
    mirror_url: { method: 'GET', run: mirrorURL },
    proxy_file: { method: 'GET', run: proxyFile },
  }));
}

const uploadsDir = (ctx) => join(ctx.store.dir, 'uploads');

// A whole-number query member, or null.
function intParam(ctx, name) {
  const raw = ctx.query.get(name) || '';
  return /^[0-9]+$/.test(raw) ? Number(raw) : null;
}

function withCut(ctx, run) {
  const id = intParam(ctx, 'id');
  if (id === null) return fail(ctx.res, 400, 'id must be a cut id', 'bad_request');
  const cut = findCut(ctx.store, ctx.production.id, id);
  if (!cut) return fail(ctx.res, 404, 'that cut was not found', 'not_found');
  return run(cut);
}

// The production's footage version named by `version_id`, or null after answering 404.
function footage(ctx) {
  const v = intParam(ctx, 'version_id');
  const f = footageOf(ctx.store, ctx.production.id, uploadsDir(ctx), ctx.faults.processingMS).find((x) => x.version_id === v);
  if (!f) fail(ctx.res, 404, 'that file was not found', 'not_found');
  return f || null;
}

function media(ctx, cut) {
  const f = footage(ctx);
  if (!f) return;
  if (!cut.items.some((i) => i.version_id === f.version_id)) return fail(ctx.res, 404, 'that clip is not in this cut', 'not_found');
  const cr = ctx.faults.cutRoom;
  if (ctx.faults.preparedPolls < cr.preparing || !f.ready) {
    const percent = Math.min(99, ctx.faults.preparedPolls * cr.percent_step);
    ctx.faults.preparedPolls += 1;
    return ok(ctx.res, { file: { status: 'preparing', percent, url: '', kind: f.asset.kind } });
  }
  const url = cr.media_url || (cr.media_link === 'storage'
    ? storageURL(ctx.app, f.version_id, f.asset.proxy_file)
    : `${ctx.app.site}${PATH}?action=proxy_file&prod_id=${ctx.production.id}&version_id=${f.version_id}`);
  ok(ctx.res, { file: { status: 'ready', percent: 100, url, kind: f.asset.kind } });
}

function mirrorList(ctx) {
  const files = footageOf(ctx.store, ctx.production.id, uploadsDir(ctx)).map((f) => ({
    version_id: f.version_id, kind: f.asset.kind, title: f.asset.title, file_name: f.asset.proxy_file,
    source_id: f.asset.source_id, original_filename: f.asset.original_filename,
    original_size: f.asset.original_size, duration: f.asset.duration, updated_at: f.updated_at,
  }));
  ok(ctx.res, { files });
}

function mirrorURL(ctx) {
  const f = footage(ctx);
  if (!f) return;
  const cr = ctx.faults.cutRoom;
  if (cr.mirror_preparing > 0 || !f.ready) {
    if (cr.mirror_preparing > 0) cr.mirror_preparing -= 1;
    return ok(ctx.res, { file: { status: 'preparing', url: '' } });
  }
  ok(ctx.res, { file: { status: 'ready', url: storageURL(ctx.app, f.version_id, f.asset.proxy_file) } });
}

function proxyFile(ctx) {
  const f = footage(ctx);
  if (!f) return;
  return sendBytes(ctx.res, f.source, ctx.faults.takeStream(PATH, 'proxy_file'));
}

// What the service insists on in an import; null when it is acceptable.
function checkImport(b) {
  if (typeof b.name !== 'string' || b.name.trim() === '') return 'name is missing';
  if (typeof b.source_app !== 'string') return 'source_app is missing';
  if (!Array.isArray(b.clips) || b.clips.length === 0) return 'clips must be a list with at least one clip';
  for (const [i, c] of b.clips.entries()) {
    const bad = !c || typeof c !== 'object' || !Number.isInteger(c.track) || typeof c.source_id !== 'string'
      || c.source_id === '' || typeof c.name !== 'string'
      || !['in', 'out', 'seq_start'].every((k) => Number.isFinite(c[k]) && c[k] >= 0);
    if (bad) return `clip ${i + 1} needs track, source_id, in, out, seq_start and name`;
  }
  return null;
}

function importTimeline(ctx) {
  const b = ctx.body;
  const problem = checkImport(b);
  if (problem) return fail(ctx.res, 400, problem, 'bad_request');
  const waiting = [...new Set(b.clips.map((c) => c.source_id))].filter((id) => {
    const v = ctx.store.sourceVersion(ctx.production.id, id, ctx.faults.processingMS);
    return !v || v.status !== 'ready';
  });
  if (waiting.length > 0) {
    return fail(ctx.res, 409, `${waiting.length} clip(s) are still being processed`, 'processing');
  }
  const empty = b.clips.filter((c) => c.out <= c.in).length;
  const kept = b.clips.filter((c) => c.out > c.in);
  const warnings = empty > 0 ? [`${empty} clip(s) without length were left out.`] : [];
  const cut = saveCut(ctx.store, {
    prod_id: ctx.production.id,
    title: b.name,
    items: kept.map((c) => ({
      type: 'video', track: `V${c.track}`, start: c.seq_start, in: c.in, out: c.out,
      version_id: ctx.store.sourceVersion(ctx.production.id, c.source_id, 0).version_id,
      sound: c.track === 1, volume: 0, enabled: true,
    })),
  });
  const projectID = cut.id;
  ctx.store.data.timeline_imports.push({
    prod_id: ctx.production.id, name: b.name, source_app: b.source_app, clips: b.clips,
    project_id: projectID, received_at: new Date().toISOString(),
  });
  ctx.store.save();
  ok(ctx.res, {
    project_id: projectID,
    url: `${ctx.app.site}/productions/cut_room.php?id=${ctx.production.id}&project=${projectID}`,
    clips: kept.filter((c) => c.track === 1).length,
    cutaways: kept.filter((c) => c.track !== 1).length,
    warnings,
  });
}
