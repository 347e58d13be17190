// Start-up of the proxy program's real window (VornakOstrel: GTK and WebKitGTK) under Xvfb against
// the service stand-in: the time from exec to the first state drawn on screen. Goal ≤ 1 s.
//
//   node bench/start_bench.mjs [runs]     (after a build and `npm ci` in e2e/ and devservice/;
//                                          without a display it runs itself under xvfb-run)
//   SHOTS=DIR keeps each case's last picture in DIR, to see what was timed.
//   OTHER=PATH also times another VornakOstrel build (say, an older page) with 1 000 clips, in
//   turn with the others, for a comparison in the same run.
//
// The moment: the window's VORNAK_SCREENSHOT picture, which is taken once the page has loaded and
// has run the program's first delivery after it first spoke. For Ostrel that is the reply to
// `hello`, which the page draws at once, so the picture is the first state on screen. The figure
// is the time at which the picture has been painted and its file is opened for writing (the
// ".part" name appears); the PNG encoding that follows is not start-up and is shown apart.
//
// Every run has a fresh data folder (browser data included). Cases, all in the same Xvfb:
//   true          process start and exit (baseline)
//   bare window   window_smoke: the same window and bridge on a one-line page, up to the screenshot
//                 after its first reply (baseline)
//   Ostrel        VornakOstrel, signed out, no clips: the welcome card
//   Ostrel 1000   VornakOstrel signed in with 1 000 clips in its queue: the clip list
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, watch } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';

import { repoRoot, startHost } from '../e2e/host.mjs';
import { item, launchBrowser, seedQueue, signInAs, startService } from '../e2e/lib.mjs';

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

const scratch = mkdtempSync(join(tmpdir(), 'vornak-start-bench-'));
let serial = 0;

// Runs argv with env until `shot` appears; returns the milliseconds from exec to its ".part" file
// (painted) and to the file itself (encoded). The program and its browser processes (its own
// process group) are stopped afterwards.
async function timeToShot(argv, env, shot) {
  const dir = resolve(shot, '..');
  const t0 = performance.now();
  const child = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((ok) => child.once('exit', ok));
  let painted = 0;
  try {
    return await new Promise((ok, fail) => {
      const check = (_, name) => {
        if (!painted && name === basename(shot) + '.part') painted = performance.now() - t0;
        if (!existsSync(shot)) return;
        const written = performance.now() - t0;
        watcher.close();
        clearInterval(poll);
        if (!painted) fail(new Error(`missed the moment ${shot}.part appeared`));
        else ok({ painted, written, shot });
      };
      const watcher = watch(dir, check);
      const poll = setInterval(check, 20);
      exited.then((code) => setTimeout(() => {
        if (existsSync(shot)) return;
        watcher.close();
        clearInterval(poll);
        fail(new Error(`${argv[0]} ended (${code}) without a screenshot: ${stderr.slice(-400)}`));
      }, 50));
    });
  } finally {
    try { process.kill(-child.pid, 'SIGTERM'); } catch { /* already gone */ }
    await exited;
  }
}

function freshRoot() {
  const root = join(scratch, `run${serial++}`);
  mkdirSync(join(root, 'runtime'), { recursive: true, mode: 0o700 });
  return root;
}

function windowEnv(root, site) {
  return {
    ...process.env,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
    TMPDIR: root,
    VORNAK_DESKTOP_DEV: '1',
    VORNAK_SITE: site,
    VORNAK_SCREENSHOT: join(root, 'shot.png'),
  };
}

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

function stats(samples) {
  const s = [...samples].sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)], min: s[0], max: s[s.length - 1] };
}
const median = (samples) => stats(samples).median;

const service = await startService();
try {
  const template = await signedInTemplate(service.url);
  const cases = [
    ['true (process start)', async () => {
      const t0 = performance.now();
      spawnSync('true');
      const ms = performance.now() - t0;
      return { painted: ms, written: ms };
    }],
    ['bare window, one-line page', async () => {
      const root = freshRoot();
      const shot = join(root, 'shot.png');
      return timeToShot([smoke, join(repoRoot, 'shell', 'testdata', 'page'), shot, join(root, 'result.json')], windowEnv(root, service.url), shot);
    }],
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
  // Runs take turns, so a slower moment of the machine falls on every case alike; one warm-up
  // round first (disk caches, fontconfig) is not counted.
  const samples = cases.map(() => []);
  for (let round = 0; round <= RUNS; round++) {
    for (const [k, [, run]] of cases.entries()) {
      const r = await run();
      if (round > 0) samples[k].push(r);
      if (process.env.SHOTS && r.shot) {
        mkdirSync(process.env.SHOTS, { recursive: true });
        copyFileSync(r.shot, join(process.env.SHOTS, `start-${k}.png`));
      }
    }
  }
  const results = samples.map((runs) => stats(runs.map((r) => r.painted)));
  const bare = results[1].median;
  console.log(`Start to first state on screen, Xvfb, median of ${RUNS} runs (min–max); PNG written, median:`);
  for (const [k, [label]] of cases.entries()) {
    const r = results[k];
    const ratio = k >= 2 ? `  ${(r.median / bare).toFixed(2)}× bare window` : '';
    const written = median(samples[k].map((x) => x.written));
    console.log(`  ${(label + ':').padEnd(34)} ${r.median.toFixed(0).padStart(5)} ms  (${r.min.toFixed(0)}–${r.max.toFixed(0)})` +
      `  ${written.toFixed(0).padStart(5)} ms${ratio}`);
  }
} finally {
  await service.close();
  rmSync(scratch, { recursive: true, force: true });
}
