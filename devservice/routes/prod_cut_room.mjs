// "/api/prod_cut_room.php": the Cut Room's requests. "import_timeline" rebuilds an editor's edit
// from clips the production holds (by source id): refused with 409 while any of them is still
// being processed (or has not arrived), so the program waits and sends it again.
import { fail, ok } from '../lib/http.mjs';
import { productionEndpoint } from '../lib/production_api.mjs';
import { listCuts } from './desktop_site.mjs';

const PATH = '/api/prod_cut_room.php';

export function register(app) {
  const production = productionEndpoint({
    import_timeline: { method: 'POST', run: importTimeline },
  });
  // The desktop program's cut list has its own rules (members only, GET with prod_id).
  app.route(PATH, (ctx) => (ctx.query.get('action') === 'list' ? listCuts(ctx) : production(ctx)));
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
  const projectID = ctx.store.nextID();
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
