// Start-up of the proxy program's real window (VornakOstrel: GTK and WebKitGTK) under Xvfb against
// the service stand-in: the time from exec to the first state drawn on screen. Goal ≤ 1 s.
//
//   node bench/start_bench.mjs [runs]     (after a build and `npm ci` in e2e/ and devservice/;
//                                          without a display it runs itself under xvfb-run)
//   SHOTS=DIR keeps each case's last picture in DIR, to see what was timed.
//   OTHER=PATH also times another VornakOstrel build (say, an older page) with 1 000 clips, in
//   turn with the others, for a comparison in the same run.
//
// The moment (bench/window_timing.mjs): for Ostrel the first delivery after the page spoke is the
// reply to `hello`, which the page draws at once, so the picture is the first state on screen.
//
// Every run has a fresh data folder (browser data included). Cases, all in the same Xvfb:
//   true          process start and exit (baseline)
//   bare window   window_smoke: the same window and bridge on a one-line page, up to the screenshot
//                 after its first reply (baseline)
//   Ostrel        VornakOstrel, signed out, no clips: the welcome card
//   Ostrel 1000   VornakOstrel signed in with 1 000 clips in its queue: the clip list
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { repoRoot, startHost } from '../e2e/host.mjs';
import { item, launchBrowser, seedQueue, signInAs, startService } from '../e2e/lib.mjs';
import { baselines, compare, scratchRoots, timeToShot, windowEnv } from './window_timing.mjs';

if (!process.env.DISPLAY) {
  const r = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', process.execPath, ...process.argv.slice(1)], { stdio: 'inherit' });
  process.exit(r.status ?? 1);
}

const RUNS = Number(process.argv[2] || 7);
const CLIPS = 1000;
const build = resolve(repoRoot, process.env.BUILD_DIR || 'build');
const ostrel = join(build, 'apps', 'VornakOstrel', 'VornakOstrel');
const smoke = join(build, 'shell', 'window_smoke');
for (const p of [ostrel, smoke]) if (!existsSync(p)) throw new Error(`build it first: ${p}`);

const roots = scratchRoots('start-bench');
const scratch = roots.dir;
const freshRoot = roots.fresh;

// A data root holding a queue of CLIPS clips and a saved sign-in, made through the real
// controller (the page test host) and the stand-in's sign-in, as a person would.
async function signedInTemplate(site) {
  const root = join(scratch, 'template');
  const data = join(root, 'Vornak', 'Ostrel');
  seedQueue(data, { site, preset_height: 720, production_id: 101, mode: 'upload', proxy_dir: join(data, 'proxies'), local_only: false },
    Array.from({ length: CLIPS }, (_, i) => item({
      id: `clip${String(i).padStart(4, '0')}`,
      // nothing waiting, so no pipeline work competes with the start
      stage: ['done', 'duplicate', 'failed', 'local'][i % 4],
      error: i % 4 === 2 ? 'the upload was refused' : '',
      info: { duration: 60 + i, width: 3840, height: 2160, frame_rate_num: 25, frame_rate_den: 1, timecode: '01:00:00:00' },
    })));
  const browser = await launchBrowser();
  const host = await startHost({ site, data, env: { XDG_DATA_HOME: root } });
  try {
    const page = await browser.newPage();
    await page.goto(host.url);
    await page.getByRole('button', { name: 'Sign in to Vornak' }).click();
    await host.waitFor(() => host.asking('SignIn'), 'the browser sign-in');
    host.answer('SignIn', await signInAs(site));
    await page.locator('#work').waitFor();
    await page.waitForFunction((n) => document.querySelector('.tab[data-filter="all"] .count').textContent === String(n), CLIPS);
  } finally {
    await host.close();
    await browser.close();
  }
  for (const f of [join(root, 'Vornak', 'session.key'), join(data, 'session.bin'), join(data, 'queue.json')]) {
    if (!existsSync(f)) throw new Error(`the sign-in left no ${f}`);
  }
  return root;
}

function seedFrom(template, root) {
  for (const rel of [['Vornak', 'session.key'], ['Vornak', 'Ostrel', 'session.bin'], ['Vornak', 'Ostrel', 'queue.json']]) {
    mkdirSync(join(root, 'data', ...rel.slice(0, -1)), { recursive: true, mode: 0o700 });
    copyFileSync(join(template, ...rel), join(root, 'data', ...rel));
  }
}

const service = await startService();
try {
  const template = await signedInTemplate(service.url);
  const cases = [
    ...baselines({ smoke, page: join(repoRoot, 'shell', 'testdata', 'page'), site: service.url, root: freshRoot }),
    ['Ostrel, signed out', async () => {
      const root = freshRoot();
      return timeToShot([ostrel], windowEnv(root, service.url), join(root, 'shot.png'));
    }],
    [`Ostrel, signed in, ${CLIPS} clips`, async () => {
      const root = freshRoot();
      seedFrom(template, root);
      return timeToShot([ostrel], windowEnv(root, service.url), join(root, 'shot.png'));
    }],
  ];
  if (process.env.OTHER) {
    cases.push([`OTHER, signed in, ${CLIPS} clips`, async () => {
      const root = freshRoot();
      seedFrom(template, root);
      return timeToShot([resolve(process.env.OTHER)], windowEnv(root, service.url), join(root, 'shot.png'));
    }]);
  }
  await compare(cases, { runs: RUNS, bare: 1, shots: process.env.SHOTS, prefix: 'start' });
} finally {
  await service.close();
  rmSync(scratch, { recursive: true, force: true });
}
