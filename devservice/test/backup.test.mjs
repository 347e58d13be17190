import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { signIn, startService } from './helpers.mjs';

describe('what the backup fetches', () => {
  let svc;
  let token;
  before(async () => {
    svc = await startService();
    token = (await signIn(svc)).access_token;
  });
  after(() => svc.stop());

  const get = (path, query, t = token) => {
    const u = new URL(path, svc.url);
    for (const [k, v] of Object.entries(query)) u.searchParams.set(k, v);
    return fetch(u, { headers: t ? { Authorization: `Bearer ${t}` } : {} });
  };
  const pack = (id, t = token) => fetch(new URL('/api/vornak_export.php', svc.url), {
    method: 'POST',
    headers: { Authorization: `Bearer ${t}`, 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ id: String(id) }).toString(),
  });
  const manifest = async (t = token) => (await get('/api/desktop/backup.php', { action: 'manifest' }, t)).json();

  test('the manifest lists the user\'s scripts and productions with ownership and change marks', async () => {
    await svc.faults({ backup_seed: true });
    const m = await manifest();
    assert.deepEqual(m.scripts.map((s) => s.id), [301, 302, 303]);
    assert.deepEqual(m.productions.map((p) => [p.id, p.title, p.is_owner]),
      [[101, 'The Long Shore', true], [102, 'Night Ferry', true], [103, 'Night Ferry', false]]);
    for (const p of m.productions) assert.ok(p.updated_at && p.cuts_updated_at && p.closed === false);
    assert.equal((await get('/api/desktop/backup.php', { action: 'manifest' }, '')).status, 401);
  });

  test('touching a mark changes only that mark, to a later one', async () => {
    const before = await manifest();
    await svc.faults({ touch: [{ script: 302 }, { cuts: 101 }] });
    const now = await manifest();
    assert.ok(now.scripts[1].updated_at > before.scripts[1].updated_at);
    assert.equal(now.scripts[0].updated_at, before.scripts[0].updated_at);
    assert.ok(now.productions[0].cuts_updated_at > before.productions[0].cuts_updated_at);
    assert.equal(now.productions[0].updated_at, before.productions[0].updated_at);
    const bad = await fetch(new URL('/__test/faults', svc.url), { method: 'POST', body: JSON.stringify({ touch: { script: 9 } }) });
    assert.equal(bad.status, 400);
  });

  test('scripts export as fountain and fdx; others\' and unknown scripts are 404', async () => {
    const f = await get('/modules/export.php', { id: '303', format: 'fountain' });
    assert.equal(f.status, 200);
    assert.match(await f.text(), /^Title: Harbour \/ Lights\n/);
    const x = await get('/modules/export.php', { id: '303', format: 'fdx' });
    assert.match(x.headers.get('content-type'), /^application\/xml/);
    assert.match(await x.text(), /<FinalDraft[\s\S]*Harbour \/ Lights/);
    assert.equal((await get('/modules/export.php', { id: '303', format: 'pdf' })).status, 400);
    const assistant = (await signIn(svc, 'assistant@example.com')).access_token;
    assert.equal((await get('/modules/export.php', { id: '303', format: 'fdx' }, assistant)).status, 404);
  });

  test('packages: owners get the configured size, members 403, strangers 404', async () => {
    const small = await pack(101);
    assert.equal(small.status, 200);
    const body = Buffer.from(await small.arrayBuffer());
    assert.equal(body.length, 4096);
    assert.match(body.subarray(0, 40).toString(), /^VORNAK PACKAGE 1\n\{"id":101/);

    await svc.faults({ package_bytes: 5 * 1024 * 1024 + 3 });
    const big = await pack(102);
    assert.equal(Number(big.headers.get('content-length')), 5 * 1024 * 1024 + 3);
    assert.equal((await big.arrayBuffer()).byteLength, 5 * 1024 * 1024 + 3);

    assert.equal((await pack(103)).status, 403, 'a member who does not own it');
    const assistant = (await signIn(svc, 'assistant@example.com')).access_token;
    assert.equal((await pack(102, assistant)).status, 404);
  });

  test('faults answer these paths too', async () => {
    await svc.faults({ fail: { path: '/modules/export.php', status: 302, headers: { Location: '/login.php' } } });
    assert.equal((await fetch(new URL('/modules/export.php?id=301&format=fdx', svc.url),
      { redirect: 'manual', headers: { Authorization: `Bearer ${token}` } })).status, 302);
    assert.equal((await get('/modules/export.php', { id: '301', format: 'fdx' })).status, 200, 'only once');
  });
  test('tests may set the scripts and rename a production', async () => {
    await svc.faults({ backup_scripts: [{ id: 9, title: '../x\u0000y' }], production_title: { id: 102, title: 'A/B' } });
    const m = await manifest();
    assert.deepEqual(m.scripts, [{ id: 9, title: '../x\u0000y', updated_at: '2026-11-01 09:00:00' }]);
    assert.equal(m.productions[1].title, 'A/B');
    const bad = await fetch(new URL('/__test/faults', svc.url), { method: 'POST', body: JSON.stringify({ backup_scripts: [{}] }) });
    assert.equal(bad.status, 400);
  });
});
