import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { signIn, startService } from './helpers.mjs';

// Every page a program opens answers with a page, not the API's JSON 404.
describe('service pages', () => {
  let svc;
  before(async () => { svc = await startService(); });
  after(() => svc.stop());

  const get = async (path) => {
    const r = await fetch(new URL(path, svc.url));
    return { status: r.status, type: r.headers.get('content-type'), text: await r.text() };
  };

  test('the links the programs open lead to pages', async () => {
    const token = (await signIn(svc)).access_token;
    const list = await (await svc.api('productions', { token })).json();
    const pages = [
      [new URL(list.pricing_url).pathname, 'Plans and pricing'],
      ['/productions/video_review.php?id=101&arrived=1', 'Video Review — The Long Shore'],
      ['/productions/cut_room.php?id=101', 'Cut Room — The Long Shore'],
      ['/productions/cut_room.php?id=102&project=77', 'Cut Room — Night Ferry'],
    ];
    for (const [path, title] of pages) {
      const p = await get(path);
      assert.equal(p.status, 200, path);
      assert.equal(p.type, 'text/html; charset=utf-8', path);
      assert.match(p.text, new RegExp(`<h1>${title}</h1>`), path);
    }
    assert.match((await get('/productions/video_review.php?id=101&arrived=1')).text, /Your new clips have arrived/);
    assert.match((await get('/productions/cut_room.php?id=102&project=77')).text, /Rough cut project 77/);
  });

  test('an unknown production or a bad id is a page saying so', async () => {
    for (const path of ['/productions/video_review.php?id=999', '/productions/cut_room.php?id=x',
      '/productions/video_review.php']) {
      const p = await get(path);
      assert.equal(p.status, 404, path);
      assert.match(p.text, /<h1>Production not found<\/h1>/, path);
    }
  });
});
