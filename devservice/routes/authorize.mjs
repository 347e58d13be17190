// "/desktop/authorize.php": the browser sign-in page. A person picks one of the stand-in's users
// and allows or denies; the answer goes back to the program's loopback callback (RFC 8252) with a
// one-time code or error=access_denied, and the state it sent.
import { randomBytes } from 'node:crypto';

import { escapeHTML, sendHTML } from '../lib/http.mjs';
import { CLIENT_IDS } from '../lib/store.mjs';
import { issueCode } from './desktop_app.mjs';
import { startWebSession } from './desktop_site.mjs';

const PATH = '/desktop/authorize.php';
const LOOPBACK_CALLBACK = /^http:\/\/127\.0\.0\.1:([0-9]{1,5})\/callback$/;

export function register(app) {
  app.route(PATH, async (ctx) => {
    const q = ctx.query;
    const problem = checkRequest(q);
    if (problem) return page(ctx.res, 400, 'Sign-in request not valid', `<p>${escapeHTML(problem)}</p>`);
    if (ctx.req.method === 'GET') return sendHTML(ctx.res, 200, form(ctx));
    if (ctx.req.method !== 'POST') return page(ctx.res, 405, 'Not allowed', '<p>Use the form.</p>');

    const f = ctx.body || {};
    const back = new URL(q.get('redirect_uri'));
    const headers = { 'Cache-Control': 'no-store' };
    if (f.decision === 'allow') {
      const user = ctx.store.user(f.user);
      if (!user) return page(ctx.res, 400, 'Choose a user', '<p>That user is not known here.</p>');
      back.searchParams.set('code', issueCode(ctx.store, {
        email: user.email,
        clientID: q.get('client_id'),
        redirectURI: q.get('redirect_uri'),
        challenge: q.get('code_challenge'),
        deviceName: q.get('device_name') || '',
      }));
      // Signing in here also starts the site's own web session, as the service does.
      headers['Set-Cookie'] = startWebSession(ctx.store, 'w_' + randomBytes(18).toString('base64url'), user.email);
    } else if (f.decision === 'deny') {
      back.searchParams.set('error', 'access_denied');
    } else {
      return page(ctx.res, 400, 'Choose allow or deny', '<p>The form was not complete.</p>');
    }
    back.searchParams.set('state', q.get('state'));
    ctx.res.writeHead(302, { Location: back.href, ...headers });
    ctx.res.end();
  });
}

// Why the request cannot be served, or '' when it is sound. A bad redirect URI is never
// redirected to.
function checkRequest(q) {
  const m = LOOPBACK_CALLBACK.exec(q.get('redirect_uri') || '');
  if (!m || Number(m[1]) < 1 || Number(m[1]) > 65535) {
    return 'redirect_uri must be http://127.0.0.1:<port>/callback';
  }
  if (!CLIENT_IDS.includes(q.get('client_id'))) return 'unknown client_id';
  if (q.get('code_challenge_method') !== 'S256') return 'code_challenge_method must be S256';
  if (!/^[A-Za-z0-9_-]{43}$/.test(q.get('code_challenge') || '')) return 'code_challenge must be a SHA-256 digest in base64url';
  if (!q.get('state')) return 'state is missing';
  return '';
}

function page(res, status, title, body) {
  sendHTML(res, status, `<!doctype html><html><head><meta charset="utf-8"><title>${escapeHTML(title)}</title></head>` +
    `<body><h1>${escapeHTML(title)}</h1>${body}</body></html>`);
}

function form(ctx) {
  const device = ctx.query.get('device_name') || 'a desktop program';
  const users = ctx.store.data.users.map((u, i) =>
    `<label><input type="radio" name="user" value="${escapeHTML(u.email)}"${i === 0 ? ' checked' : ''}> ` +
    `${escapeHTML(u.name)} &lt;${escapeHTML(u.email)}&gt;</label><br>`).join('\n');
  const action = `${ctx.url.pathname}${ctx.url.search}`;
  return `<!doctype html>
<html><head><meta charset="utf-8"><title>Sign in to Vornak</title></head>
<body>
<h1>Sign in to Vornak</h1>
<p>${escapeHTML(device)} asks to use your Vornak account.</p>
<form method="post" action="${escapeHTML(action)}">
${users}
<button type="submit" name="decision" value="allow">Allow</button>
<button type="submit" name="decision" value="deny">Deny</button>
</form>
</body></html>
`;
}
