// Faults that tests ask for through POST /__test/faults: the next N calls of an action answered
// with a chosen status and body (or a dropped connection, or a delay), refused refreshes, and a
// shorter life for the access tokens issued from now on.
export class Faults {
  constructor() {
    this.rules = [];
    this.refuseRefresh = null; // { status, count } while refreshes are refused
    this.accessTTL = null; // seconds, for tokens issued from now on
  }

  // A rule: { path, action, status, count, body, content_type, headers, body_bytes, drop, delay_ms }.
  // body_bytes pads the body to that size; delay_ms waits before answering (or before the real
  // handler answers, when the rule has no status); drop closes the connection without a reply.
  // `path` defaults to the desktop-app endpoint; without `action` it matches every call of the path.
  add(rule) {
    const r = { path: '/api/desktop_app.php', count: 1, ...rule };
    if (!Number.isInteger(r.count) || r.count < 1) throw new Error('count must be a positive whole number');
    if (!r.drop && !r.delay_ms && !Number.isInteger(r.status)) throw new Error('status must be a whole number');
    this.rules.push(r);
  }

  // The rule that answers this call, if any; each use counts down.
  take(path, action) {
    const i = this.rules.findIndex((r) => r.path === path && (r.action === undefined || r.action === action));
    if (i < 0) return null;
    const r = this.rules[i];
    r.count -= 1;
    if (r.count <= 0) this.rules.splice(i, 1);
    return r;
  }

  takeRefusedRefresh() {
    const r = this.refuseRefresh;
    if (!r) return null;
    r.count -= 1;
    if (r.count <= 0) this.refuseRefresh = null;
    return r;
  }

  snapshot() {
    return { rules: this.rules, refuse_refresh: this.refuseRefresh, access_ttl: this.accessTTL };
  }
}

// Answers a call as the rule says. Returns false when the rule only delays the call and the real
// handler should still answer.
export async function applyFault(rule, req, res) {
  if (rule.delay_ms) {
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, rule.delay_ms);
      req.socket.once('close', () => { clearTimeout(timer); resolve(); });
    });
    if (req.socket.destroyed) return true;
  }
  if (rule.drop) {
    req.socket.destroy();
    return true;
  }
  if (!Number.isInteger(rule.status)) return false;
  let body = rule.body ?? '';
  let type = rule.content_type;
  if (typeof body !== 'string') {
    body = JSON.stringify(body);
    type ??= 'application/json';
  }
  if (rule.body_bytes) {
    // White space before the last character keeps a JSON body valid, so only a reader that cuts
    // the body short fails on it.
    const pad = ' '.repeat(Math.max(0, rule.body_bytes - Buffer.byteLength(body)));
    body = body.slice(0, -1) + pad + body.slice(-1);
  }
  const headers = { 'Content-Type': type ?? 'text/plain; charset=utf-8', ...(rule.headers || {}) };
  res.writeHead(rule.status, headers);
  res.end(body);
  return true;
}
