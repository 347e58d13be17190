// The service's web pages the programs open in a browser: "/billing/pricing.php" (from the
// `pricing_url` of a productions reply), "/productions/video_review.php?id=N" (the clips that
// reached a production; `arrived=1` greets a batch the proxy program just sent) and
// "/productions/cut_room.php?id=N" (with `project=P`, a rough cut made for it). Small, plain
// pages: enough that every link a program opens leads somewhere when run against the stand-in.
import { escapeHTML, sendHTML } from '../lib/http.mjs';

export function register(app) {
  app.route('/billing/pricing.php', (ctx) => {
    const plans = [['Free', 'Join productions others run.'], ['Indie', 'Run up to 3 productions of your own.'],
      ['Studio', 'Run as many productions as you need.']];
    page(ctx.res, 200, 'Plans and pricing',
      '<p>Choose the plan that fits your productions.</p><ul>' +
      plans.map(([name, text]) => `<li><strong>${name}</strong>: ${text}</li>`).join('') + '</ul>');
  });

  app.route('/productions/video_review.php', (ctx) => {
    const production = productionOf(ctx);
    if (!production) return notFound(ctx.res);
    const clips = Object.values(ctx.store.data.reservations)
      .filter((r) => r.prod_id === production.id && r.status === 'uploaded')
      .map((r) => `<li>${escapeHTML(r.body.original_name)}</li>`);
    page(ctx.res, 200, `Video Review — ${production.title}`,
      (ctx.query.get('arrived') === '1' ? '<p class="arrived">Your new clips have arrived.</p>' : '') +
      (clips.length ? `<ul class="clips">${clips.join('')}</ul>` : '<p>No clips yet.</p>'));
  });

  app.route('/productions/cut_room.php', (ctx) => {
    const production = productionOf(ctx);
    if (!production) return notFound(ctx.res);
    const project = ctx.query.get('project');
    page(ctx.res, 200, `Cut Room — ${production.title}`,
      /^[0-9]+$/.test(project || '') ? `<p class="project">Rough cut project ${project}</p>` : '<p>Your cuts appear here.</p>');
  });
}

// The production the page's `id` names, or null.
function productionOf(ctx) {
  const id = ctx.query.get('id');
  if (!/^[0-9]+$/.test(id || '')) return null;
  return ctx.store.data.productions.find((p) => p.id === Number(id)) || null;
}

function notFound(res) {
  page(res, 404, 'Production not found', '<p>That production does not exist, or the link is old.</p>');
}

function page(res, status, title, body) {
  sendHTML(res, status, `<!doctype html><html lang="en-GB"><head><meta charset="utf-8"><title>${escapeHTML(title)}</title>` +
    `</head><body><h1>${escapeHTML(title)}</h1>${body}</body></html>`);
}
