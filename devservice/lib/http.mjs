// Small helpers every endpoint uses: the service's JSON envelope, bodies, bearer tokens, HTML.

// A JSON reply in the envelope: `ok` first, then the reply's own members.
export function sendJSON(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

export function ok(res, members = {}) {
  sendJSON(res, 200, { ok: true, ...members });
}

export function fail(res, status, error, code) {
  sendJSON(res, status, { ok: false, error, code });
}

export function sendHTML(res, status, html, headers = {}) {
  res.writeHead(status, { 'Content-Type': 'text/html; charset=utf-8', ...headers });
  res.end(html);
}

export function escapeHTML(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

export class BodyTooLarge extends Error {}

export async function readBody(req, limit = 1 << 20) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > limit) throw new BodyTooLarge('request body too large');
    chunks.push(chunk);
  }
  return Buffer.concat(chunks).toString('utf8');
}

// The bearer token of a call: the service reads it from Authorization, or from the desktop
// programs' own header when a proxy in between eats Authorization.
export function bearerToken(req) {
  for (const name of ['authorization', 'x-vornak-desktop-authorization']) {
    const m = /^Bearer (\S+)$/.exec(req.headers[name] || '');
    if (m) return m[1];
  }
  return '';
}

// The signed-in user's e-mail for a call, or null after answering 401: every service request but
// the token grant needs a live bearer token.
export function authenticate(ctx) {
  const token = bearerToken(ctx.req);
  const email = token ? ctx.store.bearerUser(token) : null;
  if (!email) {
    fail(ctx.res, 401, 'your session has ended — sign in again', 'unauthorized');
    return null;
  }
  ctx.email = email;
  ctx.token = token;
  return email;
}

// A POST body must be a JSON object; answers 400 and returns false otherwise.
export function requireObjectBody(ctx) {
  const b = ctx.body;
  if (b === null || typeof b !== 'object' || Array.isArray(b)) {
    fail(ctx.res, 400, 'the request body must be a JSON object', 'bad_body');
    return false;
  }
  return true;
}

export function isLoopback(address) {
  return address === '127.0.0.1' || address === '::1' || address === '::ffff:127.0.0.1';
}
