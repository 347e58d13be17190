import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { authorizeURL, pkce, signIn, startService } from './helpers.mjs';

// Allows the sign-in page as `user` and returns the web session cookie it set.
async function webSession(svc, user = 'editor@example.com') {
  const r = await fetch(authorizeURL(svc, { challenge: pkce().challenge, client: 'vornak-desktop' }), {
    method: 'POST',
    redirect: 'manual',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ user, decision: 'allow' }).toString(),
  });
  assert.equal(r.status, 302);
  const cookie = r.headers.get('set-cookie');
  assert.match(cookie, /^vornak_web=w_[A-Za-z0-9_-]+; Path=\/; HttpOnly; SameSite=Lax$/);
  return cookie.split(';')[0];
}

describe('the desktop program\'s site pages', () => {
  let svc;
  before(async () => { svc = await startService(); });
  after(() => svc.stop());

  test('the dashboard lists the productions and cuts of the signed-in person only', async () => {
    const anon = await (await fetch(new URL('/student/dashboard.php', svc.url))).text();
    assert.match(anon, /id="signed-out"/);
    assert.doesNotMatch(anon, /The Long Shore/);

    const cookie = await webSession(svc);
    const html = await (await fetch(new URL('/student/dashboard.php', svc.url), { headers: { cookie } })).text();
    assert.match(html, /Signed in as Test Editor/);
    assert.match(html, /<h2>The Long Shore<\/h2>/);
    assert.match(html, /<h2>Night Ferry<\/h2>/);
    assert.match(html, /data-prod="101" data-project="502" data-title="Director&#39;s cut">Render<\/button>/);
    assert.match(html, /vornakDesktop\.call\(method, params\)/);
    assert.match(html, /id="lut">Import a LUT/);
    assert.match(html, /id="footage">Add footage/);

    const other = await webSession(svc, 'assistant@example.com');
    const theirs = await (await fetch(new URL('/student/dashboard.php', svc.url), { headers: { cookie: other } })).text();
    assert.match(theirs, /The Long Shore/);
    assert.doesNotMatch(theirs, /Night Ferry/, 'not a member there');

    const out = await fetch(new URL('/logout.php', svc.url), { headers: { cookie } });
    assert.match(out.headers.get('set-cookie'), /^vornak_web=; Path=\/; Max-Age=0/);
    assert.match(await out.text(), /You are signed out of Vornak/);
    const after = await (await fetch(new URL('/student/dashboard.php', svc.url), { headers: { cookie } })).text();
    assert.match(after, /id="signed-out"/, 'the old cookie no longer works');
  });

  test('a denied sign-in starts no web session', async () => {
    const r = await fetch(authorizeURL(svc, { challenge: pkce().challenge, client: 'vornak-desktop' }), {
      method: 'POST',
      redirect: 'manual',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ user: 'editor@example.com', decision: 'deny' }).toString(),
    });
    assert.equal(r.status, 302);
    assert.equal(r.headers.get('set-cookie'), null);
  });

  test('me and the cut list need a token; cuts only of member productions', async () => {
    const { access_token: token } = await signIn(svc);
    const me = await (await svc.call('/api/desktop/workspace.php', 'me', { token })).json();
    assert.deepEqual(me, { ok: true, user: { id: 1, name: 'Test Editor', email: 'editor@example.com', role: 'editor' } });
    assert.equal((await svc.call('/api/desktop/workspace.php', 'me')).status, 401);
    assert.equal((await svc.call('/api/desktop/workspace.php', 'other', { token })).status, 400);

    const cuts = await (await svc.call('/api/prod_cut_room.php', 'list', { token, query: { prod_id: '101' } })).json();
    assert.deepEqual(cuts.projects.map((p) => p.id), [501, 502]);
    const { access_token: assistant } = await signIn(svc, 'assistant@example.com');
    const refused = await svc.call('/api/prod_cut_room.php', 'list', { token: assistant, query: { prod_id: '102' } });
    assert.equal(refused.status, 404);
  });

  test('the offline and download pages', async () => {
    assert.match(await (await fetch(new URL('/offline.html', svc.url))).text(), /You are offline/);
    assert.match(await (await fetch(new URL('/pages/download.php', svc.url))).text(), /id="ostrel"/);
  });
});
