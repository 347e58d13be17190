// Starts a stand-in on a free port with its own data folder, and signs in through its page.
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const SERVER = join(dirname(fileURLToPath(import.meta.url)), '..', 'server.mjs');

export async function startService(dataDir) {
  const dir = dataDir ?? mkdtempSync(join(tmpdir(), 'devservice-'));
  const child = spawn(process.execPath, [SERVER, '--port', '0', '--data', dir], { stdio: ['ignore', 'pipe', 'inherit'] });
  const first = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`server exited with ${code}`)));
  });
  const m = /^listening (http:\/\/127\.0\.0\.1:[0-9]+)$/.exec(first);
  if (!m) throw new Error(`unexpected first line ${first}`);
  const url = m[1];
  return {
    url,
    dir,
    async stop({ keepData = false } = {}) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
      if (!keepData && !dataDir) rmSync(dir, { recursive: true, force: true });
    },
    api(action, options = {}) {
      return this.call('/api/desktop_app.php', action, options);
    },
    call(path, action, { method = 'GET', token, body, query = {} } = {}) {
      const u = new URL(path, url);
      u.searchParams.set('action', action);
      for (const [k, v] of Object.entries(query)) u.searchParams.set(k, v);
      const headers = { Accept: 'application/json' };
      if (token) headers.Authorization = `Bearer ${token}`;
      if (body !== undefined) headers['Content-Type'] = 'application/json';
      return fetch(u, { method, headers, redirect: 'manual', body: body === undefined ? undefined : JSON.stringify(body) });
    },
    async state() {
      return (await fetch(new URL('/__test/state', url))).json();
    },
    async faults(body) {
      const r = await fetch(new URL('/__test/faults', url), { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
      if (!r.ok) throw new Error(`faults: ${r.status} ${await r.text()}`);
    },
  };
}

export function pkce() {
  const verifier = randomBytes(48).toString('base64url');
  return { verifier, challenge: createHash('sha256').update(verifier).digest('base64url') };
}

export const REDIRECT = 'http://127.0.0.1:49152/callback';

export function authorizeURL(svc, { challenge, state = 'st', redirect = REDIRECT, client = 'vornak-ostrel' }) {
  const u = new URL('/desktop/authorize.php', svc.url);
  u.search = new URLSearchParams({
    client_id: client, code_challenge: challenge, code_challenge_method: 'S256',
    device_name: 'TEST-PC · Ostrel', redirect_uri: redirect, state,
  }).toString();
  return u;
}

// Posts the page's form as a browser would and returns the redirect target.
export async function decide(svc, params, { user = 'editor@example.com', decision = 'allow' } = {}) {
  const r = await fetch(authorizeURL(svc, params), {
    method: 'POST',
    redirect: 'manual',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ user, decision }).toString(),
  });
  return { status: r.status, location: r.headers.get('location') ? new URL(r.headers.get('location')) : null };
}

// A full sign-in: returns the token reply.
export async function signIn(svc, user = 'editor@example.com') {
  const { verifier, challenge } = pkce();
  const { location } = await decide(svc, { challenge }, { user });
  const r = await svc.api('token', {
    method: 'POST',
    body: { grant_type: 'authorization_code', code: location.searchParams.get('code'), code_verifier: verifier, redirect_uri: REDIRECT, client_id: 'vornak-ostrel' },
  });
  return r.json();
}
