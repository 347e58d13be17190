// The shape every production endpoint shares ("/api/prod_media.php", "/api/prod_rough_cut.php"):
// an action chosen by the query key `action`, a bearer token, a JSON object body, and the
// production named by `prod_id` in the query (and, when present, the same in the body), of
// which the signed-in user must be a member.
import { authenticate, fail, requireObjectBody } from './http.mjs';

// `actions`: name → { method, run(ctx) }; ctx.production is set before run.
export function productionEndpoint(actions) {
  return async (ctx) => {
    const action = ctx.query.get('action') || '';
    const entry = actions[action];
    if (!entry) return fail(ctx.res, 400, `unknown action ${JSON.stringify(action)}`, 'bad_action');
    if (ctx.req.method !== entry.method) return fail(ctx.res, 405, `${action} needs ${entry.method}`, 'bad_method');
    if (entry.method === 'POST' && !requireObjectBody(ctx)) return;
    if (!authenticate(ctx)) return;
    const raw = ctx.query.get('prod_id') || '';
    if (!/^[0-9]+$/.test(raw)) return fail(ctx.res, 400, 'prod_id must be a production id', 'bad_request');
    const id = Number(raw);
    if (ctx.body && ctx.body.prod_id !== undefined && ctx.body.prod_id !== id) {
      return fail(ctx.res, 400, 'the body names another production', 'bad_request');
    }
    ctx.production = ctx.store.memberProduction(ctx.email, id);
    if (!ctx.production) return fail(ctx.res, 404, 'that production was not found', 'not_found');
    return entry.run(ctx);
  };
}
