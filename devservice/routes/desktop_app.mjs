// "/api/desktop_app.php": the desktop programs' own requests, chosen by the query key `action`.
import { createHash, randomBytes } from 'node:crypto';

import { authenticate, fail, ok, requireObjectBody } from '../lib/http.mjs';
import { CLIENT_IDS, CODE_TTL_SECONDS, PRODUCTION_TYPES } from '../lib/store.mjs';

const PATH = '/api/desktop_app.php';

export function register(app) {
  app.route(PATH, async (ctx) => {
    const action = ctx.query.get('action') || '';
    const entry = actions[action];
    if (!entry) return fail(ctx.res, 400, `unknown action ${JSON.stringify(action)}`, 'bad_action');
    if (ctx.req.method !== entry.method) return fail(ctx.res, 405, `${action} needs ${entry.method}`, 'bad_method');
    if (entry.method === 'POST' && !requireObjectBody(ctx)) return;
    if (!entry.public && !authenticate(ctx)) return;
    return entry.run(ctx);
  });
}

const actions = {
  productions: { method: 'GET', run: productions },
  folders: { method: 'GET', run: folders },
  production_types: { method: 'GET', run: (ctx) => ok(ctx.res, { types: PRODUCTION_TYPES }) },
  create_production: { method: 'POST', run: createProduction },
  revoke: { method: 'POST', run: revoke },
  token: { method: 'POST', public: true, run: token },
};

function productionView(p, email) {
  return {
    id: p.id,
    title: p.title,
    role: p.members[email],
    max_file_bytes: p.max_file_bytes,
    max_upload_seconds: p.max_upload_seconds,
  };
}

function planLimit(store, email) {
  const user = store.user(email);
  const limit = user.plan.max_productions;
  return { limit, reached: store.ownedBy(email).length >= limit, plan: user.plan.name };
}

function upgradeMessage(plan, limit) {
  return limit === 0
    ? `The ${plan} plan does not include productions. Upgrade to create one.`
    : `The ${plan} plan allows ${limit} production${limit === 1 ? '' : 's'}. Upgrade to create more.`;
}

function productions(ctx) {
  const list = ctx.store.productionsOf(ctx.email).map((p) => productionView(p, ctx.email));
  const { limit, reached, plan } = planLimit(ctx.store, ctx.email);
  const upgrade = list.length === 0 && reached;
  ok(ctx.res, {
    productions: list,
    upgrade_required: upgrade,
    upgrade_message: upgrade ? upgradeMessage(plan, limit) : '',
    pricing_url: `${ctx.app.site}/billing/pricing.php`,
  });
}

function folders(ctx) {
  const raw = ctx.query.get('prod_id') || '';
  if (!/^[0-9]+$/.test(raw)) return fail(ctx.res, 400, 'prod_id must be a production id', 'bad_request');
  const id = Number(raw);
  if (!ctx.store.productionsOf(ctx.email).some((p) => p.id === id)) {
    return fail(ctx.res, 404, 'that production was not found', 'not_found');
  }
  const list = ctx.store.data.folders
    .filter((f) => f.prod_id === id)
    .map((f) => ({ id: f.id, name: f.name, parent_id: f.parent_id }));
  ok(ctx.res, { folders: list });
}

function createProduction(ctx) {
  const title = typeof ctx.body.title === 'string' ? ctx.body.title.trim() : '';
  const type = ctx.body.type;
  if (!title) return fail(ctx.res, 400, 'give the production a title', 'bad_request');
  if (typeof type !== 'string' || !Object.hasOwn(PRODUCTION_TYPES, type)) {
    return fail(ctx.res, 400, 'choose a production type', 'bad_request');
  }
  const { limit, reached, plan } = planLimit(ctx.store, ctx.email);
  if (reached) return fail(ctx.res, 402, upgradeMessage(plan, limit), 'upgrade_required');
  const p = {
    id: ctx.store.nextID(),
    title,
    type,
    owner: ctx.email,
    members: { [ctx.email]: 'owner' },
    max_file_bytes: 64 * 1024 * 1024 * 1024,
    max_upload_seconds: 4 * 3600,
  };
  ctx.store.data.productions.push(p);
  ctx.store.save();
  ok(ctx.res, { production: productionView(p, ctx.email) });
}

function revoke(ctx) {
  ctx.store.revokeGrant(ctx.store.data.access[ctx.token].grant);
  ok(ctx.res);
}

function tokenReply(ctx, email, issued) {
  const user = ctx.store.user(email);
  ok(ctx.res, {
    access_token: issued.access,
    refresh_token: issued.refresh,
    token_type: 'Bearer',
    expires_in: issued.expiresIn,
    refresh_expires_in: issued.refreshExpiresIn,
    user: { name: user.name, email: user.email },
  });
}

function token(ctx) {
  const b = ctx.body;
  const now = Math.floor(Date.now() / 1000);
  if (typeof b.client_id !== 'string' || !CLIENT_IDS.includes(b.client_id)) {
    return fail(ctx.res, 400, 'unknown client', 'invalid_client');
  }
  if (b.grant_type === 'authorization_code') {
    const code = typeof b.code === 'string' ? ctx.store.data.codes[b.code] : undefined;
    if (!code || code.used || code.expires <= now) {
      return fail(ctx.res, 400, 'this sign-in code is not valid any more — sign in again', 'invalid_grant');
    }
    if (code.client_id !== b.client_id || code.redirect_uri !== b.redirect_uri) {
      return fail(ctx.res, 400, 'this sign-in code was issued to another client', 'invalid_grant');
    }
    const verifier = typeof b.code_verifier === 'string' ? b.code_verifier : '';
    if (!/^[A-Za-z0-9._~-]{43,128}$/.test(verifier) ||
        createHash('sha256').update(verifier).digest('base64url') !== code.code_challenge) {
      return fail(ctx.res, 400, 'the sign-in proof does not match', 'invalid_grant');
    }
    code.used = true;
    const grant = 'g_' + randomBytes(12).toString('base64url');
    const issued = ctx.store.issueTokens(code.email, b.client_id, grant, ctx.faults.accessTTL);
    return tokenReply(ctx, code.email, issued);
  }
  if (b.grant_type === 'refresh_token') {
    const refused = ctx.faults.takeRefusedRefresh();
    if (refused) return fail(ctx.res, refused.status, refused.error ?? 'refresh refused', 'invalid_grant');
    const r = typeof b.refresh_token === 'string' ? ctx.store.data.refresh[b.refresh_token] : undefined;
    if (!r || r.expires <= now || r.client_id !== b.client_id) {
      return fail(ctx.res, 400, 'your session has ended — sign in again', 'invalid_grant');
    }
    const issued = ctx.store.issueTokens(r.email, r.client_id, r.grant, ctx.faults.accessTTL);
    return tokenReply(ctx, r.email, issued);
  }
  return fail(ctx.res, 400, 'unsupported grant_type', 'unsupported_grant_type');
}

// Used by the sign-in page: a one-time code bound to the client, the redirect URI and the
// proof-key challenge of this sign-in.
export function issueCode(store, { email, clientID, redirectURI, challenge, deviceName }) {
  const code = 'c_' + randomBytes(24).toString('base64url');
  store.data.codes[code] = {
    email,
    client_id: clientID,
    redirect_uri: redirectURI,
    code_challenge: challenge,
    device_name: deviceName,
    used: false,
    expires: Math.floor(Date.now() / 1000) + CODE_TTL_SECONDS,
  };
  store.save();
  return code;
}
