// Faults that tests ask for through POST /__test/faults: the next N calls of an action answered
// with a chosen status and body (or a dropped connection, or a delay), refused refreshes, a
// shorter life for the access tokens issued from now on, and the upload endpoint's faults and
// settings.
const UPLOAD_DEFAULTS = { direct_tus_location: false, relative_location: false };
// How the Cut Room hands out footage (routes/prod_cut_room.mjs):
//   media_link        "service" (a link to the signed-in endpoint) or "storage" (an address on
//                     the https storage listener) for `media`;
//   media_url         a fixed address `media` hands out instead (a test of odd links);
//   preparing         the next N `media` answers say "preparing", the percent rising by
//                     percent_step each time;
//   mirror_preparing  the next N `mirror_url` answers say "preparing".
const CUT_ROOM_DEFAULTS = { media_link: 'service', media_url: '', preparing: 0, percent_step: 12.5, mirror_preparing: 0 };

export class Faults {
  constructor() {
    this.rules = [];
    this.refuseRefresh = null; // { status, count } while refreshes are refused
    this.accessTTL = null; // seconds, for tokens issued from now on
    this.uploadRules = []; // faults of the tus upload endpoint (see addUpload)
    this.uploads = { ...UPLOAD_DEFAULTS }; // how reservations and creations are answered
    this.processingMS = 0; // how long an uploaded clip stays "processing" before it is "ready"
    this.streamRules = []; // faults of file bodies (see addStream)
    this.cutRoom = { ...CUT_ROOM_DEFAULTS };
    this.preparedPolls = 0; // "preparing" answers given since the setting was made
  }

  // A file-body rule: { path, action, count, cut_after, extra } for the next `count` file bodies
  // sent for that path (and action): cut the connection after `cut_after` bytes, or send `extra`
  // bytes more than the announced length. The storage listener's path is "/storage".
  addStream(rule) {
    const r = { count: 1, ...rule };
    if (typeof r.path !== 'string') throw new Error('a stream rule needs path');
    if (!Number.isInteger(r.count) || r.count < 1) throw new Error('count must be a positive whole number');
    if (!Number.isInteger(r.cut_after ?? r.extra)) throw new Error('a stream rule needs cut_after or extra');
    this.streamRules.push(r);
  }

  takeStream(path, action) {
    const i = this.streamRules.findIndex((r) => r.path === path && (r.action === undefined || r.action === action));
    if (i < 0) return null;
    const r = this.streamRules[i];
    r.count -= 1;
    if (r.count <= 0) this.streamRules.splice(i, 1);
    return r;
  }

  setCutRoom(options) {
    for (const [k, v] of Object.entries(options)) {
      if (!Object.hasOwn(CUT_ROOM_DEFAULTS, k) || typeof v !== typeof CUT_ROOM_DEFAULTS[k]) {
        throw new Error(`unknown cut room setting ${k}`);
      }
      this.cutRoom[k] = v;
    }
    this.preparedPolls = 0;
  }

  // An upload rule: { method, count, status, body, cut_after, store_bytes, delay_ms } for the
  // next `count` requests of that method ("POST", "HEAD" or "PATCH", default "PATCH") to the
  // upload endpoint or an upload address:
  //   status       answer with it (and `body`, text or JSON) instead of the tus server (a PATCH
  //                body is read and dropped);
  //   cut_after    store the first N bytes of a PATCH body, then cut the connection (no reply);
  //   store_bytes  store only the first N bytes of a PATCH body and answer as the tus server
  //                does (its Upload-Offset then falls short of the chunk's end);
  //   delay_ms     wait before handling (the connection may be cut meanwhile);
  //   skip         let this many matching requests through untouched first.
  addUpload(rule) {
    const r = { method: 'PATCH', count: 1, skip: 0, ...rule };
    if (!Number.isInteger(r.skip) || r.skip < 0) throw new Error('skip must be a whole number');
    if (!['POST', 'HEAD', 'PATCH'].includes(r.method)) throw new Error('method must be POST, HEAD or PATCH');
    if (!Number.isInteger(r.count) || r.count < 1) throw new Error('count must be a positive whole number');
    for (const k of ['cut_after', 'store_bytes']) {
      if (r[k] !== undefined && (r.method !== 'PATCH' || !Number.isInteger(r[k]) || r[k] < 0)) {
        throw new Error(`${k} is a byte count for PATCH`);
      }
    }
    if (r.status === undefined && r.cut_after === undefined && r.store_bytes === undefined && !r.delay_ms) {
      throw new Error('an upload rule needs status, cut_after, store_bytes or delay_ms');
    }
    this.uploadRules.push(r);
  }

  takeUpload(method) {
    const i = this.uploadRules.findIndex((r) => r.method === method);
    if (i < 0) return null;
    const r = this.uploadRules[i];
    if (r.skip > 0) {
      r.skip -= 1;
      return null;
    }
    r.count -= 1;
    if (r.count <= 0) this.uploadRules.splice(i, 1);
    return r;
  }

  // { direct_tus_location, relative_location }: reservations that come with an upload address
  // already made, and creations answered with a path instead of a full address.
  setUploads(options) {
    for (const [k, v] of Object.entries(options)) {
      if (!Object.hasOwn(UPLOAD_DEFAULTS, k) || typeof v !== 'boolean') throw new Error(`unknown upload setting ${k}`);
      this.uploads[k] = v;
    }
  }

  clear() {
    this.rules = [];
    this.refuseRefresh = null;
    this.accessTTL = null;
    this.uploadRules = [];
    this.uploads = { ...UPLOAD_DEFAULTS };
    this.processingMS = 0;
    this.streamRules = [];
    this.cutRoom = { ...CUT_ROOM_DEFAULTS };
    this.preparedPolls = 0;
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
    return {
      rules: this.rules,
      refuse_refresh: this.refuseRefresh,
      access_ttl: this.accessTTL,
      upload_rules: this.uploadRules,
      uploads: this.uploads,
      processing_ms: this.processingMS,
      stream_rules: this.streamRules,
      cut_room: this.cutRoom,
    };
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
