import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { after, before, beforeEach, describe, test } from 'node:test';

import { signIn, startService } from './helpers.mjs';

const PROD = 101;

function reservationBody(size, extra = {}) {
  return {
    original_name: 'C0001 é.MP4', mime_type: 'video/mp4', size_bytes: size, duration_seconds: 3,
    title: 'C0001 · A001', asset_type: 'daily', source_path: 'A001/C0001 é.MP4', camera_roll: 'A001',
    exif_camera_make: '', exif_camera_model: '', metadata: { ostrel: '3.0.0' }, prod_id: PROD, ...extra,
  };
}

function meta(pairs) {
  return Object.entries(pairs).map(([k, v]) => `${k} ${Buffer.from(v).toString('base64')}`).join(',');
}

describe('uploads', () => {
  let svc;
  let token;
  const media = (action, body, prod = PROD) =>
    svc.call('/api/prod_media.php', action, { method: 'POST', token, body, query: { prod_id: String(prod) } });
  const reserve = async (size, extra) => {
    const r = await media('create_upload', reservationBody(size, extra));
    assert.equal(r.status, 200, await r.clone().text());
    return r.json();
  };
  const create = (res, headers = {}) => fetch(res.upload_endpoint, {
    method: 'POST',
    headers: {
      'Tus-Resumable': '1.0.0', 'Upload-Length': String(reservationSize),
      'Upload-Metadata': meta({ filename: 'C0001 é.MP4', vornakSessionId: res.session_uuid }),
      'X-Vornak-Upload-Token': res.upload_token, ...headers,
    },
  });
  const patch = (location, offset, bytes) => fetch(location, {
    method: 'PATCH',
    headers: { 'Tus-Resumable': '1.0.0', 'Upload-Offset': String(offset), 'Content-Type': 'application/offset+octet-stream' },
    body: bytes,
  });
  const head = (location) => fetch(location, { method: 'HEAD', headers: { 'Tus-Resumable': '1.0.0' } });
  const uploadState = async (location) => (await svc.state()).upload_list.find((u) => location.endsWith(u.location));
  let reservationSize = 1000;

  before(async () => {
    svc = await startService();
    token = (await signIn(svc)).access_token;
  });
  after(() => svc.stop());
  beforeEach(() => svc.faults({ clear: true }));

  test('a reservation names the endpoint and a token; creation needs that token', async () => {
    const res = await reserve(reservationSize);
    assert.deepEqual(Object.keys(res), ['ok', 'session_uuid', 'asset_id', 'version_id', 'upload_endpoint',
      'upload_token', 'direct_tus_location', 'upload_expires_at']);
    assert.equal(res.upload_endpoint, `${svc.url}/uploads`);
    assert.equal(res.direct_tus_location, '');

    assert.equal((await create(res, { 'X-Vornak-Upload-Token': 'ut_forged' })).status, 403);
    assert.equal((await create(res, { 'Upload-Metadata': meta({ vornakSessionId: 'other' }) })).status, 403);
    assert.equal((await create(res, { 'Upload-Length': '999' })).status, 400);
    const made = await create(res);
    assert.equal(made.status, 201);
    assert.match(made.headers.get('location'), new RegExp(`^${svc.url}/uploads/[0-9a-f]+$`));
  });

  test('bad reservations are refused in the envelope', async () => {
    const cases = [
      [reservationBody(0), 400],
      [reservationBody(10, { mime_type: 'video/quicktime' }), 400],
      [reservationBody(10, { folder_id: 205 }), 400], // a folder of another production
      [reservationBody(10, { prod_id: 102 }), 400],
    ];
    for (const [body, status] of cases) {
      const r = await media('create_upload', body);
      assert.equal(r.status, status, JSON.stringify(body));
      assert.equal((await r.json()).ok, false);
    }
    assert.equal((await media('create_upload', reservationBody(10, { prod_id: 999 }), 999)).status, 404);
    const anon = await svc.call('/api/prod_media.php', 'create_upload',
      { method: 'POST', body: reservationBody(10), query: { prod_id: String(PROD) } });
    assert.equal(anon.status, 401);
  });

  test('bytes, offsets, confirmation and source details', async () => {
    const bytes = randomBytes(reservationSize);
    const res = await reserve(reservationSize);
    const location = (await create(res)).headers.get('location');
    assert.equal((await patch(location, 0, bytes.subarray(0, 600))).headers.get('upload-offset'), '600');
    assert.equal((await head(location)).headers.get('upload-offset'), '600');

    assert.equal((await media('mark_uploaded', { session_uuid: res.session_uuid, prod_id: PROD })).status, 409);
    const details = { version_id: res.version_id, source_id: 'abc', prod_id: PROD };
    const early = await svc.call('/api/prod_rough_cut.php', 'source_meta',
      { method: 'POST', token, body: details, query: { prod_id: String(PROD) } });
    assert.equal(early.status, 404);

    assert.equal((await patch(location, 600, bytes.subarray(600))).status, 204);
    const u = await uploadState(location);
    assert.equal(u.offset, reservationSize);
    assert.equal(u.length, reservationSize);
    assert.equal(u.sha256, createHash('sha256').update(bytes).digest('hex'));
    assert.equal(u.metadata.filename, 'C0001 é.MP4');
    assert.equal(u.session_uuid, res.session_uuid);

    assert.equal((await media('mark_uploaded', { session_uuid: res.session_uuid, prod_id: PROD })).status, 200);
    const sent = await svc.call('/api/prod_rough_cut.php', 'source_meta',
      { method: 'POST', token, body: details, query: { prod_id: String(PROD) } });
    assert.equal(sent.status, 200);
    const state = await svc.state();
    assert.equal(state.reservations[res.session_uuid].status, 'uploaded');
    assert.equal(state.sources.at(-1).source_id, 'abc');

    await svc.faults({ fail: { path: '/api/prod_rough_cut.php', action: 'source_meta', status: 503 } });
    const down = await svc.call('/api/prod_rough_cut.php', 'source_meta',
      { method: 'POST', token, body: details, query: { prod_id: String(PROD) } });
    assert.equal(down.status, 503);
  });

  test('direct upload addresses and relative locations', async () => {
    await svc.faults({ uploads: { direct_tus_location: true } });
    const res = await reserve(reservationSize);
    assert.match(res.direct_tus_location, new RegExp(`^${svc.url}/uploads/[0-9a-f]+$`));
    assert.equal((await head(res.direct_tus_location)).headers.get('upload-offset'), '0');
    assert.equal((await uploadState(res.direct_tus_location)).metadata.vornakVersionId, String(res.version_id));

    await svc.faults({ clear: true, uploads: { relative_location: true } });
    const rel = await create(await reserve(reservationSize));
    assert.match(rel.headers.get('location'), /^\/uploads\/[0-9a-f]+$/);
  });

  test('faults: statuses, cut connections, partial storage, expiry', async () => {
    const bytes = randomBytes(reservationSize);
    const res = await reserve(reservationSize);
    const location = (await create(res)).headers.get('location');

    await svc.faults({ upload: [{ method: 'PATCH', status: 503 }, { method: 'HEAD', status: 500 }] });
    assert.equal((await patch(location, 0, bytes)).status, 503);
    assert.equal((await head(location)).status, 500);
    assert.equal((await head(location)).headers.get('upload-offset'), '0');

    await svc.faults({ upload: { cut_after: 300 } });
    await assert.rejects(patch(location, 0, bytes));
    assert.equal((await head(location)).headers.get('upload-offset'), '300');

    await svc.faults({ upload: { store_bytes: 200 } });
    const partial = await patch(location, 300, bytes.subarray(300));
    assert.equal(partial.status, 204);
    assert.equal(partial.headers.get('upload-offset'), '500');
    assert.equal((await patch(location, 500, bytes.subarray(500))).headers.get('upload-offset'), String(reservationSize));
    assert.equal((await uploadState(location)).sha256, createHash('sha256').update(bytes).digest('hex'));

    const id = location.split('/').at(-1);
    await svc.faults({ expire_uploads: { id, head: 403, patch: 404 } });
    assert.equal((await head(location)).status, 403);
    assert.equal((await patch(location, 0, bytes)).status, 404);
    assert.deepEqual((await uploadState(location)).expired, { head: 403, patch: 404 });

    const refused = await fetch(new URL('/__test/faults', svc.url), {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ upload: { method: 'HEAD', store_bytes: 3 } }),
    });
    assert.equal(refused.status, 400);
  });

  test('cancelling a reservation closes its token', async () => {
    const res = await reserve(reservationSize);
    assert.equal((await media('cancel_upload', { session_uuid: res.session_uuid, prod_id: PROD })).status, 200);
    assert.equal((await create(res)).status, 403);
    assert.equal((await media('cancel_upload', { session_uuid: 'nope', prod_id: PROD })).status, 404);
  });
});
