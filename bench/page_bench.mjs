// The proxy program's page in Chromium against the real controller (ostrel_testhost) and the
// stand-in: how long the page takes to redraw a state of 1 000 clips, and the bridge round trip
// of 1 000 `state` requests. Each figure comes with a baseline measured in the same run.
//
//   node bench/page_bench.mjs          (after a build and `npm ci` in e2e/)
//
// Redraw baseline: the same redraw with no clips. Round-trip baseline: a request the dispatcher
// refuses at once (same page, relay and bridge path, no state built).
import { rmSync } from 'node:fs';

import { startHost } from '../e2e/host.mjs';
import { item, launchBrowser, seedQueue, signInAs, startService, tempDir } from '../e2e/lib.mjs';

const CLIPS = 1000;
const ROUNDS = 1000;

function stats(samples) {
  const s = [...samples].sort((a, b) => a - b);
  const at = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { p50: at(0.5), p99: at(0.99), max: s[s.length - 1] };
}
const ms = (v) => `${v.toFixed(2)} ms`;

async function open(browser, service, data) {
  // The seeded clips stay as seeded: no pipeline works (and fails) them while the page is timed.
  const host = await startHost({ site: service.url, data, args: ['--without-pipeline'] });
  const page = await browser.newPage({ viewport: { width: 1360, height: 860 } });
  await page.goto(host.url);
  await page.getByRole('button', { name: 'Sign in to Vornak' }).click();
  await host.waitFor(() => host.asking('SignIn'), 'the browser sign-in');
  host.answer('SignIn', await signInAs(service.url));
  await page.locator('#work').waitFor();
  return { host, page };
}

// Times the page's reaction to a "state" event (drawing, then style and layout), in the page.
async function redraw(page, variant, repeats) {
  return page.evaluate(async ([variant, repeats]) => {
    const api = window.vornakOstrel;
    const full = await api.call('state');
    const empty = { ...full, items: [], totals: { done: 0, failed: 0, working: 0, waiting: 0, local: 0, total: 0 } };
    const deliver = (v) => {
      const t0 = performance.now();
      api._event({ event: 'state', data: v });
      void document.body.offsetHeight; // style and layout are part of the redraw
      return performance.now() - t0;
    };
    const times = [];
    for (let i = 0; i < repeats; i++) {
      if (variant === 'first') {
        deliver(empty);
        times.push(deliver(full));
      } else if (variant === 'complete') {
        // until every row is in place (rows beyond the first slices are built in later tasks)
        deliver(empty);
        const t0 = performance.now();
        deliver(full);
        while (document.querySelectorAll('#rows tr').length < full.items.length) await new Promise((r) => setTimeout(r, 0));
        void document.body.offsetHeight;
        times.push(performance.now() - t0);
      } else if (variant === 'one') {
        // a usual push during an upload: one clip's progress moved
        const moved = { ...full, items: full.items.map((it, k) => (k === i % full.items.length ? { ...it, progress: 0.5, status: `Uploading ${i}%` } : it)) };
        deliver(full);
        times.push(deliver(moved));
      } else if (variant === 'progress') {
        // every clip's progress moved: every row changes
        const moved = { ...full, items: full.items.map((it) => ({ ...it, progress: (i + 1) / (repeats + 1), status: `Uploading ${i}%` })) };
        deliver(full);
        times.push(deliver(moved));
      } else if (variant === 'same') {
        deliver(full);
        times.push(deliver(full));
      } else {
        deliver(empty);
        times.push(deliver(empty));
      }
      await new Promise((r) => setTimeout(r, 0));
    }
    api._event({ event: 'state', data: full });
    return times;
  }, [variant, repeats]);
}

async function roundTrips(page, method, n) {
  return page.evaluate(async ([method, n]) => {
    const api = window.vornakOstrel;
    const times = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      try {
        await api.call(method);
      } catch (_) { /* the baseline is refused on purpose */ }
      times.push(performance.now() - t0);
    }
    return times;
  }, [method, n]);
}

const service = await startService();
const browser = await launchBrowser();
const dirs = [tempDir('bench-empty'), tempDir('bench-1000')];
try {
  seedQueue(dirs[1], { site: service.url, preset_height: 720, production_id: 101, mode: 'upload', proxy_dir: dirs[1], local_only: false },
    Array.from({ length: CLIPS }, (_, i) => item({
      id: `clip${String(i).padStart(4, '0')}`,
      stage: ['done', 'queued', 'failed', 'local'][i % 4],
      error: i % 4 === 2 ? 'the upload was refused' : '',
      info: { duration: 60 + i, width: 3840, height: 2160, frame_rate_num: 25, frame_rate_den: 1, timecode: '01:00:00:00' },
    })));

  const small = await open(browser, service, dirs[0]);
  const big = await open(browser, service, dirs[1]);
  await big.page.waitForFunction((n) => document.querySelectorAll('#rows tr').length === n, CLIPS);

  // Warm up both paths before measuring.
  await roundTrips(small.page, 'state', 100);
  await roundTrips(big.page, 'state', 20);
  await redraw(big.page, 'first', 3);

  console.log(`Page redraw, ${CLIPS} clips (Chromium ${browser.version()}):`);
  const base = stats(await redraw(big.page, 'empty', 50));
  console.log(`  baseline, no clips:            p50 ${ms(base.p50)}  p99 ${ms(base.p99)}`);
  for (const [variant, label, n] of [['one', 'one row changed (a push)', 50], ['same', 'nothing changed', 50],
    ['first', 'all rows new, first slice', 20], ['progress', 'every row changed, first', 20], ['complete', 'all rows new, until all in', 10]]) {
    const r = stats(await redraw(big.page, variant, n));
    console.log(`  ${(label + ':').padEnd(30)} p50 ${ms(r.p50)}  p99 ${ms(r.p99)}  (${(r.p50 / base.p50).toFixed(1)}× baseline)`);
  }

  console.log(`Bridge round trip, ${ROUNDS} requests one after another:`);
  const refused = stats(await roundTrips(small.page, 'noSuchRequest', ROUNDS));
  console.log(`  baseline, refused request:     p50 ${ms(refused.p50)}  p99 ${ms(refused.p99)}`);
  const st = stats(await roundTrips(small.page, 'state', ROUNDS));
  console.log(`  state, no clips:               p50 ${ms(st.p50)}  p99 ${ms(st.p99)}  (${(st.p99 / refused.p99).toFixed(1)}× baseline p99)`);
  const sb = stats(await roundTrips(big.page, 'state', ROUNDS));
  console.log(`  state, ${CLIPS} clips:             p50 ${ms(sb.p50)}  p99 ${ms(sb.p99)}  (${(sb.p99 / refused.p99).toFixed(1)}× baseline p99)`);

  for (const h of [small, big]) {
    await h.page.close();
    await h.host.close();
  }
} finally {
  await browser.close();
  await service.close();
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
}
