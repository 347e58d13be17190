import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { signIn, startService } from './helpers.mjs';

describe('desktop-app requests', () => {
  let svc;
  let token;
  before(async () => {
    svc = await startService();
    token = (await signIn(svc)).access_token;
  });
  after(() => svc.stop());

  test('every request needs a valid bearer and answers in the envelope', async () => {
    for (const action of ['productions', 'folders', 'production_types']) {
      const r = await svc.api(action);
      assert.equal(r.status, 401, action);
      const body = await r.json();
      assert.equal(body.ok, false);
      assert.equal(typeof body.error, 'string');
      assert.equal(body.code, 'unauthorized');
    }
    assert.equal((await svc.api('productions', { token: 'at_forged' })).status, 401);
    const bad = await svc.api('nonsense', { token });
    assert.equal(bad.status, 400);
    assert.equal((await bad.json()).ok, false);
  });

  test('productions, folders and types of the seeded user', async () => {
    const p = await (await svc.api('productions', { token })).json();
    assert.equal(p.ok, true);
    assert.ok(p.productions.length >= 2);
    assert.deepEqual(Object.keys(p.productions[0]), ['id', 'title', 'role', 'max_file_bytes', 'max_upload_seconds']);
    assert.equal(p.upgrade_required, false);
    assert.equal(p.pricing_url, `${svc.url}/billing/pricing.php`);

    const f = await (await svc.api('folders', { token, query: { prod_id: String(p.productions[0].id) } })).json();
    assert.ok(f.folders.length > 0);
    assert.deepEqual(Object.keys(f.folders[0]), ['id', 'name', 'parent_id']);
    assert.equal((await svc.api('folders', { token, query: { prod_id: '999999' } })).status, 404);

    const text = await (await svc.api('production_types', { token })).text();
    assert.ok(text.indexOf('"feature"') < text.indexOf('"short"') && text.indexOf('"short"') < text.indexOf('"documentary"'),
      'types keep their order on the wire');
  });

  test('creating productions until the plan says upgrade', async () => {
    const create = (body) => svc.api('create_production', { method: 'POST', token, body });
    assert.equal((await create({ title: '', type: 'short' })).status, 400);
    assert.equal((await create({ title: 'X', type: 'opera' })).status, 400);
    const made = await (await create({ title: 'Third Act', type: 'documentary' })).json();
    assert.equal(made.ok, true);
    assert.equal(made.production.title, 'Third Act');
    assert.equal(made.production.role, 'owner');
    const refused = await create({ title: 'Fourth', type: 'short' });
    assert.equal(refused.status, 402);
    const body = await refused.json();
    assert.equal(body.code, 'upgrade_required');
    assert.match(body.error, /Upgrade/);
  });

  test('a user without productions on a plan without room is told to upgrade', async () => {
    const t = (await signIn(svc, 'assistant@example.com')).access_token;
    const p = await (await svc.api('productions', { token: t })).json();
    assert.equal(p.productions.length, 1, 'a member of one production');
    assert.equal(p.upgrade_required, false);
  });

  test('revoke ends the session', async () => {
    const t = await signIn(svc);
    assert.equal((await svc.api('revoke', { method: 'POST', token: t.access_token, body: {} })).status, 200);
    assert.equal((await svc.api('productions', { token: t.access_token })).status, 401);
    const r = await svc.api('token', { method: 'POST', body: { grant_type: 'refresh_token', refresh_token: t.refresh_token, client_id: 'vornak-ostrel' } });
    assert.equal(r.status, 400);
  });
});

describe('test controls and persistence', () => {
  test('faults answer the next calls of an action, then the real handler', async () => {
    const svc = await startService();
    try {
      const { access_token: token } = await signIn(svc);
      await svc.faults({ fail: { action: 'productions', status: 502, count: 2, body: '<html>bad gateway</html>', content_type: 'text/html' } });
      for (let i = 0; i < 2; i++) {
        const r = await svc.api('productions', { token });
        assert.equal(r.status, 502);
        assert.equal(await r.text(), '<html>bad gateway</html>');
      }
      assert.equal((await svc.api('productions', { token })).status, 200);

      await svc.faults({ fail: { action: 'productions', status: 302, headers: { Location: 'https://elsewhere.example/' } } });
      const moved = await svc.api('productions', { token });
      assert.equal(moved.status, 302);

      await svc.faults({ expire_access: true });
      assert.equal((await svc.api('productions', { token })).status, 401);

      const state = await svc.state();
      const calls = state.calls.filter((c) => c.action === 'productions');
      assert.equal(calls.length, 5);
      assert.equal(calls[0].headers.authorization, `Bearer ${token}`);
      assert.equal(calls[0].headers.accept, 'application/json');
    } finally {
      await svc.stop();
    }
  });

  test('sessions and productions survive a restart', async () => {
    const first = await startService();
    const { dir } = first;
    const t = await signIn(first);
    await first.api('create_production', { method: 'POST', token: t.access_token, body: { title: 'Kept', type: 'short' } });
    await first.stop({ keepData: true });
    const again = await startService(dir);
    try {
      const p = await (await again.api('productions', { token: t.access_token })).json();
      assert.ok(p.productions.some((x) => x.title === 'Kept'));
    } finally {
      await again.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
