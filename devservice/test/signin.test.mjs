import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { REDIRECT, authorizeURL, decide, pkce, signIn, startService } from './helpers.mjs';

describe('sign-in page and code grant', () => {
  let svc;
  before(async () => { svc = await startService(); });
  after(() => svc.stop());

  test('the page escapes what the program sent and posts back to itself', async () => {
    const u = authorizeURL(svc, { challenge: pkce().challenge });
    u.searchParams.set('device_name', '<b>PC</b> · Ostrel');
    const html = await (await fetch(u)).text();
    assert.match(html, /&lt;b&gt;PC&lt;\/b&gt; · Ostrel asks/);
    assert.ok(html.includes(`action="/desktop/authorize.php${u.search.replaceAll('&', '&amp;')}"`));
    assert.match(html, /name="decision" value="allow"/);
    assert.match(html, /value="editor@example.com"/);
  });

  test('allow redirects with a code and the state, deny with access_denied', async () => {
    const { challenge } = pkce();
    const yes = await decide(svc, { challenge, state: 'abc' });
    assert.equal(yes.status, 302);
    assert.equal(yes.location.origin + yes.location.pathname, REDIRECT);
    assert.equal(yes.location.searchParams.get('state'), 'abc');
    assert.match(yes.location.searchParams.get('code'), /^c_/);

    const no = await decide(svc, { challenge, state: 'xyz' }, { decision: 'deny' });
    assert.equal(no.status, 302);
    assert.equal(no.location.searchParams.get('error'), 'access_denied');
    assert.equal(no.location.searchParams.get('state'), 'xyz');
    assert.equal(no.location.searchParams.get('code'), null);
  });

  test('only loopback callbacks and known clients are served, never redirected to', async () => {
    const { challenge } = pkce();
    for (const redirect of ['http://localhost:5000/callback', 'https://127.0.0.1:5000/callback',
      'http://127.0.0.1:5000/other', 'http://127.0.0.1/callback', 'http://evil.example/callback']) {
      const r = await decide(svc, { challenge, redirect });
      assert.equal(r.status, 400, redirect);
      assert.equal(r.location, null);
    }
    assert.equal((await decide(svc, { challenge, client: 'someone-else' })).status, 400);
  });

  test('the code needs the right verifier, client and redirect, and works once', async () => {
    const { verifier, challenge } = pkce();
    const { location } = await decide(svc, { challenge });
    const code = location.searchParams.get('code');
    const exchange = (over) => svc.api('token', {
      method: 'POST',
      body: { grant_type: 'authorization_code', code, code_verifier: verifier, redirect_uri: REDIRECT, client_id: 'vornak-ostrel', ...over },
    });
    for (const over of [{ code_verifier: pkce().verifier }, { client_id: 'vornak-desktop' }, { redirect_uri: 'http://127.0.0.1:1/callback' }]) {
      const r = await exchange(over);
      assert.equal(r.status, 400, JSON.stringify(over));
      const body = await r.json();
      assert.equal(body.ok, false);
      assert.equal(body.code, 'invalid_grant');
    }
    const good = await exchange({});
    assert.equal(good.status, 200);
    const t = await good.json();
    assert.equal(t.ok, true);
    assert.match(t.access_token, /^at_/);
    assert.match(t.refresh_token, /^rt_/);
    assert.equal(t.expires_in, 3600);
    assert.equal(t.refresh_expires_in, 30 * 24 * 3600);
    assert.deepEqual(t.user, { name: 'Test Editor', email: 'editor@example.com' });
    assert.equal((await exchange({})).status, 400, 'a code works once');
  });
});

describe('refresh grant', () => {
  let svc;
  before(async () => { svc = await startService(); });
  after(() => svc.stop());

  const refresh = (token, client = 'vornak-ostrel') =>
    svc.api('token', { method: 'POST', body: { grant_type: 'refresh_token', refresh_token: token, client_id: client } });

  test('refresh tokens rotate: the old one stops working', async () => {
    const first = await signIn(svc);
    const r = await refresh(first.refresh_token);
    assert.equal(r.status, 200);
    const second = await r.json();
    assert.notEqual(second.refresh_token, first.refresh_token);
    assert.notEqual(second.access_token, first.access_token);
    assert.equal((await refresh(first.refresh_token)).status, 400);
    assert.equal((await refresh(second.refresh_token, 'vornak-desktop')).status, 400, 'bound to its client');
    assert.equal((await refresh(second.refresh_token)).status, 200);
  });

  test('refused refreshes and short-lived access tokens on request', async () => {
    const t = await signIn(svc);
    await svc.faults({ refuse_refresh: { status: 400, count: 1 }, access_ttl: 5 });
    assert.equal((await refresh(t.refresh_token)).status, 400);
    const r = await refresh(t.refresh_token);
    assert.equal(r.status, 200, 'the refusal was for one call only');
    assert.equal((await r.json()).expires_in, 5);
  });
});
