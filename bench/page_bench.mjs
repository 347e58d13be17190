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

// Times the drawing a scroll of the clip list causes, until style and layout are done: from the
// start of the frame's callbacks that follow the scroll to the end of the page's own (the page
// draws in a frame callback it asks for on "scroll"). `by` 0 scrolls a whole view, which brings
// new rows; the baseline is a 1-pixel scroll, which brings none.
async function scrolls(page, by, repeats) {
  return page.evaluate(async ([by, repeats]) => {
    const wrap = document.getElementById('table-wrap');
    const times = [];
    let down = true;
    for (let i = 0; i < repeats; i++) {
      const step = by || wrap.clientHeight;
      if (down && wrap.scrollTop + step + wrap.clientHeight > wrap.scrollHeight) down = false;
      else if (!down && wrap.scrollTop - step < 0) down = true;
      let start = 0;
      requestAnimationFrame(() => { start = performance.now(); }); // runs first in the frame of the scroll
      const drawn = new Promise((resolve) => {
        // asked for after the page's own listener did, so this runs after its drawing
        wrap.addEventListener('scroll', () => requestAnimationFrame(() => {
          void document.body.offsetHeight;
          resolve(performance.now() - start);
        }), { once: true });
      });
      wrap.scrollTop += down ? step : -step;
      times.push(await drawn);
      await new Promise((r) => setTimeout(r, 0));
    }
    return times;
  }, [by, repeats]);
}

// The page's own share of a reply: what the test host's shim does with the bytes of a delivery
// script (decode, match, parse), timed in the page on the reply to one `state` request.
async function replyHandling(page, n) {
  return page.evaluate(async (n) => {
    const result = await window.vornakOstrel.call('state');
    const bytes = new TextEncoder().encode(`window.vornakOstrel&&window.vornakOstrel._reply(${JSON.stringify({ id: 1, ok: true, result })})`);
    const utf8 = new TextDecoder();
    const times = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      const m = /^window\.vornakOstrel&&window\.vornakOstrel\.(_reply|_event)\(([\s\S]*)\)$/.exec(utf8.decode(bytes));
      JSON.parse(m[2]);
      times.push(performance.now() - t0);
      await new Promise((r) => setTimeout(r, 0));
    }
    return { bytes: bytes.length, times };
  }, n);
}

async function roundTrips(page, method, n) {
  return page.evaluate(async ([method, n]) => {
    const api = window.vornakOstrel;
    const times = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      try {
        await api.call(method);
      } catch { /* the baseline is refused on purpose */ }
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
  await big.page.waitForFunction((n) => document.querySelector('.tab[data-filter="all"] .count').textContent === String(n) &&
    document.querySelectorAll('#rows tr').length > 0, CLIPS);

  // Warm up both paths before measuring.
  await roundTrips(small.page, 'state', 100);
  await roundTrips(big.page, 'state', 20);
  await redraw(big.page, 'first', 3);

  console.log(`Page redraw, ${CLIPS} clips (Chromium ${browser.version()}):`);
  const base = stats(await redraw(big.page, 'empty', 50));
  console.log(`  baseline, no clips:            p50 ${ms(base.p50)}  p99 ${ms(base.p99)}`);
  const variants = [['one', 'one row changed (a push)', 50], ['same', 'nothing changed', 50], ['first', 'all rows new', 20],
    ['progress', 'every row changed', 20]];
  for (const at of ['top', 'middle']) {
    if (at === 'middle') {
      await big.page.evaluate(() => { const w = document.getElementById('table-wrap'); w.scrollTop = w.scrollHeight / 2; });
      await big.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    }
    // all rows new starts from an empty list, which is always at the top
    for (const [variant, label, n] of variants.filter(([v]) => at === 'top' || v !== 'first')) {
      const r = stats(await redraw(big.page, variant, n));
      const where = `${label}, list at the ${at}:`;
      console.log(`  ${where.padEnd(44)} p50 ${ms(r.p50)}  p99 ${ms(r.p99)}  (${(r.p50 / base.p50).toFixed(1)}× baseline)`);
    }
  }
  const still = stats(await scrolls(big.page, 1, 50));
  console.log(`  scroll baseline, by 1 px (no new rows):       p50 ${ms(still.p50)}  p99 ${ms(still.p99)}`);
  const moved = stats(await scrolls(big.page, 0, 50));
  console.log(`  scroll by a whole view, to rows in place:     p50 ${ms(moved.p50)}  p99 ${ms(moved.p99)}  (${(moved.p50 / still.p50).toFixed(1)}× scroll baseline)`);

  console.log(`Bridge round trip, ${ROUNDS} requests one after another:`);
  const refused = stats(await roundTrips(small.page, 'noSuchRequest', ROUNDS));
  console.log(`  baseline, refused request:     p50 ${ms(refused.p50)}  p99 ${ms(refused.p99)}`);
  const st = stats(await roundTrips(small.page, 'state', ROUNDS));
  console.log(`  state, no clips:               p50 ${ms(st.p50)}  p99 ${ms(st.p99)}  (${(st.p99 / refused.p99).toFixed(1)}× baseline p99)`);
  const sb = stats(await roundTrips(big.page, 'state', ROUNDS));
  console.log(`  state, ${CLIPS} clips:             p50 ${ms(sb.p50)}  p99 ${ms(sb.p99)}  (${(sb.p99 / refused.p99).toFixed(1)}× baseline p99)`);
  // The program's share of such a request (building the view, the reply script) is measured by
  // bench/spine_bench's BM_StateRequest.
  const handling = await replyHandling(big.page, ROUNDS);
  const ph = stats(handling.times);
  console.log(`  of which the page decodes and parses the ${(handling.bytes / 1024).toFixed(0)} KB reply: p50 ${ms(ph.p50)}  p99 ${ms(ph.p99)}  ` +
    `(${(ph.p50 / sb.p50 * 100).toFixed(0)}% of the state p50)`);

  for (const h of [small, big]) {
    await h.page.close();
    await h.host.close();
  }
} finally {
  await browser.close();
  await service.close();
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
}
