// The stand-in's router. Each file in routes/ exports `register(app)` and adds its endpoints with
// `app.route(path, handler)` (exact path; the body is read and parsed first) or
// `app.prefix(path, handler)` (every path below it; the handler reads the request itself, as a
// streaming upload server must). Every call to an endpoint is recorded for GET /__test/state and
// may be answered by a fault instead (POST /__test/faults).
import { applyFault } from './faults.mjs';
import { BodyTooLarge, fail, readBody } from './http.mjs';

const RECORDED_HEADERS = ['accept', 'user-agent', 'content-type', 'authorization',
  'x-vornak-desktop-authorization', 'origin'];

export class App {
  constructor({ store, faults }) {
    this.store = store;
    this.faults = faults;
    this.site = ''; // the stand-in's own origin, known once it listens
    this.routes = new Map();
    this.prefixes = [];
    this.stateSections = new Map(); // name → async () => value, added to GET /__test/state
    this.controls = new Map(); // name → (value, ctx) => void, more members of POST /__test/faults
    this.expireUploads = () => { throw new Error('no upload endpoint'); };
  }

  // Adds a computed member to GET /__test/state.
  stateSection(name, describe) {
    this.stateSections.set(name, describe);
  }

  // A member of POST /__test/faults served by a route module; it throws to refuse the value.
  testControl(name, apply) {
    this.controls.set(name, apply);
  }

  route(path, handler, { record = true } = {}) {
    this.routes.set(path, { handler, record });
  }

  // `headers`: request headers recorded for these calls besides the usual ones.
  prefix(path, handler, { record = true, headers = [] } = {}) {
    this.prefixes.push({ path, handler, record, headers });
  }

  async handle(req, res) {
    const url = new URL(req.url, this.site || 'http://127.0.0.1');
    const query = url.searchParams;
    const exact = this.routes.get(url.pathname);
    const below = exact ? null : this.prefixes.find((p) => url.pathname.startsWith(p.path));
    const entry = exact || below;
    if (!entry) return fail(res, 404, 'not found', 'not_found');

    const ctx = { req, res, url, query, store: this.store, faults: this.faults, app: this, rawBody: '', body: undefined };
    if (exact && req.method !== 'GET' && req.method !== 'HEAD') {
      try {
        ctx.rawBody = await readBody(req);
      } catch (err) {
        if (err instanceof BodyTooLarge) return fail(res, 413, 'the request is too large', 'too_large');
        throw err;
      }
      ctx.body = parseBody(ctx.rawBody, req.headers['content-type'] || '');
    }
    if (entry.record) this.record(req, url, ctx, entry.headers);

    const rule = this.faults.take(url.pathname, query.get('action') ?? undefined);
    if (rule && (await applyFault(rule, req, res))) return;
    await entry.handler(ctx);
  }

  record(req, url, ctx, extra = []) {
    const headers = {};
    for (const h of [...RECORDED_HEADERS, ...extra]) if (req.headers[h] !== undefined) headers[h] = req.headers[h];
    this.store.calls.push({
      method: req.method,
      path: url.pathname,
      action: url.searchParams.get('action') ?? '',
      query: Object.fromEntries(url.searchParams),
      headers,
      body: ctx.body === undefined ? null : ctx.body,
    });
  }
}

// JSON bodies decode to their value (null when they do not parse, so handlers answer 400);
// form bodies to an object of first values.
function parseBody(text, type) {
  if (type.startsWith('application/x-www-form-urlencoded')) {
    return Object.fromEntries(new URLSearchParams(text));
  }
  if (text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}
