import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';

import { signIn, startService } from './helpers.mjs';

const PROD = 101;

describe('timeline import', () => {
  let svc;
  let token;
  const post = (path, action, body, prod = PROD) =>
    svc.call(path, action, { method: 'POST', token, body: { prod_id: prod, ...body }, query: { prod_id: String(prod) } });
  const lookup = async (ids, prod) => {
    const r = await post('/api/prod_rough_cut.php', 'source_lookup', { source_ids: ids }, prod);
    assert.equal(r.status, 200, await r.clone().text());
    return (await r.json()).found;
  };
  const clip = (sourceID, extra = {}) => ({ track: 1, source_id: sourceID, in: 1.234, out: 5, seq_start: 0, name: 'A001', ...extra });
  const importTimeline = (clips, extra = {}) =>
    post('/api/prod_cut_room.php', 'import_timeline', { name: 'Reel 1', source_app: 'resolve', clips, ...extra });

  // Reserves, uploads and confirms a clip whose reservation names this source id.
  const upload = async (sourceID) => {
    const body = {
      original_name: 'C0001.MP4', mime_type: 'video/mp4', size_bytes: 4, duration_seconds: 1, title: 'C0001',
      asset_type: 'daily', source_path: 'A001/C0001.MP4', camera_roll: 'A001', exif_camera_make: '',
      exif_camera_model: '', metadata: { ostrel: '3.0.0', source_id: sourceID },
    };
    const res = await (await post('/api/prod_media.php', 'create_upload', body)).json();
    const made = await fetch(res.upload_endpoint, {
      method: 'POST',
      headers: {
        'Tus-Resumable': '1.0.0', 'Upload-Length': '4', 'X-Vornak-Upload-Token': res.upload_token,
        'Upload-Metadata': `vornakSessionId ${Buffer.from(res.session_uuid).toString('base64')}`,
      },
    });
    assert.equal(made.status, 201);
    const patched = await fetch(made.headers.get('location'), {
      method: 'PATCH',
      headers: { 'Tus-Resumable': '1.0.0', 'Upload-Offset': '0', 'Content-Type': 'application/offset+octet-stream' },
      body: 'abcd',
    });
    assert.equal(patched.status, 204);
    const marked = await post('/api/prod_media.php', 'mark_uploaded', { session_uuid: res.session_uuid });
    assert.equal(marked.status, 200, await marked.clone().text());
    return res.version_id;
  };

  before(async () => {
    svc = await startService();
    token = (await signIn(svc)).access_token;
  });
  after(() => svc.stop());
  beforeEach(() => svc.faults({ clear: true }));

  test('an uploaded clip is found, processing at first, then ready; 409 until every clip is ready', async () => {
    await svc.faults({ processing_ms: 60000 });
    const version = await upload('sid-uploaded');
    assert.deepEqual(await lookup(['sid-uploaded', 'sid-unknown']), { 'sid-uploaded': { version_id: version, status: 'processing' } });
    assert.deepEqual(await lookup(['sid-uploaded'], 102), {}, 'another production holds nothing');

    const clips = [clip('sid-uploaded'), clip('sid-uploaded', { track: 2, in: 0, out: 2, seq_start: 3.5, name: '' })];
    const early = await importTimeline(clips);
    assert.equal(early.status, 409);
    assert.equal((await early.json()).code, 'processing');

    await svc.faults({ processing_ms: 0 }); // as if the minute had passed
    assert.equal((await lookup(['sid-uploaded']))['sid-uploaded'].status, 'ready');
    const done = await importTimeline(clips);
    assert.equal(done.status, 200);
    const answer = await done.json();
    assert.equal(answer.url, `${svc.url}/productions/cut_room.php?id=${PROD}&project=${answer.project_id}`);
    assert.deepEqual([answer.clips, answer.cutaways, answer.warnings], [1, 1, []]);

    const state = await svc.state();
    assert.deepEqual(state.timeline_imports.at(-1).clips, clips, 'the clips as sent');
    assert.deepEqual(
      ['prod_id', 'name', 'source_app'].map((k) => state.timeline_imports.at(-1)[k]), [PROD, 'Reel 1', 'resolve']);
  });

  test('held clips, a clip not held at all, clips without length, and bad imports', async () => {
    await svc.faults({ hold_sources: [{ prod_id: PROD, source_id: 'held' }, { prod_id: PROD, source_id: 'slow', status: 'processing' }] });
    assert.equal((await importTimeline([clip('held'), clip('nowhere')])).status, 409);
    assert.equal((await importTimeline([clip('held'), clip('slow')])).status, 409);
    const r = await (await importTimeline([clip('held'), clip('held', { in: 3, out: 3 })])).json();
    assert.deepEqual([r.clips, r.warnings], [1, ['1 clip(s) without length were left out.']]);

    const bad = [
      { clips: [] },
      { clips: [clip('held', { track: 'one' })] },
      { clips: [clip('held', { in: -1 })] },
      { clips: [clip('')] },
      { name: '' },
    ];
    for (const extra of bad) {
      const refused = await importTimeline([clip('held')], extra);
      assert.equal(refused.status, 400, JSON.stringify(extra));
    }
    const notList = await post('/api/prod_rough_cut.php', 'source_lookup', { source_ids: 'held' });
    assert.equal(notList.status, 400);
  });

  test('faults answer the lookup and the import as asked', async () => {
    await svc.faults({
      hold_sources: [{ prod_id: PROD, source_id: 'held' }],
      fail: [
        { path: '/api/prod_rough_cut.php', action: 'source_lookup', status: 404, body: { ok: false, error: 'not found' } },
        { path: '/api/prod_cut_room.php', action: 'import_timeline', status: 409, count: 2 },
      ],
    });
    assert.equal((await post('/api/prod_rough_cut.php', 'source_lookup', { source_ids: ['held'] })).status, 404);
    assert.equal((await importTimeline([clip('held')])).status, 409);
    assert.equal((await importTimeline([clip('held')])).status, 409);
    assert.equal((await importTimeline([clip('held')])).status, 200);
  });
});
