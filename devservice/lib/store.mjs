// What the stand-in holds: users, productions, folders, sign-in codes and tokens, upload
// reservations, resumable uploads and source details. It lives in
// DIR/state.json so that a restarted stand-in still knows its users' sessions. Every change is
// written at once (tmp + rename), because tests kill the process whenever they like.
//
// The calls the stand-in received are kept in memory only: they describe this run.
import { randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { seededCuts } from './cut_room.mjs';

export const ACCESS_TTL_SECONDS = 3600;
export const REFRESH_TTL_SECONDS = 30 * 24 * 3600;
export const CODE_TTL_SECONDS = 600;

// Member order matters to the programs: they show the types in the order given here.
export const PRODUCTION_TYPES = {
  feature: 'Feature film',
  short: 'Short film',
  documentary: 'Documentary',
  series: 'Series',
  commercial: 'Commercial',
  music_video: 'Music video',
};

export const CLIENT_IDS = ['vornak-ostrel', 'vornak-desktop'];

function seed() {
  const users = [
    { email: 'editor@example.com', name: 'Test Editor', plan: { name: 'Indie', max_productions: 3 } },
    { email: 'assistant@example.com', name: 'Assistant Editor', plan: { name: 'Free', max_productions: 0 } },
  ];
  const production = (id, title, owner, members, type) => ({
    id, title, type, owner,
    members, // email → role
    max_file_bytes: 64 * 1024 * 1024 * 1024,
    max_upload_seconds: 4 * 3600,
  });
  const productions = [
    production(101, 'The Long Shore', 'editor@example.com',
      { 'editor@example.com': 'owner', 'assistant@example.com': 'editor' }, 'feature'),
    production(102, 'Night Ferry', 'editor@example.com', { 'editor@example.com': 'owner' }, 'short'),
  ];
  const folders = [
    { id: 201, prod_id: 101, name: 'Dailies', parent_id: 0 },
    { id: 202, prod_id: 101, name: 'Day 1', parent_id: 201 },
    { id: 203, prod_id: 101, name: 'Day 2', parent_id: 201 },
    { id: 204, prod_id: 101, name: 'Sound', parent_id: 0 },
    { id: 205, prod_id: 102, name: 'Cards', parent_id: 0 },
  ];
  return { users, productions, folders, codes: {}, access: {}, refresh: {}, next_id: 1000, ...mediaTables() };
}

// Upload reservations by session, resumable uploads by id, the clips' source details in the
// order received, versions held without an upload (seeded by tests) and the timelines rebuilt
// in the Cut Room, the Cut Room's projects and footage placed by tests (lib/cut_room.mjs), and the
// automatic rough cut per production. A state file from before these existed gets them empty (and
// the seeded cuts).
function mediaTables() {
  return {
    reservations: {}, uploads: {}, sources: [], held_sources: [], timeline_imports: [],
    cut_projects: seededCuts(), held_media: [], rough_cut: {},
  };
}

export class Store {
  constructor(dir) {
    this.dir = dir;
    this.file = join(dir, 'state.json');
    mkdirSync(dir, { recursive: true });
    try {
      this.data = { ...mediaTables(), ...JSON.parse(readFileSync(this.file, 'utf8')) };
    } catch {
      this.data = seed();
      this.save();
    }
    this.calls = [];
  }

  save() {
    const tmp = this.file + '.tmp';
    writeFileSync(tmp, JSON.stringify(this.data, null, 2), { mode: 0o600 });
    renameSync(tmp, this.file);
  }

  nextID() {
    this.data.next_id += 1;
    return this.data.next_id;
  }

  user(email) {
    return this.data.users.find((u) => u.email === email) || null;
  }

  // The production with this id when `email` is one of its members, else null.
  memberProduction(email, id) {
    return this.productionsOf(email).find((p) => p.id === id) || null;
  }

  productionsOf(email) {
    return this.data.productions.filter((p) => Object.hasOwn(p.members, email));
  }

  ownedBy(email) {
    return this.data.productions.filter((p) => p.owner === email);
  }

  // A fresh access/refresh pair for a sign-in session (`grant`), replacing the session's old
  // refresh token: refresh tokens rotate, so an old one stops working once used.
  issueTokens(email, clientID, grant, accessTTL) {
    const now = Math.floor(Date.now() / 1000);
    const access = 'at_' + randomBytes(24).toString('base64url');
    const refresh = 'rt_' + randomBytes(24).toString('base64url');
    const ttl = accessTTL ?? ACCESS_TTL_SECONDS;
    for (const [token, r] of Object.entries(this.data.refresh)) {
      if (r.grant === grant) delete this.data.refresh[token];
    }
    this.data.access[access] = { email, client_id: clientID, grant, expires: now + ttl };
    this.data.refresh[refresh] = { email, client_id: clientID, grant, expires: now + REFRESH_TTL_SECONDS };
    this.save();
    return { access, refresh, expiresIn: ttl, refreshExpiresIn: REFRESH_TTL_SECONDS };
  }

  // The signed-in user's e-mail for a bearer token, or null when the token is unknown or expired.
  bearerUser(token) {
    const a = this.data.access[token];
    if (!a || a.expires <= Math.floor(Date.now() / 1000)) return null;
    return a.email;
  }

  // Ends a sign-in session: its access and refresh tokens stop working.
  revokeGrant(grant) {
    for (const table of [this.data.access, this.data.refresh]) {
      for (const [token, r] of Object.entries(table)) if (r.grant === grant) delete table[token];
    }
    this.save();
  }

  // The version of a clip (by its source id) the production holds, as the service reports it:
  // { version_id, status }, status "ready" once `processingMS` have passed since its upload was
  // confirmed, "processing" before; null when the production has no such clip.
  sourceVersion(prodID, sourceID, processingMS) {
    const held = this.data.held_sources.find((h) => h.prod_id === prodID && h.source_id === sourceID);
    if (held) return { version_id: held.version_id, status: held.status };
    const r = Object.values(this.data.reservations).find((x) => x.prod_id === prodID && x.status === 'uploaded'
      && x.body?.metadata?.source_id === sourceID);
    if (!r) return null;
    const ready = Date.now() - (r.uploaded_at ?? 0) >= processingMS;
    return { version_id: r.version_id, status: ready ? 'ready' : 'processing' };
  }

  expireAccess(token) {
    for (const [t, a] of Object.entries(this.data.access)) {
      if (token === true || token === 'all' || token === t) a.expires = 0;
    }
    this.save();
  }
}
